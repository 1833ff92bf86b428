#!/usr/bin/env bash
# A second launch that hands the running player nothing playable (a text file, a folder of
# documents) leaves its queue and what plays alone: three tones (440, 660, 880 Hz) play on in
# order (a queue cleared by the hand-off went silent), and the player says "No supported audio
# files"; a later hand-off of a track replaces the queue and plays.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
pactl info >/dev/null 2>&1 || fail "no sound server"

sox -n -r 48000 -b 16 -c 2 "$tmp/1.wav" synth 2 sine 440 vol 0.5
sox -n -r 48000 -b 16 -c 2 "$tmp/2.wav" synth 2 sine 660 vol 0.5
sox -n -r 48000 -b 16 -c 2 "$tmp/3.wav" synth 2 sine 880 vol 0.5
sox -n -r 48000 -b 16 -c 2 "$tmp/new.wav" synth 1 sine 1320 vol 0.5
mkdir -p "$tmp/documents"
printf 'a letter\n' >"$tmp/documents/letter.txt"
printf 'notes\n' >"$tmp/notes.txt"

# The tones heard for 200 ms or more, in order: "440 660 ".
sequence() { tones | awk '$1 != 0 && $2 >= 200 { if ($1 != last) printf "%s ", $1; last = $1 }'; }
heard() { [ "$(sequence)" = "$1" ]; }
begins_with() { local f; f=$(sequence); [ "${f#"$1"}" != "$f" ]; }

start_recording "$tmp/rec.raw" || fail "no recording"
"$player" "$tmp/1.wav" "$tmp/2.wav" "$tmp/3.wav" >"$tmp/out.log" 2>&1 &
pid=$!
wait_for 30 grep -qs "window ready" "$tmp/out.log" || fail "no \"window ready\""
wait_for 30 begins_with "440 " || fail "the first tone does not play: $(tones | tr '\n' ';')"

# Two hand-offs of nothing playable, while the first tone plays (more than 500 ms apart, so that
# the second is a hand-off of its own).
"$player" "$tmp/notes.txt" >"$tmp/second.log" 2>&1 || fail "the second launch failed"
grep -q "handed to the running instance files=1" "$tmp/second.log" || fail "the second launch handed nothing over"
sleep 0.6
"$player" "$tmp/documents" >"$tmp/third.log" 2>&1 || fail "the third launch failed"
wait_for 10 grep -q "ipc: files received mode=Play paths=1" "$tmp/out.log" || fail "the player received nothing"

wait_for 30 heard "440 660 880 " || fail "the queue did not play on: $(tones | tr '\n' ';')"

# A hand-off of a track replaces the queue and plays it.
"$player" "$tmp/new.wav" >"$tmp/fourth.log" 2>&1 || fail "the fourth launch failed"
wait_for 30 heard "440 660 880 1320 " || fail "the track handed over does not play: $(tones | tr '\n' ';')"
stop_recording
echo "play_handoff_keeps_queue: tones heard (frequency, ms): $(tones | tr '\n' ';')"
echo "play_handoff_keeps_queue: ok"
