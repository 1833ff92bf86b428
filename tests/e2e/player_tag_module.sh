#!/usr/bin/env bash
# The player reads tags through its tag module, opened beside it at the first read: a tagged WavPack
# file (decoded by libwavpack, which the player opens at the first WavPack block) and a tagged MP3
# (an ID3v2 tag in front of the stream, which the stream's open parses too) play, and their tags are
# read without a complaint. An installation that lost the module still plays: the player logs once
# that it cannot open the module, naming it, and takes the files' facts from the stream.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
pactl info >/dev/null 2>&1 || fail "no sound server"

sox -n -r 44100 -b 16 -c 2 "$tmp/tone.wav" synth 2 sine 440 vol 0.5
lame --quiet -b 128 --tt "Module Title" --ta "Module Artist" --id3v2-only "$tmp/tone.wav" "$tmp/tagged.mp3"
wavpack -q "$tmp/tone.wav" -o "$tmp/tagged.wv" -w "Title=WavPack Title" -w "Artist=Module Artist"
mkdir -p "$XDG_CONFIG_HOME/orrisong-skiffdeck"
printf '{"check_updates": false, "language": "en"}\n' >"$XDG_CONFIG_HOME/orrisong-skiffdeck/settings.json"

# play LAUNCHER DONE...: plays the tagged WavPack file, then the tagged MP3, with a fresh player
# while recording the monitor, until the window is up, the first tone has been heard and the command
# DONE succeeds (the tag reader has answered for both files); its log in $tmp/out.log, its memory map
# then in $maps.
play() {
  local launcher=$1; shift
  start_recording "$tmp/rec.raw" || fail "no recording"
  SPDLOG_LEVEL="info,orrisong_skiffdeck::library=debug" "$launcher" "$tmp/tagged.wv" "$tmp/tagged.mp3" \
    >"$tmp/out.log" 2>&1 &
  pid=$!
  # (awk ends the pipe early once it has heard the tone, so the pipe's status does not count.)
  heard() {
    [ -n "$(od -An -v -f -w8 "$tmp/rec.raw" 2>/dev/null | awk '{ v = $1 < 0 ? -$1 : $1; if (v > 0.01) { print; exit } }')" ]
  }
  wait_for 60 heard || fail "no sound"
  wait_for 60 grep -q 'window ready' "$tmp/out.log" || fail "no \"window ready\""
  wait_for 60 "$@" || fail "the tag reader did not answer for both files"
  maps=$(cat "/proc/$pid/maps")
  stop_player
  stop_recording
}
# lines N PATTERN: whether the log holds at least N lines matching PATTERN.
lines() { [ "$(grep -c "$2" "$tmp/out.log")" -ge "$1" ]; }

play "$player" lines 2 'tags read'
grep -q 'orrisong-skiffdeck-tags[.]so' <<<"$maps" || fail "the tag module was not opened"
grep -q 'libtag[.]so' <<<"$maps" || fail "TagLib was not loaded"
grep -q 'libwavpack[.]so' <<<"$maps" || fail "libwavpack was not loaded"
! grep -q 'tag module' "$tmp/out.log" || fail "the tag module could not be opened"
! grep -q 'tags unreadable' "$tmp/out.log" || fail "the tags were not read"

mkdir "$tmp/no-module"
cp "$build"/src/orrisong-skiffdeck "$build"/src/orrisong-skiffdeck-player "$build"/src/orrisong-skiffdeck-window.so \
   "$tmp/no-module/"
play "$tmp/no-module/orrisong-skiffdeck" lines 2 'tags unreadable; probing the stream.*tag module: '
grep -q 'ERROR .*cannot open the tag module; tags are not read.*orrisong-skiffdeck-tags.so' "$tmp/out.log" ||
  fail "no error for the missing module"
[ "$(grep -c 'cannot open the tag module' "$tmp/out.log")" = 1 ] || fail "the missing module was logged more than once"
echo "player_tag_module: ok"
