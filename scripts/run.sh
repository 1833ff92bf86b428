#!/usr/bin/env bash
# Installs what is missing, builds what it runs (an optimised build without the tests and
# benchmarks, in build/run) and plays the bundled sample track (or the files given) on the default
# output device. A machine without a running sound server (a bare headless box) plays to a
# private PulseAudio null sink instead, so that the run still shows the engine at work.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset run >/dev/null
cmake --build --preset run --target engine-tool
if [ "$#" -eq 0 ]; then set -- samples/skiffdeck-sample.flac; fi
if pactl info >/dev/null 2>&1; then
  exec ./build/run/tools/engine-tool play "$@"
fi
echo "run.sh: no sound server is running; playing to a private null sink" >&2
exec ./scripts/with-services.sh ./build/run/tools/engine-tool play "$@"
