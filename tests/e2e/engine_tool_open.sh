#!/usr/bin/env bash
# engine-tool open prints the codec label and duration, or the open's exact error text with a
# non-zero exit status.
set -euo pipefail
source "$(dirname "$0")/engine_tool.sh.inc" "$1"
fixtures="$fixture_root/builtin"

out=$(NO_COLOR=1 "$tool" open "$fixtures/tone.flac")
grep -qx "codec FLAC" <<<"$out" || fail "no codec line: $out"
grep -qx "duration_ms 1000" <<<"$out" || fail "no duration line: $out"

head -c 20000 /dev/urandom >"$tmp/noise.mp3"
check_error() {
  local expected=$1; shift
  local status=0
  "$@" >"$tmp/out" 2>"$tmp/err" || status=$?
  [ "$status" -ne 0 ] || fail "$* exited 0"
  [ "$(cat "$tmp/err")" = "$expected" ] || fail "$*: expected '$expected', got '$(cat "$tmp/err")'"
}
check_error "probe: no suitable format reader found" "$tool" open "$tmp/noise.mp3"
check_error "no network source support in this build" "$tool" open "osnet://h/x"
check_error "codec init: core (codec): unsupported audio codec" "$tool" open "$fixtures/adpcm.wav"
check_error "no decodable track" "$tool" open "$fixtures/video_only.mp4"
echo "engine_tool_open: ok"
