#!/usr/bin/env bash
# A playlist written on Windows plays: entries with backslashes ("sub\a.wav"), a drive letter path
# whose rest lies in the playlist's folder ("C:\Music\b.wav"), CRLF line ends. Two tones, 440 and
# 660 Hz, are heard in the playlist's order.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
pactl info >/dev/null 2>&1 || fail "no sound server"

mkdir -p "$tmp/lists/sub" "$tmp/lists/Music"
sox -n -r 48000 -b 16 -c 2 "$tmp/lists/sub/a.wav" synth 1 sine 440 vol 0.5
sox -n -r 48000 -b 16 -c 2 "$tmp/lists/Music/b.wav" synth 1 sine 660 vol 0.5
printf '#EXTM3U\r\n#EXTINF:1,A\r\nsub\\a.wav\r\n#EXTINF:1,B\r\nC:\\Music\\b.wav\r\n' >"$tmp/lists/windows.m3u8"

sequence() { tones | awk '$1 != 0 && $2 >= 200 { if ($1 != last) printf "%s ", $1; last = $1 }'; }
heard() { [ "$(sequence)" = "$1" ]; }

start_recording "$tmp/rec.raw" || fail "no recording"
SPDLOG_LEVEL="info,orrisong_skiffdeck::library=debug" "$player" "$tmp/lists/windows.m3u8" >"$tmp/out.log" 2>&1 &
pid=$!
wait_for 30 heard "440 660 " || fail "heard in place of 440 660: $(tones | tr '\n' ';')"
stop_recording
! grep -q "playlist entries skipped" "$tmp/out.log" || fail "entries were skipped: $(grep skipped "$tmp/out.log")"
echo "windows_playlist: ok"
