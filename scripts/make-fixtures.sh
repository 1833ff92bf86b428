#!/usr/bin/env bash
# Generates the test fixtures into the folder given (default build/debug/fixtures) by running every
# scripts/fixtures/*.sh with that folder as its argument. Each script skips files already made.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/../build/debug/fixtures"}
mkdir -p "$out"
status=0
for script in "$here"/fixtures/*.sh; do
  [ -e "$script" ] || continue
  if ! bash "$script" "$out"; then
    echo "make-fixtures: $(basename "$script") failed" >&2
    status=1
  fi
done
exit $status
