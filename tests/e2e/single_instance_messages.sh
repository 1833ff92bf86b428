#!/usr/bin/env bash
# What the single-instance socket carries, with a player running:
#   - a second launch with more files than one message holds (12,000) hands them all over in
#     several messages, in order, and ends; no second player starts;
#   - 100,000 files go the same way, in bounded time and memory: the launch and the player each
#     stay below a fixed amount, however many messages it takes;
#   - a message whose path holds a NUL byte, as it stands or escaped, is refused without a reply
#     (the file opened would be another one than the path names), and so is a hostile flood of
#     100,000 path lines in one message, read no further than the 10,001st.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
socket="$XDG_RUNTIME_DIR/orrisong-skiffdeck.sock"

SPDLOG_LEVEL="info,orrisong_skiffdeck::ipc=debug" "$player" >"$tmp/player.log" 2>&1 &
pid=$!
wait_for 30 grep -qs "window ready" "$tmp/player.log" || fail "no window"

# The files received by the player, as "Mode:paths" words in arrival order.
received() {
  { grep -o 'ipc: files received mode=[A-Za-z]* paths=[0-9]*' "$tmp/player.log" || true; } | sed 's/.*mode=\(.*\) paths=/\1:/'
}
received_count() { received | wc -l; }
# peak_kb PID: the process's peak resident memory in KiB.
peak_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }

# hand_off NAME COUNT: a second launch of COUNT files (relative names that need not exist), timed
# and measured; fails unless it handed them all over and ended with 0 without a window (a second
# player would not end: it is stopped after 2 minutes).
hand_off() {
  local name=$1 count=$2
  mkdir -p "$tmp/$name"
  seq -f "%06g.wav" 1 "$count" >"$tmp/$name.list"
  local status=0
  # Room on the command line for 100,000 names (the kernel gives arguments a quarter of the stack).
  (cd "$tmp/$name" && ulimit -s 65536 && mapfile -t names <"$tmp/$name.list" &&
    exec timeout 120 /usr/bin/time -f "%M %e" -o "$tmp/$name.time" "$player" --enqueue "${names[@]}") \
    >"$tmp/$name.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "$name: the launch ended with $status"
  grep -q "handed to the running instance files=$count" "$tmp/$name.log" || fail "$name: not handed over"
  ! grep -q "window ready\|single-instance check failed" "$tmp/$name.log" || fail "$name: a second player"
}

# 12,000 files: two messages, the second appended behind the first.
before=$(received_count)
hand_off twelve 12000
wait_for 30 test "$(received_count)" -ge $((before + 2)) || fail "twelve: the player did not receive two messages"
[ "$(received | tail -n +$((before + 1)) | tr '\n' ' ')" = "Enqueue:10000 Enqueue:2000 " ] ||
  fail "twelve: received $(received | tail -n +$((before + 1)) | tr '\n' ' ')"

# 100,000 files: ten messages, in bounded time and memory.
player_peak_before=$(peak_kb "$pid")
before=$(received_count)
hand_off hundred 100000
wait_for 60 test "$(received_count)" -ge $((before + 10)) || fail "hundred: the player did not receive ten messages"
total=$(received | tail -n +$((before + 1)) | awk -F: '{ s += $2 } END { print s }')
[ "$total" -eq 100000 ] || fail "hundred: $total paths received"
read -r launch_kb launch_s <"$tmp/hundred.time"
player_peak_after=$(peak_kb "$pid")
echo "single_instance_messages: 100,000 files: the launch took ${launch_s} s and ${launch_kb} KiB at its peak;" \
  "the player's peak went from ${player_peak_before} to ${player_peak_after} KiB"
# Generous bounds for the sanitizer build on a loaded machine: a launch that held every message at
# once, or a player that kept more than the queue's own share, would still stay far below them.
[ "$launch_kb" -lt 400000 ] || fail "hundred: the launch peaked at $launch_kb KiB"
awk -v s="$launch_s" 'BEGIN { exit !(s < 60) }' || fail "hundred: the launch took $launch_s s"
[ $((player_peak_after - player_peak_before)) -lt 600000 ] ||
  fail "hundred: the player's peak grew from $player_peak_before to $player_peak_after KiB"

# Raw clients: what a hostile or broken one sends. send_raw FILE sends the file's bytes and prints
# the reply, "(none)" when the server closed without one.
cat >"$tmp/client.py" <<'PY'
import socket, sys
client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
client.settimeout(30)
client.connect(sys.argv[1])
try:
    client.sendall(open(sys.argv[2], "rb").read())
    client.shutdown(socket.SHUT_WR)
except (BrokenPipeError, ConnectionResetError):
    pass  # refused before the whole message went
reply = b""
while True:
    try:
        got = client.recv(64)
    except ConnectionResetError:
        break
    if not got:
        break
    reply += got
print(repr(reply) if reply else "(none)")
PY
send_raw() { /usr/bin/python3 "$tmp/client.py" "$socket" "$1"; }

touch "$tmp/a" "$tmp/a.wav"  # what a cut path would name
printf 'play\n%s/a\0.wav\n\n' "$tmp" >"$tmp/nul.msg"
printf 'enqueue escaped\n%s/a%%00.wav\n\n' "$tmp" >"$tmp/escaped-nul.msg"
for message in nul escaped-nul; do
  before=$(received_count)
  warnings=$(grep -c "a path holds a NUL byte" "$tmp/player.log" || true)
  reply=$(send_raw "$tmp/$message.msg")
  [ "$reply" = "(none)" ] || fail "$message: answered $reply"
  more_warnings() {
    [ "$(grep -c 'ipc: message unreadable error="a path holds a NUL byte"' "$tmp/player.log")" -gt "$warnings" ]
  }
  wait_for 10 more_warnings || fail "$message: no warning"
  [ "$(received_count)" -eq "$before" ] || fail "$message: received"
done

# A flood in one message: refused at the 10,001st path, with the player's memory bounded.
/usr/bin/python3 -c '
import sys
sys.stdout.write("play\n" + "".join("/flood/%06d.wav\n" % i for i in range(100000)) + "\n")' >"$tmp/flood.msg"
before=$(received_count)
reply=$(send_raw "$tmp/flood.msg")
[ "$reply" = "(none)" ] || fail "the flood was answered $reply"
wait_for 10 grep -q "ipc: too many paths max=10000" "$tmp/player.log" || fail "the flood was not refused"
[ "$(received_count)" -eq "$before" ] || fail "the flood was received"
kill -0 "$pid" || fail "the player ended"
echo "single_instance_messages: the player's peak after the flood: $(peak_kb "$pid") KiB"
echo "single_instance_messages: ok"
