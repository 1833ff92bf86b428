#!/usr/bin/env bash
# engine-tool tags prints a file's kind, label, primary tag and properties, DSD tags for DSF and
# DFF files, or the tag reader's error text with a non-zero exit status.
set -euo pipefail
source "$(dirname "$0")/engine_tool.sh.inc" "$1"
fixtures="$fixture_root/tags"
expect_line() { grep -qxF -- "$1" <<<"$2" || fail "no line '$1' in: $2"; }

out=$(NO_COLOR=1 "$tool" tags "$fixtures/tagged.flac")
expect_line "kind: flac" "$out"
expect_line "label: FLAC" "$out"
expect_line "primary tag: Vorbis comments" "$out"
expect_line "  Title = Title FLAC" "$out"
expect_line "  picture type 3, image/png, 96 bytes" "$out"
expect_line "sample rate: 44100 Hz" "$out"
expect_line "bit depth: 16" "$out"
expect_line "duration: 0.500 s" "$out"

out=$(NO_COLOR=1 "$tool" tags "$fixtures/mp3_named.flac")
expect_line "label: MP3" "$out"

# A DSF file whose metadata pointer leads to an ID3v2 tag with a title.
printf 'ID3\4\0\0\0\0\0\22TIT2\0\0\0\10\0\0\3DSD one' >"$tmp/tag"
{ printf 'DSD \34\0\0\0\0\0\0\0'; printf '\0\0\0\0\0\0\0\0'; printf '\34\0\0\0\0\0\0\0'; cat "$tmp/tag"; } >"$tmp/one.dsf"
out=$(NO_COLOR=1 "$tool" tags "$tmp/one.dsf")
expect_line "title: DSD one" "$out"

printf 'no audio here, only words\n' >"$tmp/words.flac"
status=0
"$tool" tags "$tmp/words.flac" >"$tmp/out" 2>"$tmp/err" || status=$?
[ "$status" -eq 1 ] || fail "exit status $status for a file that is not FLAC"
[ "$(cat "$tmp/err")" = "flac: the file is damaged or not of this kind" ] || fail "error text: $(cat "$tmp/err")"
echo "engine_tool_tags: ok"
