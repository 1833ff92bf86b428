#!/usr/bin/env bash
# The single-instance socket where the user has no private runtime folder ($XDG_RUNTIME_DIR unset,
# or a folder others may enter): the abstract name "orrisong-skiffdeck-<uid>.sock", keyed by the
# numeric user id whatever the user name. A second launch hands its file over. Since any local user
# could take that name first, the launches check who holds it: with the name held by another user,
# a launch warns "single-instance check failed" and runs without a socket.
#
# Abstract names are shared by a whole network namespace: the test runs in one of its own (and with
# an X server, window manager and PulseAudio of its own, scripts/with-services.sh), so that the
# name is not shared with tests running beside it.
set -euo pipefail
if [ -z "${SKIFFDECK_TEST_NET_NAMESPACE:-}" ]; then
  if [ "$(id -u)" -ne 0 ] || ! unshare -n true 2>/dev/null; then
    echo "single_instance_fallback: skipped, needs root for a network namespace of its own"
    exit 0
  fi
  SKIFFDECK_TEST_NET_NAMESPACE=1 exec unshare -n "$0" "$@"
fi
source "$(dirname "$0")/lib/player.sh" "$@"
name="@orrisong-skiffdeck-$(id -u).sock"  # as /proc/net/unix shows an abstract name
listening() { grep -q " $name\$" /proc/net/unix; }

unset XDG_RUNTIME_DIR  # the sound server is still found: PULSE_RUNTIME_PATH names its folder

# start_player NAME ARGS...: a player in the background, its output in $tmp/NAME.log.
start_player() {
  local name=$1; shift
  SPDLOG_LEVEL="info,orrisong_skiffdeck::ipc=debug" "$player" "$@" >"$tmp/$name.log" 2>&1 &
  last_pid=$!
  pids+=("$last_pid")
}

start_player first
first=$last_pid
wait_for 30 grep -qs "window ready" "$tmp/first.log" || fail "the first launch opened no window"
grep -q "single-instance socket ready" "$tmp/first.log" || fail "the first launch did not claim the socket"
listening || fail "nothing listens under $name"
USER=somebody-else hands_over second song.flac
wait_for 10 grep -q "ipc: files received mode=Play paths=1" "$tmp/first.log" || fail "the player got nothing"
kill "$first"; wait "$first" 2>/dev/null || true

# A runtime folder that others may enter is no place for the socket either.
mkdir -m 755 "$tmp/open"
XDG_RUNTIME_DIR="$tmp/open" "$player" >"$tmp/open.log" 2>&1 &
pid=$!
wait_for 30 grep -qs "window ready" "$tmp/open.log" || fail "the launch with an open runtime folder opened no window"
listening || fail "with an open runtime folder, nothing listens under $name"
[ ! -e "$tmp/open/orrisong-skiffdeck.sock" ] || fail "the socket was made in a folder others may enter"
stop_player

# Another user holds the name: the launch finds out and runs on its own.
setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c '
import signal, socket, sys, time
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))  # the test ends it
squatter = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
squatter.bind("\0" + sys.argv[1][1:])
squatter.listen(8)
time.sleep(600)' "$name" &
pids+=($!)
wait_for 10 listening || fail "the other user did not take the name"
start_player third song.flac
wait_for 30 grep -qs "window ready" "$tmp/third.log" || fail "the launch beside the other user's socket opened no window"
grep -q 'single-instance check failed error="the socket is held by another user"' "$tmp/third.log" ||
  fail "the launch did not find the other user's socket"
echo "single_instance_fallback: ok"
