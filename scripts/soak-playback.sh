#!/usr/bin/env bash
# Playback soak (opt-in; not part of the test suite): plays a long two-tone FLAC file through the real
# audio engine (engine-tool play) on a PulseAudio null sink, records the sink's monitor, and reports
# every run of digital silence of 10 ms or more inside the tone. The tone has none, so each such run
# is a gap a listener hears. Every core can be kept busy meanwhile (stress-ng), as on a loaded machine.
#
# Usage: scripts/soak-playback.sh [--minutes N] [--stress WORKERS] [--engine-tool PATH] [--floor] [--keep DIR]
#   --minutes N         length of the tone (default 10)
#   --stress WORKERS    stress-ng CPU workers while it plays (default 0; "all" for one per core)
#   --engine-tool PATH  the engine-tool to run (default: the optimised build in build/run, built first)
#   --floor             plays the tone with pacat instead, asking the server for the engine's buffer
#                       (500 ms, refilled in 10 ms steps): what the machine allows any client
#   --keep DIR          keep the tone, the recording and the logs in DIR
# Runs itself under scripts/with-services.sh (a private PulseAudio with its null sink).
# Exit status: 0 no gap, 1 gaps found, 2 the run failed.
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=10
stress=0
engine_tool=""
keep=""
floor=no
while [ "$#" -gt 0 ]; do
  case "$1" in
    --minutes) minutes=$2; shift 2 ;;
    --stress) stress=$2; shift 2 ;;
    --engine-tool) engine_tool=$2; shift 2 ;;
    --keep) keep=$2; shift 2 ;;
    --floor) floor=yes; shift ;;
    *) echo "usage: $0 [--minutes N] [--stress WORKERS] [--engine-tool PATH] [--floor] [--keep DIR]" >&2; exit 2 ;;
  esac
done
case "$minutes" in ''|*[!0-9]*) echo "soak: --minutes takes a whole number" >&2; exit 2 ;; esac
[ "$stress" = all ] && stress=$(nproc)

if [ "$floor" = yes ]; then
  engine_tool=/bin/true  # not run
elif [ -z "$engine_tool" ]; then
  cmake --preset run >/dev/null
  cmake --build --preset run --target engine-tool >/dev/null
  engine_tool=build/run/tools/engine-tool
fi
engine_tool=$(realpath "$engine_tool")

if [ -z "${SKIFFDECK_TEST_SINK:-}" ]; then
  args=(--minutes "$minutes" --stress "$stress" --engine-tool "$engine_tool")
  [ "$floor" = yes ] && args+=(--floor)
  [ -n "$keep" ] && args+=(--keep "$(realpath -m "$keep")")
  exec ./scripts/with-services.sh "$0" "${args[@]}"
fi

work=$(mktemp -d /tmp/skiffdeck-soak.XXXXXX)
pids=()
finish() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$keep" ]; then mkdir -p "$keep" && cp -r "$work"/. "$keep"/; fi
  rm -rf "$work"
}
trap finish EXIT INT TERM

seconds=$((minutes * 60))
# 44.1 kHz like most music, so that the engine resamples to the sink's 48 kHz as it usually does.
sox -n -r 44100 -c 2 -b 16 "$work/tone.flac" synth "$seconds" sine 440 sine 554 gain -6
echo "soak: $(du -h "$work/tone.flac" | cut -f1) tone of $minutes min; stress-ng workers: $stress; load before: $(cut -d' ' -f1-3 /proc/loadavg)"

parecord --device="$SKIFFDECK_TEST_SINK.monitor" --raw --format=float32le --rate=48000 --channels=2 \
  --latency-msec=20 >"$work/recording.f32" &
pids+=($!)
if [ "$stress" -gt 0 ]; then
  stress-ng --cpu "$stress" --timeout "$((seconds + 60))s" --quiet &
  pids+=($!)
fi
sleep 1

status=0
if [ "$floor" = yes ]; then
  sox "$work/tone.flac" -r 48000 -e floating-point -b 32 -t raw "$work/tone.f32"
  pacat --playback --raw --format=float32le --rate=48000 --channels=2 --latency-msec=500 --process-time-msec=10 \
    "$work/tone.f32" >"$work/play.log" 2>&1 || status=$?
else
  NO_COLOR=1 "$engine_tool" play "$work/tone.flac" >"$work/play.log" 2>&1 || status=$?
fi
sleep 1
echo "soak: load after: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$status" -ne 0 ]; then
  echo "soak: the player failed with status $status" >&2
  tail -n 20 "$work/play.log" >&2
  exit 2
fi
xruns=$(sed -n 's/.*audio xrun.* total=\([0-9]*\).*/\1/p' "$work/play.log" | tail -n 1)
echo "soak: underruns the output reported: ${xruns:-0}"

kill "${pids[0]}" 2>/dev/null || true
wait "${pids[0]}" 2>/dev/null || true

python3 - "$work/recording.f32" "$seconds" <<'EOF'
import re, sys
path, seconds = sys.argv[1], int(sys.argv[2])
rate, frame = 48000, 8  # float32 stereo
data = open(path, 'rb').read()
# The tone: from the first to the last frame that is not silent.
first = (len(data) - len(data.lstrip(b'\0'))) // frame
last = len(data.rstrip(b'\0')) // frame + 1
if last <= first:
    print("soak: the recording holds no sound")
    sys.exit(2)
print(f"soak: recorded {(last - first) / rate:.3f} s of tone (the file holds {seconds} s)")
min_frames = rate // 100  # 10 ms
gaps = []
body = data[first * frame:last * frame]
for m in re.finditer(rb'\0{%d,}' % (min_frames * frame), body):
    start = -(-m.start() // frame)
    end = m.end() // frame
    if end - start >= min_frames:
        gaps.append((start, end - start))
for start, length in gaps:
    print(f"soak: gap of {length * 1000 / rate:.1f} ms of digital silence at {start / rate:.3f} s")
print(f"soak: {len(gaps)} gap(s) of 10 ms or more")
sys.exit(1 if gaps else 0)
EOF
