#!/usr/bin/env bash
# A launch made while the running player is closing does not hand its file to that player (which
# would answer and end without playing it): the closing player gives up its socket before anything
# else, and the launch becomes the next player and plays the file; one that came in just before
# the exit began is passed on to a new launch, which plays it. The closing player is held in its
# exit by a sound server that does not answer (stopped with SIGSTOP), as a busy or hung server does.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh); it
# stops and continues that PulseAudio.
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
use_freezable_sound_server

sox -n -r 48000 -b 16 -c 2 "$tmp/first.wav" synth 20 sine 440 vol 0.5
sox -n -r 48000 -b 16 -c 2 "$tmp/next.wav" synth 20 sine 880 vol 0.5

show_player "$tmp/first.wav"
closing=$pid
wait_for 20 grep -q "audio engine started" "$tmp/out.log" || fail "the first player did not play"

freeze
kill -TERM "$closing"
wait_for 10 grep -q "closing on a termination signal" "$tmp/out.log" || fail "the player did not start closing"
sleep 0.5  # into its exit, where the stopped server holds it

"$player" "$tmp/next.wav" >"$tmp/next.log" 2>&1 &
next=$!
pids+=("$next")
# The launch either finds the socket closed at once, or waits for the closing player to end.
sleep 2
thaw
status=0
wait "$closing" || status=$?
pid=
[ "$status" -eq 0 ] || fail "the closing player ended with status $status"
# On a loaded machine the launch may reach the player before its exit began: it is then answered,
# and the closing player passes the file on to a new launch of its own.
if grep -q "ipc: files received" "$tmp/out.log"; then
  grep -q "files that came while closing passed to a new launch files=1" "$tmp/out.log" ||
    fail "the closing player took the file and did not pass it on"
  echo "single_instance_closing: the launch came before the exit; the file was passed on" >&2
  wait_for 30 find_window || fail "no player window after the file was passed on"
  pids+=("$(xdotool getwindowpid "$window")")
else
  wait_for 30 grep -q "window ready" "$tmp/next.log" || fail "the launch did not become the player"
  kill -0 "$next" || fail "the new player ended"
fi

heard() { tones | awk '$1 == 880 && $2 >= 300 { found = 1 } END { exit !found }'; }
start_recording "$tmp/rec.raw" || fail "no recording"
wait_for 30 heard || fail "the file of the launch was not heard: $(tones | tr '\n' ';')"
stop_recording
echo "single_instance_closing: ok"
