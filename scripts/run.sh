#!/usr/bin/env bash
# Installs what is missing, builds the player (an optimised build without the tests and
# benchmarks, in build/run) and starts it on the bundled sample track (or the files given).
#
# On a machine without a display (a bare headless box) the player runs under a private X server,
# window manager and PulseAudio null sink instead: it writes a capture of its window to
# build/run/capture/player.png, says where, and is closed once the tracks have played.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset run >/dev/null
cmake --build --preset run --target orrisong-skiffdeck
player=./build/run/src/orrisong-skiffdeck
if [ "$#" -eq 0 ]; then set -- samples/skiffdeck-sample.flac; fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$player" "$@"
fi

capture_dir="$PWD/build/run/capture"
mkdir -p "$capture_dir"
rm -f "$capture_dir/player.png"
# How long the given tracks play, in whole seconds (files sox cannot read count for nothing).
seconds=0
for track in "$@"; do
  length=$(soxi -D "$track" 2>/dev/null || echo 0)
  seconds=$((seconds + ${length%.*} + 1))
done
echo "run.sh: no display; running the player under a private X server and null sink for ${seconds} s" >&2
export SKIFFDECK_CAPTURE_DIR="$capture_dir" SKIFFDECK_CAPTURE_AFTER_MS=1500
exec ./scripts/with-services.sh bash -c '
  "$0" "${@:2}" &
  pid=$!
  sleep "$1"
  window=$(xdotool search --name "^Orrisong Skiffdeck$" 2>/dev/null | head -n1)
  if [ -n "$window" ]; then xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4 2>/dev/null || true; fi
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ -s "$SKIFFDECK_CAPTURE_DIR/player.png" ]; then
    echo "run.sh: the capture of the window is $SKIFFDECK_CAPTURE_DIR/player.png"
  else
    echo "run.sh: no capture was written" >&2
  fi
' "$player" "$seconds" "$@"
