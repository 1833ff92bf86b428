#!/usr/bin/env bash
# engine-tool decode plays DSF and DFF files: the generated 1 kHz sine (left at amplitude 0.5, right
# at 0.25) comes out as a clean 1 kHz tone at 44100 Hz (the converter's own rate) and at 48000 Hz
# (resampled). A wrong bit order would keep part of the tone but raise the noise above it many times;
# swapped channels would swap the levels. The two containers hold the same bits, so they give the
# same samples.
set -euo pipefail
source "$(dirname "$0")/engine_tool.sh.inc" "$1"
fixtures="$fixture_root/dsd"
frames() { soxi -s "$1"; }
# sox stat's value named $3 for channel $2 of file $1, from 0.1 s on, for 0.8 s.
stat_of() { sox "$1" -n remix "$2" trim 0.1 0.8 ${4:-} stat 2>&1 | awk -v key="$3" '$0 ~ key {print $NF}'; }
within() { awk -v a="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(a >= lo && a <= hi) }'; }

for rate in 44100 48000; do
  for kind in dsf dff; do
    wav="$tmp/$kind$rate.wav"
    "$tool" decode "$fixtures/tone_1k.$kind" --rate $rate --channels 2 -o "$wav" >"$tmp/log" ||
      fail "$kind at $rate: $(cat "$tmp/log")"
    grep -q "codec DSD64" "$tmp/log" || fail "$kind label: $(cat "$tmp/log")"
    [ "$(soxi -r "$wav")" = $rate ] || fail "$kind at $rate: written at $(soxi -r "$wav") Hz"
    f=$(stat_of "$wav" 1 "Rough   frequency")
    within "$f" 995 1005 || fail "$kind at $rate: tone at $f Hz"
    # RMS of a sine is its amplitude / sqrt(2): 0.354 and 0.177.
    left=$(stat_of "$wav" 1 "RMS     amplitude")
    right=$(stat_of "$wav" 2 "RMS     amplitude")
    within "$left" 0.345 0.36 || fail "$kind at $rate: left RMS $left"
    within "$right" 0.17 0.18 || fail "$kind at $rate: right RMS $right"
    # What lies above 5 kHz is noise: clean, about 0.0006; with the bits of each byte reversed, 0.01.
    noise=$(stat_of "$wav" 1 "RMS     amplitude" "sinc 5000")
    within "$noise" 0 0.002 || fail "$kind at $rate: noise above 5 kHz at RMS $noise"
  done
  # The DFF ends where its data ends; the DSF's last block is padded. Over the first 0.99 s they agree exactly.
  cmp -s <(sox "$tmp/dff$rate.wav" -t f32 - trim 0 $((rate * 99 / 100))s) <(sox "$tmp/dsf$rate.wav" -t f32 - trim 0 $((rate * 99 / 100))s) ||
    fail "DSF and DFF differ at $rate Hz"
done
# 1 s of DSD64 is 44100 frames; the filter's first four outputs are not played.
[ "$(frames "$tmp/dff44100.wav")" = 44096 ] || fail "the DFF gave $(frames "$tmp/dff44100.wav") frames"

printf 'RIFF0000WAVEfmt ' >"$tmp/riff.dsf"
status=0
"$tool" decode "$tmp/riff.dsf" --rate 48000 --channels 2 -o "$tmp/x.wav" 2>"$tmp/err" >/dev/null || status=$?
[ "$status" = 1 ] && grep -qx "dsf parse: not a DSD container (bad magic \[82, 73, 70, 70\])" "$tmp/err" ||
  fail "RIFF as DSF: $(cat "$tmp/err")"
echo "engine_tool_dsd: ok"
