#!/usr/bin/env bash
# Every edge of the sound is a ramp, not a cut: engine-tool play pauses, resumes, seeks, jumps the
# volume down and up, skips to the next track and stops while two sines (440 and 660 Hz) play to a
# null sink, and the recording of the sink's monitor must hold no step between neighbouring samples
# above twice the signal's own largest step (the largest a steady stretch of the tones shows). A hard
# cut of these tones at a random point steps by up to their amplitude, 0.4, ten times that.
#
# It also checks that the reactions are prompt although the server holds half a second: the pause
# is silent until the resume, the volume is down from its step to the next, and the stop ends the
# sound 3.5 s after the pause began, as the steps are apart.
# Last, a DSF's start (a 1 kHz sine from the DSD-to-PCM converter, resampled to the sink's 48 kHz)
# is held to the same rule.
#
# Runs under a PulseAudio of its own (scripts/with-services.sh), so that nothing else playing to
# the shared test sink gets into the recording.
set -euo pipefail
source "$(dirname "$0")/lib/recorded_play.sh" "$@"

sox -n -r 44100 -b 16 -c 2 "$tmp/a.flac" synth 8 sine 440 vol 0.4
sox -n -r 44100 -b 16 -c 2 "$tmp/b.flac" synth 8 sine 660 vol 0.4

steps=(--at 700:pause --at 1300:resume --at 1900:seek=5000 --at 2500:volume=0.15 --at 3000:volume=1
       --at 3500:next --at 4200:stop)

# One take: records the monitor while the tool plays its arguments, then measures the recording
# into $report.
take() {
  start_recording "$tmp/rec.raw" || fail "no recording"
  local status=0
  NO_COLOR=1 timeout 60 "$tool" play "$@" >"$tmp/play.log" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "play exited with $status"
  stop_recording_after 300 "$tmp/rec.raw" || fail "the recording stopped growing"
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
steps = [abs(left[i] - left[i - 1]) for i in range(first, last + 2)]
# The signal's own largest step: the largest of the stretches where the tone holds its full level.
own = max(full_level_steps(left, first, last), default=0.0)
worst = max(range(len(steps)), key=lambda i: steps[i])
# Silent runs of 100 ms or more inside the sound: the pause, and nothing else.
runs = silent_runs(left, first, last)
print("own_step %.4f" % own)
print("worst_step %.4f at_ms %.1f" % (steps[worst], worst / 48.0))
print("length_ms %.1f" % ((last - first + 1) / 48.0))
print("silences %s" % ",".join("%.0f+%.0f" % ((s - first) / 48.0, l / 48.0) for s, l in runs))
# Turned-down runs of 100 ms or more: 5 ms windows whose peak lies between 1 % and 10 % of full
# scale (the volume step: 0.15 of the tones' 0.4).
lows, count = [], 0
for start in range(first, last + 1, 240):
    peak = max(abs(x) for x in left[start:start + 240])
    if 0.01 < peak < 0.1:
        if count == 0: low_start = start
        count += 1
    else:
        if count >= 20: lows.append((low_start, count * 240))
        count = 0
print("lows %s" % ",".join("%.0f+%.0f" % ((s - first) / 48.0, l / 48.0) for s, l in lows))
EOF
)
}
value() { awk -v k="$1" '$1 == k { print $2 }' <<<"$report"; }
within() { awk -v a="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(a >= lo && a <= hi) }'; }
verdict() {
  [ "$report" != silent ] || { echo "the recording is silent"; return; }
  local own worst
  own=$(value own_step); worst=$(value worst_step)
  within "$own" 0.02 0.05 || { echo "no steady tone to measure (own step $own)"; return; }
  awk -v w="$worst" -v o="$own" 'BEGIN { exit !(w <= 2 * o) }' || { echo "a step of $worst (own $own)"; return; }
  # One silence: the pause, about 600 ms from about 700 ms in. The steps count from the engine's
  # Playing, which comes before the first sound by the stream's start (longer on a busy machine), so
  # the pause's own place is only roughly known; what follows it is measured from it: the resume
  # 600 ms later, the stop 3500 ms later (the pause does not stop the steps' clock), each cut within
  # its few milliseconds. A pause or stop that let the server's half second play out fails these.
  local silences began
  silences=$(value silences)
  [[ "$silences" =~ ^([0-9]+)\+([0-9]+)$ ]] || { echo "silences: $silences"; return; }
  began=${BASH_REMATCH[1]}
  within "$began" 560 760 || { echo "the pause began at $began ms"; return; }
  within "${BASH_REMATCH[2]}" 540 620 || { echo "the pause lasted ${BASH_REMATCH[2]} ms"; return; }
  within "$(awk -v l="$(value length_ms)" -v b="$began" 'BEGIN { print l - b }')" 3460 3540 ||
    { echo "the sound lasted $(value length_ms) ms, the pause began at $began ms"; return; }
  # The volume is turned down 1800 ms after the pause began and up again 500 ms later, both heard
  # at once: not after the half second the server holds.
  local lows
  lows=$(value lows)
  [[ "$lows" =~ ^([0-9]+)\+([0-9]+)$ ]] || { echo "turned down: $lows"; return; }
  within "$(awk -v l="${BASH_REMATCH[1]}" -v b="$began" 'BEGIN { print l - b }')" 1770 1830 ||
    { echo "the volume went down at ${BASH_REMATCH[1]} ms, the pause began at $began ms"; return; }
  within "${BASH_REMATCH[2]}" 470 530 || { echo "the volume stayed down ${BASH_REMATCH[2]} ms"; return; }
}

# Whether a step of the take was carried out more than 30 ms after its time (the tool's log: each
# step's line against the first Playing), as on a machine too busy to wake the tool in time, or the
# next track took more than 30 ms to open after the skip (the old track's sound is cut at once and
# the new one's begins once it is open, so a slow open is a silence there).
late_step() {
  awk '
    { split($1, t, "T"); split(t[2], hms, ":"); now = hms[1] * 3600 + hms[2] * 60 + hms[3] }
    /state changed state=Playing/ && start == "" { start = now }
    / step at_ms=/ && start != "" {
      match($0, /at_ms=[0-9]+/); due = substr($0, RSTART + 6, RLENGTH - 6) / 1000
      if (now - start - due > 0.030) late = 1
      if ($0 ~ /action=next/) skipped = now
    }
    /track opened/ && skipped != "" { if (now - skipped > 0.030) late = 1; skipped = "" }
    END { exit !late }' "$tmp/play.log"
}

# A take during which the server reported an underrun (the machine did not give this process or the
# server the processor for half a second) may well have a gap, and one whose steps came late has its
# edges elsewhere: either is taken again.
for attempt in 1 2 3; do
  take "${steps[@]}" "$tmp/a.flac" "$tmp/b.flac"
  problem=$(verdict)
  [ -n "$problem" ] || break
  late_step || grep -q 'audio xrun' "$tmp/play.log" || fail "$problem: $report"
  echo "engine_tool_play_edges: take $attempt had an underrun or a late step ($problem); again" >&2
done
[ -z "$problem" ] || fail "every take had an underrun or a late step; the last: $problem: $report"
echo "$report"

dsf="$build/fixtures/dsd/tone_1k.dsf"
[ -f "$dsf" ] || fail "no DSF fixture at $dsf"
for attempt in 1 2 3; do
  take "$dsf"
  problem=
  [ "$report" != silent ] || problem="the DSF's recording is silent"
  [ -n "$problem" ] || awk -v w="$(value worst_step)" -v o="$(value own_step)" 'BEGIN { exit !(o > 0.04 && w <= 2 * o) }' ||
    problem="the DSF: a step of $(value worst_step) (own $(value own_step))"
  [ -n "$problem" ] || break
  grep -q 'audio xrun' "$tmp/play.log" || fail "$problem: $report"
done
[ -z "$problem" ] || fail "every DSF take had an underrun; the last: $problem: $report"
echo "$report"; echo "engine_tool_play_edges: ok"
