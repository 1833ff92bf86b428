#!/usr/bin/env bash
# One player per user: a second launch hands its files to the running player and ends with status 0;
# with no player running a launch becomes the player; a restart ("--after-pid" and "--restart-state")
# waits for the old player, takes its state over and claims the socket once the old one is gone; a
# launch while the player is still starting hands its file over too.
#
# Runs under an X server, window manager, runtime folder and user name of its own
# (scripts/with-services.sh), so that its socket is its own.
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"

# start_player NAME ARGS...: a player in the background, its output in $tmp/NAME.log.
start_player() {
  local name=$1; shift
  "$player" "$@" >"$tmp/$name.log" 2>&1 &
  last_pid=$!
  pids+=("$last_pid")
}
close_player() {  # PID: closes its window through the window manager and waits for its status 0
  local window
  window=$(xdotool search --pid "$1" --name '^Orrisong Skiffdeck$' | head -n1)
  [ -n "$window" ] || fail "no window of $1"
  key alt+F4 "$window"
  local status=0
  wait "$1" || status=$?
  [ "$status" -eq 0 ] || fail "player $1 ended with status $status"
}

# Nobody runs: the first launch becomes the player.
start_player first
first=$last_pid
wait_for 30 grep -q "window ready" "$tmp/first.log" || fail "the first launch opened no window"

# A second launch hands its file over and ends with 0, the running player takes it and plays it.
cd "$tmp"
sox -n -r 48000 -b 16 -c 2 "$tmp/song.wav" synth 2 sine 440 vol 0.3
flac -s -f "$tmp/song.wav" -o "$tmp/song.flac"
status=0
"$player" song.flac >"$tmp/second.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the second launch ended with $status"
grep -q "handed to the running instance files=1" "$tmp/second.log" || fail "the second launch handed nothing over"
! grep -q "window ready" "$tmp/second.log" || fail "the second launch opened a window"
wait_for 10 grep -q "ipc: files received mode=Play paths=1" "$tmp/first.log" || fail "the player did not receive the file"
wait_for 20 grep -q "audio engine started" "$tmp/first.log" || fail "the player did not play the file"

"$player" --enqueue a.flac b.flac >"$tmp/third.log" 2>&1 || fail "the enqueue launch failed"
wait_for 10 grep -q "ipc: files received mode=Enqueue paths=2" "$tmp/first.log" || fail "no Enqueue"

# A restart: the new process waits for the old one, takes the state and claims the socket.
state="$XDG_RUNTIME_DIR/orrisong-skiffdeck-restart-$first-0123456789abcdef.json"
printf '{"paths":["/m/a.flac"],"index":0,"position_ms":0,"loaded":false,"playing":false}' >"$state"
chmod 600 "$state"
start_player restarted --after-pid "$first" --restart-state "$state"
restarted=$last_pid
close_player "$first"
wait_for 30 grep -q "window ready" "$tmp/restarted.log" || fail "the restarted player opened no window"
[ ! -e "$state" ] || fail "the restart state was not consumed"
! grep -q "restart state\|handed to\|running standalone" "$tmp/restarted.log" || fail "the restart went wrong"

# The restarted player now serves the socket.
"$player" c.flac >"$tmp/fourth.log" 2>&1 || fail "the launch after the restart failed"
grep -q "handed to the running instance files=1" "$tmp/fourth.log" || fail "nothing handed to the restarted player"
wait_for 10 grep -q "ipc: files received mode=Play paths=1" "$tmp/restarted.log" || fail "the restarted player got nothing"
close_player "$restarted"

# A launch while the player is still starting: the player holds the socket from its first moment
# (its launch claimed it) but serves it only once its first sound is under way, so a launch made
# meanwhile waits in the socket's backlog. It hands its file over and ends, and the player takes it.
start_player starting song.flac
starting=$last_pid
for _ in $(seq 1 2000); do  # until the launch has become the player: the socket is claimed by then
  grep -qs -- "--plan-fd" "/proc/$starting/cmdline" && break
done
grep -qs -- "--plan-fd" "/proc/$starting/cmdline" || fail "the launch did not become the player"
status=0
"$player" --enqueue song.flac >"$tmp/meanwhile.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the launch during the start ended with $status"
grep -q "handed to the running instance files=1" "$tmp/meanwhile.log" || fail "the launch during the start handed nothing over"
! grep -q "window ready" "$tmp/meanwhile.log" || fail "the launch during the start opened a window"
wait_for 10 grep -q "ipc: files received mode=Enqueue paths=1" "$tmp/starting.log" || fail "the starting player got nothing"
wait_for 20 grep -q "audio engine started" "$tmp/starting.log" || fail "the starting player did not play"
wait_for 30 grep -q "window ready" "$tmp/starting.log" || fail "the starting player opened no window"
close_player "$starting"
echo "single_instance: ok"
