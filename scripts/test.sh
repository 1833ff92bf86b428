#!/usr/bin/env bash
# Installs what is missing, builds the Debug configuration (AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs every test with the headless services (PulseAudio null sink, Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset debug >/dev/null
cmake --build --preset debug
./scripts/with-services.sh ctest --preset debug -j "$(nproc)" --output-on-failure "$@"
