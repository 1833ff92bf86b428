#!/usr/bin/env bash
# Files and folders dropped on the real player window, the way a file manager drops them (the
# drag-and-drop protocol through the X server; xdotool cannot drag data, so tests/tools/xdnd_drop
# is the source): a folder of three tones (440, 660, 880 Hz, 1 s each) dropped on an idle player
# plays them in name order; a file dropped while they play is added after them and follows. A
# source that names this machine "localhost" in its file URLs (file://localhost/...) is heard too:
# such a drop once went without a sound or a word. A file dropped on the playlist window (L opens
# it) is heard after them too.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
drop="$build/tests/xdnd_drop"
pactl info >/dev/null 2>&1 || fail "no sound server"

mkdir -p "$tmp/an album"
sox -n -r 48000 -b 16 -c 2 "$tmp/an album/1 first.wav" synth 1 sine 440 vol 0.5
sox -n -r 48000 -b 16 -c 2 "$tmp/an album/2 second.wav" synth 1 sine 660 vol 0.5
sox -n -r 48000 -b 16 -c 2 "$tmp/an album/3 third.wav" synth 1 sine 880 vol 0.5
sox -n -r 48000 -b 16 -c 2 "$tmp/later.wav" synth 1 sine 1320 vol 0.5
sox -n -r 48000 -b 16 -c 2 "$tmp/named host.wav" synth 1 sine 1100 vol 0.5
sox -n -r 48000 -b 16 -c 2 "$tmp/on the list.wav" synth 1 sine 770 vol 0.5

# The tones heard for 200 ms or more, in order, each once per run: "440 660 ".
sequence() { tones | awk '$1 != 0 && $2 >= 200 { if ($1 != last) printf "%s ", $1; last = $1 }'; }
heard() { [ "$(sequence)" = "$1" ]; }
begins_with() { local f; f=$(sequence); [ "${f#"$1"}" != "$f" ]; }

start_recording "$tmp/rec.raw" || fail "no recording"
SPDLOG_LEVEL="info,orrisong_skiffdeck::app=debug" "$player" >"$tmp/out.log" 2>&1 &
pid=$!
wait_for 30 find_window || fail "no window"
wait_for 30 grep -q "window ready" "$tmp/out.log" || fail "no \"window ready\""

"$drop" "$window" "$tmp/an album" >"$tmp/drop.log" 2>&1 || fail "the folder drop was not taken"
# On a slow machine the whole folder may have played by the first look: it must begin with 440.
wait_for 30 begins_with "440 " || fail "the dropped folder does not play: $(tones | tr '\n' ';')"
"$drop" "$window" "$tmp/later.wav" >>"$tmp/drop.log" 2>&1 || fail "the file drop was not taken"
wait_for 30 heard "440 660 880 1320 " || fail "heard in place of 440 660 880 1320: $(tones | tr '\n' ';')"
"$drop" "$window" --uris "file://localhost${tmp// /%20}/named%20host.wav" >>"$tmp/drop.log" 2>&1 ||
  fail "the drop naming localhost was not taken"
wait_for 30 heard "440 660 880 1320 1100 " || fail "heard in place of 440 660 880 1320 1100: $(tones | tr '\n' ';')"
key l
wait_for 10 find_playlist || fail "no playlist window after L"
"$drop" "$playlist" "$tmp/on the list.wav" >>"$tmp/drop.log" 2>&1 || fail "the drop on the playlist window was not taken"
wait_for 30 heard "440 660 880 1320 1100 770 " ||
  fail "heard in place of 440 660 880 1320 1100 770: $(tones | tr '\n' ';')"
stop_recording
echo "player_drop: tones heard (frequency, ms): $(tones | tr '\n' ';')"
echo "player_drop: ok"
