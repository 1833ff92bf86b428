#!/usr/bin/env bash
# engine-tool decode writes the decode step's output as 32-bit float WAV: the source PCM bit for bit
# at the source's rate and layout, the exact resampled length with the tone intact at 48 kHz, the
# start after a seek, and the time-stretch options (at speed 2 half the length once the resampler's
# start-up is dropped; a fifth up at pitch +7).
set -euo pipefail
source "$(dirname "$0")/engine_tool.sh.inc" "$1"
fixtures="$fixture_root/decode"
frames() { soxi -s "$1"; }
# sox stat's rough frequency of the first channel.
frequency() { sox "$1" -n remix 1 stat 2>&1 | awk '/Rough/ {print $3}'; }
near() { awk -v a="$1" -v b="$2" -v t="$3" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= t) }'; }

"$tool" decode "$fixtures/tone1k.flac" --rate 44100 --channels 2 -o "$tmp/same.wav" >/dev/null
[ "$(soxi -t "$tmp/same.wav")" = "wav" ] || fail "not a WAV file"
[ "$(soxi -e "$tmp/same.wav")" = "Floating Point PCM" ] || fail "not float samples"
cmp -s <(sox "$tmp/same.wav" -t f32 -) <(sox "$fixtures/tone1k.wav" -t f32 -) || fail "44100/2 differs from the source"

"$tool" decode "$fixtures/tone1k.flac" --rate 48000 --channels 2 -o "$tmp/up.wav" >/dev/null
[ "$(frames "$tmp/up.wav")" = 48000 ] || fail "48000/2 wrote $(frames "$tmp/up.wav") frames"
near "$(frequency "$tmp/up.wav")" 1000 5 || fail "48000/2 tone at $(frequency "$tmp/up.wav") Hz"

"$tool" decode "$fixtures/chirp.flac" --rate 44100 --channels 2 --seek 5000 -o "$tmp/seek.wav" >/dev/null
# The reader lands on the start of the FLAC frame (4096 frames) holding 5 s; from there on the output
# is the source.
left=$(frames "$tmp/seek.wav")
[ "$left" -ge 220500 ] && [ "$left" -le $((220500 + 4096)) ] || fail "seek to 5000 ms left $left frames"
cmp -s <(sox "$tmp/seek.wav" -t f32 -) <(sox "$fixtures/chirp.wav" -t f32 - trim $((441000 - left))s) ||
  fail "seek output differs from the source"

"$tool" decode "$fixtures/tone1k.flac" --rate 48000 --channels 2 --speed 2 --preserve-pitch -o "$tmp/fast.wav" >/dev/null
[ "$(frames "$tmp/fast.wav")" = 24000 ] || fail "speed 2 wrote $(frames "$tmp/fast.wav") frames"
near "$(frequency "$tmp/fast.wav")" 1000 20 || fail "speed 2 tone at $(frequency "$tmp/fast.wav") Hz"
"$tool" decode "$fixtures/tone1k.flac" --rate 48000 --channels 2 --pitch 7 -o "$tmp/fifth.wav" >/dev/null
near "$(frequency "$tmp/fifth.wav")" 1498 20 || fail "pitch +7 tone at $(frequency "$tmp/fifth.wav") Hz"

status=0
"$tool" decode "$fixtures/tone1k.flac" --rate 0 --channels 2 -o "$tmp/x.wav" 2>/dev/null || status=$?
[ "$status" = 2 ] || fail "a zero rate was accepted"
status=0
"$tool" decode "$tmp/missing.flac" --rate 48000 --channels 2 -o "$tmp/x.wav" 2>"$tmp/err" || status=$?
[ "$status" = 1 ] && grep -q "^open: " "$tmp/err" || fail "missing file: $(cat "$tmp/err")"

# An output that is the input is refused before the input is touched.
cp "$fixtures/tone1k.flac" "$tmp/keep.flac"
status=0
"$tool" decode "$tmp/keep.flac" --rate 44100 --channels 2 -o "$tmp/./keep.flac" >"$tmp/out" 2>"$tmp/err" || status=$?
[ "$status" = 2 ] && grep -q "is the input file" "$tmp/err" || fail "output = input: status $status, $(cat "$tmp/err")"
cmp -s "$tmp/keep.flac" "$fixtures/tone1k.flac" || fail "output = input changed the input"

# A file name that begins with "-" is given after "--".
cp "$fixtures/tone1k.flac" "$tmp/-dash.flac"
(cd "$tmp" && "$tool" decode --rate 44100 --channels 2 -o dash.wav -- -dash.flac >/dev/null) || fail "-- was not taken"
[ "$(frames "$tmp/dash.wav")" = 44100 ] || fail "after --: $(frames "$tmp/dash.wav") frames"

# A file the decoder cannot decode at all (32-bit FLAC) fails with a reason, and no frame count is
# reported as if it had worked.
status=0
"$tool" decode "$fixtures/s32.flac" --rate 44100 --channels 2 -o "$tmp/s32.wav" >"$tmp/out" 2>"$tmp/err" || status=$?
[ "$status" = 1 ] || fail "32-bit FLAC: status $status"
grep -q "32-bit" "$tmp/err" || fail "32-bit FLAC: $(cat "$tmp/err")"
! grep -q "frames" "$tmp/out" || fail "32-bit FLAC: $(cat "$tmp/out")"
echo "engine_tool_decode: ok"
