#!/usr/bin/env bash
# A seek, or a skip to the next track, asked while the sound server is stopped (SIGSTOP, as a hung
# server or a machine going to sleep) is heard as asked once the server goes on: what the engine had
# decoded ahead of the old position (up to a second in its ring) is dropped with what the server
# still held, and the new position follows straight after the sound the server played before it
# stopped. An engine that gave up on emptying the ring after its half-second limit played that
# second of the old position first, once the server was back.
#
# engine-tool plays a 440 Hz tone whose track goes on at 660 Hz from 20 s, with an 880 Hz track
# queued after it; the server is stopped 3 s after the first sound and goes on 2.5 s later, and the
# tool seeks to 22 s (660 Hz) or skips to the next track (880 Hz) 4 s in, while the server is
# stopped. In the recording of the sink's monitor the stop is a silence of a second or more; what
# follows it may begin with what the server held when it stopped (half a second at most), and then
# must be the new tone.
#
# Runs under a PulseAudio of its own (scripts/with-services.sh), which it stops and continues.
set -euo pipefail
source "$(dirname "$0")/lib/recorded_play.sh" "$@"
server=$(cat "$PULSE_RUNTIME_PATH/pid" 2>/dev/null) || fail "no pid file of the private sound server"
kill -0 "$server" || fail "the private sound server is not running"
trap 'kill -CONT "$server" 2>/dev/null; cleanup' EXIT

sox -n -r 44100 -b 16 -c 2 "$tmp/low.wav" synth 20 sine 440 vol 0.4
sox -n -r 44100 -b 16 -c 2 "$tmp/mid.wav" synth 10 sine 660 vol 0.4
sox "$tmp/low.wav" "$tmp/mid.wav" "$tmp/a.flac"
sox -n -r 44100 -b 16 -c 2 "$tmp/b.flac" synth 10 sine 880 vol 0.4

# take ACTION: plays both tracks with ACTION 4 s in while the server is stopped, and measures the
# recording into $report: "new FREQ" (the first tone after the stop's silence other than 440 Hz) and
# "old_ms MS" (how long 440 Hz sounded after that silence before it).
take() {
  play_with_a_stop "$server" 3 2.5 --at "4000:$1" --at 9000:stop "$tmp/a.flac" "$tmp/b.flac"
  [ -n "${KEEP_RECORDING:-}" ] && cp "$tmp/rec.raw" "$KEEP_RECORDING-$1"
  report=$(/usr/bin/python3 -B - "$tmp/rec.raw" "$own_services_root/tests/e2e/lib" <<'EOF'
import sys
sys.path.insert(0, sys.argv[2])
from monitor_recording import left_channel
left = left_channel(sys.argv[1])
# Runs of one tone in 20 ms windows: the frequency from zero crossings, rounded to 110 Hz; a window
# mostly below 1 % of full scale is silence (0).
runs = []
for at in range(0, len(left) - 960, 960):
    chunk = left[at:at + 960]
    if sum(1 for x in chunk if abs(x) > 0.01) < 480:
        f = 0
    else:
        crossings = sum(1 for i in range(1, 960) if (chunk[i - 1] < 0) != (chunk[i] < 0))
        f = int(crossings * 25 / 110 + 0.5) * 110
    if runs and runs[-1][0] == f:
        runs[-1][1] += 20
    else:
        runs.append([f, 20])
# After the first tone, the first silence of a second or more is the server's stop.
started = next((i for i, r in enumerate(runs) if r[0]), None)
gap = next((i for i in range(started or 0, len(runs)) if runs[i][0] == 0 and runs[i][1] >= 1000), None)
if started is None or gap is None:
    print("runs %s" % ";".join("%d+%d" % tuple(r) for r in runs)); sys.exit()
# A window that holds the end of one tone and the start of the next reads as neither: a tone counts
# from three windows on.
old, new = 0, 0
for f, ms in runs[gap + 1:]:
    if f == 440:
        old += ms
    elif f and ms >= 60:
        new = f
        break
print("new %d" % new)
print("old_ms %d" % old)
print("runs %s" % ";".join("%d+%d" % tuple(r) for r in runs))
EOF
)
}
value() { awk -v k="$1" '$1 == k { print $2 }' <<<"$report"; }

# Each case: the tool's action, the tone it leads to.
cases=("seek=22000 660" "next 880")
for case in "${cases[@]}"; do
  read -r action tone <<<"$case"
  take "$action"
  [ -n "$(value new)" ] || fail "$action: no silence where the server was stopped: $report"
  [ "$(value new)" = "$tone" ] || fail "$action: after the server went on, $(value new) Hz came, not $tone Hz: $report"
  [ "$(value old_ms)" -le 600 ] ||
    fail "$action: the old position sounded $(value old_ms) ms after the server went on: $report"
done
echo "$test_name: ok"
