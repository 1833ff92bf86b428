#!/usr/bin/env bash
# Where a launch's time to its first sound goes, seen at the sound server's client library: the
# player (`orrisong-skiffdeck FILE`) beside paplay, in interleaved rounds on a 1 s tone. Both go
# through the same library calls (a context made, connected, a playback stream connected, the first
# write), so the steps between those calls compare the two programs where the benchmark's figures
# (bench/audio_engine_bench) only show their sums. Nothing is traced with ptrace: the moments are
# uprobes on the library's functions (and on the player's main), recorded by perf, which cost a few
# microseconds each. perf follows the player into each thread it starts, which makes each such start
# slower than untraced (about 1.5 ms against 0.4 on the development machine): the steps after the
# first thread start come late by about that much.
#
# Usage: scripts/sound-server-steps.sh [--rounds N] [--build DIR]
#   --rounds N   rounds of one paplay and one player launch each (default 10)
#   --build DIR  the build whose player runs (default build/release, built by the release preset)
# Needs root (uprobes) and perf (Debian's linux-perf). Runs itself under scripts/with-services.sh
# (a private PulseAudio with its null sink, an X server). Prints, per step, the median time from the
# launch (its first exec) and, for the player, from its own image's exec; exit status 2 when it
# cannot run.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=10
build=build/release
while [ "$#" -gt 0 ]; do
  case "$1" in
    --rounds) rounds=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    *) echo "usage: $0 [--rounds N] [--build DIR]" >&2; exit 2 ;;
  esac
done
case "$rounds" in ''|*[!0-9]*|0) echo "steps: --rounds takes a whole number above 0" >&2; exit 2 ;; esac
build=$(realpath "$build")
launcher="$build/src/orrisong-skiffdeck"
player="$build/src/orrisong-skiffdeck-player"
[ -x "$launcher" ] && [ -x "$player" ] || { echo "steps: no player in $build/src (cmake --build --preset release)" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "steps: uprobes need root" >&2; exit 2; }
command -v perf >/dev/null || { echo "steps: perf is missing (Debian's linux-perf)" >&2; exit 2; }

if [ -z "${SKIFFDECK_TEST_SINK:-}" ]; then
  exec ./scripts/with-services.sh "$0" --rounds "$rounds" --build "$build"
fi

# The client library both programs load, as the loader finds it for paplay.
library=$(ldd "$(command -v paplay)" | awk '$1 == "libpulse.so.0" { print $3 }')
[ -n "$library" ] || { echo "steps: paplay does not load libpulse.so.0" >&2; exit 2; }

group=skiffdeck_steps
work=$(mktemp -d /tmp/skiffdeck-steps.XXXXXX)
finish() {
  perf probe -q -d "$group:*" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT INT TERM
perf probe -q -d "$group:*" 2>/dev/null || true  # left over from a run that was killed
probe() { perf probe -q -x "$1" -a "$group:$2=$3" >/dev/null; }
probe "$library" context_new pa_context_new_with_proplist
probe "$library" connect pa_context_connect
probe "$library" sink_info pa_context_get_sink_info_by_name
probe "$library" stream pa_stream_connect_playback
probe "$library" write pa_stream_write
probe "$player" player_main main
events="sched:sched_process_exec,$group:*"

sox -n -r 44100 -c 2 -b 16 "$work/tone.flac" synth 1 sine 1000 gain -6
echo "steps: $rounds rounds; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq 1 "$rounds"); do
  perf record -q -o "$work/paplay.$round.data" -e "$events" -- paplay "$work/tone.flac" >/dev/null 2>&1
  sleep 0.3
  perf record -q -o "$work/player.$round.data" -e "$events" -- "$launcher" "$work/tone.flac" >/dev/null 2>&1 &
  recorder=$!
  sleep 1.5
  pkill -TERM -f -- "-skiffdeck --plan-fd" || true
  wait "$recorder" || true
  sleep 0.3
done
echo "steps: load after: $(cut -d' ' -f1-3 /proc/loadavg)"

for data in "$work"/*.data; do
  echo "== $(basename "$data" .data)"
  perf script -i "$data" -F time,event 2>/dev/null
done | python3 -c '
import statistics, sys

# Per program, per launch: the times of its execs and of the first hit of each probe.
runs = {}
for line in sys.stdin:
    if line.startswith("== "):
        run = {"execs": []}
        runs.setdefault(line[3:].split(".")[0], []).append(run)
        continue
    parts = line.split()
    if len(parts) < 2:
        continue
    at = float(parts[0].rstrip(":")) * 1000.0
    event = parts[1].rstrip(":").split(":")[-1]
    if event == "sched_process_exec":
        run["execs"].append(at)
    else:
        if event.endswith("_1"):  # the same function at a second address
            event = event[:-2]
        run.setdefault(event, at)

def own_exec(run):
    # The program the launch became: the last exec before its first library call.
    first_call = min(v for k, v in run.items() if k != "execs")
    return max((e for e in run["execs"] if e <= first_call), default=run["execs"][0])

def median(program, step, since_own_exec):
    values = []
    for run in runs.get(program, []):
        if not run["execs"] or len(run) == 1:
            continue
        at = own_exec(run) if step == "exec" else run.get(step)
        if at is not None:
            values.append(at - (own_exec(run) if since_own_exec else run["execs"][0]))
    return "%.1f" % statistics.median(values) if values else "-"

rows = [("exec", "own exec"), ("player_main", "main"), ("context_new", "context made"),
        ("connect", "context connect"), ("sink_info", "sink asked"), ("stream", "stream connect"),
        ("write", "first write")]
print("%-16s %16s %16s %18s" % ("median ms", "paplay, launch", "player, launch", "player, own exec"))
for step, name in rows:
    print("%-16s %16s %16s %18s" % (name, median("paplay", step, False), median("player", step, False),
                                    median("player", step, True)))
print("launches:", ", ".join("%s %d" % (p, len(r)) for p, r in sorted(runs.items())))
'
