#!/usr/bin/env bash
# The player is held up (SIGSTOP, as a machine too busy to run it would) for 3 s while a 440 Hz tone
# plays: the server plays out what it holds, runs dry and waits. Once the player goes on, so does the
# sound, and a pause 1 s later, its resume and the stop are still ramps heard at once. The sound
# server's own clock ran on while the stream waited and stays ahead of what is heard for about as
# long again: placed by it, the cut lands beyond all the server holds and the pause ends the sound
# hard.
#
# The recording after the stall must hold no step between neighbouring samples above twice the
# tone's own largest step, one silence (the pause, 600 ms long), and end 1600 ms after the pause
# began, as the steps are apart. The stall's own edges are hard (the server ran dry) and not measured.
#
# Runs under a PulseAudio of its own (scripts/with-services.sh), so that nothing else playing to the
# shared test sink gets into the recording.
set -euo pipefail
source "$(dirname "$0")/lib/recorded_play.sh" "$@"

sox -n -r 44100 -b 16 -c 2 "$tmp/a.flac" synth 12 sine 440 vol 0.4

# One take: the tool plays the tone, is stopped 1 s after it began playing and continued 3 s later;
# the pause comes 5 s after the start, 1 s after the stall. The recording is measured into $report.
take() {
  play_with_a_stop tool 1 3 --at 5000:pause --at 5600:resume --at 6600:stop "$tmp/a.flac"
  [ -n "${KEEP_RECORDING:-}" ] && cp "$tmp/rec.raw" "$KEEP_RECORDING"
  report=$(/usr/bin/python3 -B - "$tmp/rec.raw" "$own_services_root/tests/e2e/lib" <<'EOF'
import sys
sys.path.insert(0, sys.argv[2])
from monitor_recording import left_channel, sound_span, silent_runs, full_level_steps
left = left_channel(sys.argv[1])
span = sound_span(left)
if not span:
    print("silent"); sys.exit()
first, last = span
# Silent runs of 100 ms or more inside the sound: the stall, then the pause.
runs = silent_runs(left, first, last)
if not runs or runs[0][1] < 48000:
    print("no_stall"); sys.exit()
# What follows the stall, from 10 ms after the sound came back.
after = runs[0][0] + runs[0][1] + 480
steps = [abs(left[i] - left[i - 1]) for i in range(after, last + 2)]
# The tone's own largest step: the median of the largest steps of the stretches where it holds its
# full level (a stretch holding a hard edge still may).
owns = sorted(full_level_steps(left, after, last))
own = owns[len(owns) // 2] if owns else 0.0
worst = max(range(len(steps)), key=lambda i: steps[i])
print("own_step %.4f" % own)
print("worst_step %.4f at_ms %.1f" % (steps[worst], (after + worst - first) / 48.0))
print("end_ms %.1f" % ((last - first + 1) / 48.0))
print("silences %s" % ",".join("%.0f+%.0f" % ((s - first) / 48.0, l / 48.0) for s, l in runs[1:]))
EOF
)
}
value() { awk -v k="$1" '$1 == k { print $2 }' <<<"$report"; }
within() { awk -v a="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(a >= lo && a <= hi) }'; }
verdict() {
  [ "$report" != silent ] || { echo "the recording is silent"; return; }
  [ "$report" != no_stall ] || { echo "no silence of a second or more where the player was stopped"; return; }
  local own worst silences
  own=$(value own_step); worst=$(value worst_step)
  within "$own" 0.02 0.05 || { echo "no steady tone to measure (own step $own)"; return; }
  awk -v w="$worst" -v o="$own" 'BEGIN { exit !(w <= 2 * o) }' || { echo "a step of $worst (own $own)"; return; }
  silences=$(value silences)
  [[ "$silences" =~ ^([0-9]+)\+([0-9]+)$ ]] || { echo "silences after the stall: $silences"; return; }
  within "${BASH_REMATCH[2]}" 540 650 || { echo "the pause lasted ${BASH_REMATCH[2]} ms"; return; }
  within "$(awk -v e="$(value end_ms)" -v b="${BASH_REMATCH[1]}" 'BEGIN { print e - b }')" 1560 1640 ||
    { echo "the sound ended at $(value end_ms) ms, the pause began at ${BASH_REMATCH[1]} ms"; return; }
}

# Whether a step came more than 30 ms after its time (the tool's log: each step's line against the
# first Playing), or the server ran dry more than once (the stall's): on a machine too busy for the
# tool or the server, the edges are elsewhere. Such a take is taken again.
busy_take() {
  awk '
    { split($1, t, "T"); split(t[2], hms, ":"); now = hms[1] * 3600 + hms[2] * 60 + hms[3] }
    /state changed state=Playing/ && start == "" { start = now }
    / step at_ms=/ && start != "" {
      match($0, /at_ms=[0-9]+/); due = substr($0, RSTART + 6, RLENGTH - 6) / 1000
      if (now - start - due > 0.030) busy = 1
    }
    /audio xrun/ { match($0, /total=[0-9]+/); if (substr($0, RSTART + 6, RLENGTH - 6) + 0 > 1) busy = 1 }
    END { exit !busy }' "$tmp/play.log"
}

for attempt in 1 2 3; do
  take
  problem=$(verdict)
  [ -n "$problem" ] || break
  busy_take || fail "$problem: $report"
  echo "engine_tool_play_after_stall: take $attempt came on a busy machine ($problem); again" >&2
done
[ -z "$problem" ] || fail "every take came on a busy machine; the last: $problem: $report"
# The stall's underrun is logged once, not again when the tool ends.
logged=$(grep 'audio xrun' "$tmp/play.log" | grep -o 'total=[0-9]*' | sort | uniq -d)
[ -z "$logged" ] || fail "an underrun total logged twice: $logged"
echo "$report"; echo "engine_tool_play_after_stall: ok"
