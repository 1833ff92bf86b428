#!/usr/bin/env bash
# A launch made while the running player writes its settings on the way out does not start the next
# player on the settings of before: the closing player keeps its socket until its exit save is
# done, so the launch hands its file over (and the closing player passes it on to a new launch that
# waits for it to end), or finds the socket gone only after the save. The closing player is caught inside its exit save: the test holds the lock
# on settings.json.tmp until the player has the file open and waits for it, then stops the player
# (SIGSTOP) and lets the lock go. The launch then either waits on the closing player's socket or
# becomes a player of its own and reads the settings; only after that does the closing player go on.
# The volume, lowered with Down and kept in memory until the exit save, must still be in
# settings.json once the player that plays the launch's file has closed in its turn.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"

folder="$XDG_CONFIG_HOME/orrisong-skiffdeck"
settings="$folder/settings.json"
mkdir -p "$folder"
printf '{"check_updates": false, "language": "en"}' >"$settings"
sox -n -r 48000 -b 16 -c 2 "$tmp/first.wav" synth 20 sine 440 vol 0.3
sox -n -r 48000 -b 16 -c 2 "$tmp/next.wav" synth 20 sine 880 vol 0.3

show_player "$tmp/first.wav"
first=$pid
# 0.8 - 0.1: kept in memory, written by the exit save.
key Down
key Down

# The lock is the one the player takes on its temporary file before it writes it; released once
# $tmp/release exists (30 s at most).
flock "$folder/settings.json.tmp" sh -c 'n=0; while [ ! -e "$1" ] && [ $n -lt 1500 ]; do sleep 0.02; n=$((n + 1)); done' \
  sh "$tmp/release" &
holder=$!
pids+=("$holder")
held() { ! flock -n "$folder/settings.json.tmp" true; }
wait_for 10 held || fail "the temporary file was not locked"

# A stopped player is let go at exit, so that it can be ended.
trap 'kill -CONT "$first" 2>/dev/null || true; player_cleanup' EXIT
# Closed as a user closes it (Alt+F4, pressed again should the window manager miss it): a
# termination signal would end a player held longer than its grace after the signal.
in_save() { ls -l "/proc/$first/fd" 2>/dev/null | grep -q 'settings\.json\.tmp$'; }
for try in 1 2 3; do
  focus && xdotool key --clearmodifiers alt+F4
  wait_for 15 in_save && break
done
in_save || fail "the closing player did not reach its exit save"
kill -STOP "$first"
touch "$tmp/release"
wait "$holder" || true

"$player" "$tmp/next.wav" >"$tmp/next.log" 2>&1 &
next=$!
pids+=("$next")
# Waiting for the closing player's answer (a connection pending on its socket), or a player of its own
# that has read the settings.
socket="$XDG_RUNTIME_DIR/orrisong-skiffdeck.sock"
pending() { [ "$(ss -xlH src "$socket" 2>/dev/null | awk '{ print $3; exit }')" -ge 1 ] 2>/dev/null; }
decided() { pending || grep -q "starting Orrisong Skiffdeck" "$tmp/next.log"; }
wait_for 60 decided || fail "the launch neither reached the closing player nor started"
became_player=0
grep -q "starting Orrisong Skiffdeck" "$tmp/next.log" && became_player=1
kill -CONT "$first"
[ "$became_player" = 0 ] || fail "the launch became a player while the closing player had not saved its settings"
# Once let go, the closing player answers the launch, or, where it closes its socket after the save
# before its accept thread has taken the waiting connection (a busy machine), the launch finds the
# socket gone and becomes the next player itself, on the saved settings: either way it goes on.
answered() { grep -q "handed to the running instance" "$tmp/next.log" || grep -q "starting Orrisong Skiffdeck" "$tmp/next.log"; }
wait_for 30 answered || fail "the launch neither handed its file over nor became the next player"

status=0
wait "$first" || status=$?
pid=
[ "$status" -eq 0 ] || fail "the closing player ended with status $status"
! grep -q "settings not saved" "$tmp/out.log" || fail "the closing player could not save"

# The player that plays next.wav: the new launch the closing player passed it on to, or the launch.
wait_for 30 find_window || fail "no player after the launch"
last=$(xdotool getwindowpid "$window")
pids+=("$last")
kill -TERM "$last"
ended() { [ ! -e "/proc/$last" ] || grep -q ') Z ' "/proc/$last/stat"; }
wait_for 30 ended || fail "the last player did not close"
volume=$(/usr/bin/python3 -c 'import json,sys; print(round(json.load(open(sys.argv[1]))["volume"], 3))' "$settings")
[ "$volume" = "0.7" ] || fail "the volume of the closing player was lost: settings.json holds $volume"
echo "settings_closing_launch: ok"
