#!/usr/bin/env bash
# Where the single-instance socket lives: in the user's runtime folder, which nobody else can enter,
# as "orrisong-skiffdeck.sock".
#   - Another local user who took the abstract name the socket once had (keyed by the user name)
#     changes nothing: the first launch becomes the player, the second hands its file over.
#   - Another session of the same user, with a runtime folder of its own, has a player of its own.
#   - The socket file a player leaves behind when it ends is taken over by the next launch, which
#     becomes the player; the launch after it hands its file over.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
socket="$XDG_RUNTIME_DIR/orrisong-skiffdeck.sock"
[ "$(id -u)" -eq 0 ] || { echo "single_instance_socket: skipped, needs root to run a process as another user"; exit 0; }

# start_player NAME ARGS...: a player in the background, its output in $tmp/NAME.log.
start_player() {
  local name=$1; shift
  SPDLOG_LEVEL="info,orrisong_skiffdeck::ipc=debug" "$player" "$@" >"$tmp/$name.log" 2>&1 &
  last_pid=$!
  pids+=("$last_pid")
}
# Another user takes the abstract name of this user's name, before any player runs.
setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c '
import signal, socket, sys, time
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))  # the test ends it
squatter = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
squatter.bind("\0orrisong-skiffdeck-%s.sock" % sys.argv[1])
squatter.listen(8)
time.sleep(600)' "$USER" &
pids+=($!)
squatting() { grep -q "@orrisong-skiffdeck-$USER.sock" /proc/net/unix; }
wait_for 10 squatting || fail "the other user did not take the name"

start_player first
first=$last_pid
wait_for 30 grep -qs "window ready" "$tmp/first.log" || fail "the first launch opened no window"
[ -S "$socket" ] || fail "no socket at $socket"
[ "$(stat -c %u "$socket")" -eq "$(id -u)" ] || fail "the socket is not the user's"
grep -q "single-instance socket ready" "$tmp/first.log" || fail "the first launch did not claim the socket"
! grep -q "single-instance check failed\|running standalone" "$tmp/first.log" || fail "the first launch did not claim the socket"
hands_over second "$tmp/song.flac"
wait_for 10 grep -q "ipc: files received mode=Play paths=1" "$tmp/first.log" || fail "the player got nothing"

# Another session: a runtime folder of its own, a player of its own.
mkdir -m 700 "$tmp/other-session"
XDG_RUNTIME_DIR="$tmp/other-session" start_player other "$tmp/other.flac"
other=$last_pid
wait_for 30 grep -qs "window ready" "$tmp/other.log" || fail "the other session's launch opened no window"
! grep -q "handed to" "$tmp/other.log" || fail "the other session's files went to this session's player"
[ -S "$tmp/other-session/orrisong-skiffdeck.sock" ] || fail "no socket in the other session's folder"
kill "$other"; wait "$other" 2>/dev/null || true

# The player ends; its socket file stays, and the next launch takes it over.
kill "$first"; wait "$first" 2>/dev/null || true
[ -S "$socket" ] || fail "the socket file went with the player"
start_player third
third=$last_pid
wait_for 30 grep -qs "window ready" "$tmp/third.log" || fail "the launch after the player ended opened no window"
grep -q "single-instance socket ready" "$tmp/third.log" || fail "the socket left behind was not taken over"
hands_over fourth "$tmp/song.flac"
wait_for 10 grep -q "ipc: files received mode=Play paths=1" "$tmp/third.log" || fail "the new player got nothing"
echo "single_instance_socket: ok"
