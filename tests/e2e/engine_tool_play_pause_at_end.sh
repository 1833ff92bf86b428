#!/usr/bin/env bash
# A track paused in its last half second, when all that is left of it is in the sound server and
# the pause took it back, plays to its end on the resume before the next track starts: engine-tool
# play pauses a 3 s 440 Hz tone 2.8 s after it began playing and resumes it 600 ms later, and the
# recording of the null sink's monitor must hold all of its 3 s (in two runs, the pause between
# them) and then all of the 1 s 660 Hz tone after it. Ending the track as soon as the ring was empty
# lost what the pause had kept for the resume: the next track's start cut it after a few
# milliseconds.
#
# Runs under a PulseAudio of its own (scripts/with-services.sh), so that nothing else playing to
# the shared test sink gets into the recording.
set -euo pipefail
source "$(dirname "$0")/lib/recorded_play.sh" "$@"

sox -n -r 44100 -b 16 -c 2 "$tmp/a.flac" synth 3 sine 440 vol 0.4
sox -n -r 44100 -b 16 -c 2 "$tmp/b.flac" synth 1 sine 660 vol 0.4

# One take: records the monitor while the tool plays, then measures in $report how long each tone
# was heard and in how many runs.
take() {
  start_recording "$tmp/rec.raw" || fail "no recording"
  local status=0
  NO_COLOR=1 timeout 60 "$tool" play --at 2800:pause --at 3400:resume "$tmp/a.flac" "$tmp/b.flac" \
    >"$tmp/play.log" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "play exited with $status"
  stop_recording_after 300 "$tmp/rec.raw" || fail "the recording stopped growing"
  report=$(/usr/bin/python3 -B - "$tmp/rec.raw" "$own_services_root/tests/e2e/lib" <<'EOF'
import sys
sys.path.insert(0, sys.argv[2])
from monitor_recording import left_channel
left = left_channel(sys.argv[1])
# Each half wave between two zero crossings that reaches 1 % of full scale counts, by its length, to
# the nearer of the two tones (a half wave of 440 Hz at 48 kHz is 54.5 samples, of 660 Hz 36.4).
heard = {440: 0, 660: 0}
runs = {440: 0, 660: 0}
last, previous_tone, crossing, peak = None, None, 0, 0.0
for i in range(1, len(left)):
    peak = max(peak, abs(left[i]))
    if (left[i - 1] < 0) != (left[i] < 0):
        length = i - crossing
        crossing, loud, peak = i, peak > 0.01, 0.0
        if not loud or length > 100:
            last = None
            continue
        tone = 440 if length > 45.5 else 660
        heard[tone] += length
        # A new run: after silence (a half wave too quiet or too long), or after the other tone.
        if last != tone:
            runs[tone] += 1
        last = tone
print("a_ms %.0f a_runs %d b_ms %.0f b_runs %d" % (heard[440] / 48.0, runs[440], heard[660] / 48.0, runs[660]))
EOF
)
}
value() { awk -v k="$1" '{ for (i = 1; i < NF; i += 2) if ($i == k) print $(i + 1) }' <<<"$report"; }
within() { awk -v a="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(a >= lo && a <= hi) }'; }
verdict() {
  within "$(value a_ms)" 2980 3020 || { echo "the first tone lasted $(value a_ms) ms of its 3000"; return; }
  [ "$(value a_runs)" = 2 ] || { echo "the first tone was not heard in two runs"; return; }
  within "$(value b_ms)" 980 1020 || { echo "the second tone lasted $(value b_ms) ms of its 1000"; return; }
}

takes_until_clean 3
echo "$report"; echo "engine_tool_play_pause_at_end: ok"
