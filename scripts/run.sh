#!/usr/bin/env bash
# Installs what is missing, builds the Release configuration and opens the bundled sample track.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release
exec ./build/release/tools/engine-tool open "${1:-samples/skiffdeck-sample.flac}"
