#!/usr/bin/env bash
# engine-tool facts prints rate, channels, bits, codec label and duration for each format, and
# nothing (with a non-zero exit status) for random bytes.
set -euo pipefail
source "$(dirname "$0")/engine_tool.sh.inc" "$1"
fixtures="$fixture_root/tags"

check() {
  local file=$1 rate=$2 bits=$3 codec=$4
  local out
  out=$(NO_COLOR=1 "$tool" facts "$fixtures/$file") || fail "$file: no facts"
  grep -qx "sample_rate $rate" <<<"$out" || fail "$file: rate: $out"
  grep -qx "channels 2" <<<"$out" || fail "$file: channels: $out"
  grep -qx "bits_per_sample $bits" <<<"$out" || fail "$file: bits: $out"
  grep -qx "codec $codec" <<<"$out" || fail "$file: codec: $out"
  local ms
  ms=$(sed -n 's/^duration_ms //p' <<<"$out")
  [ "$ms" -ge 490 ] && [ "$ms" -le 600 ] || fail "$file: duration $ms"
}
check tone.wav 44100 16 PCM
check tagged.aiff 44100 16 PCM
check tagged.flac 44100 16 FLAC
check v24.mp3 44100 none MP3
check tagged.ogg 44100 none Vorbis
check tagged.opus 48000 none Opus
check tagged.m4a 44100 none AAC
check tagged.aac 44100 none AAC
check tagged.wv 44100 16 WavPack
check tagged.ape 44100 16 APE

head -c 20000 /dev/urandom >"$tmp/noise.flac"
status=0
"$tool" facts "$tmp/noise.flac" >"$tmp/out" 2>"$tmp/err" || status=$?
[ "$status" -eq 1 ] || fail "exit status $status for random bytes"
[ ! -s "$tmp/out" ] || fail "output for random bytes: $(cat "$tmp/out")"
echo "engine_tool_facts: ok"
