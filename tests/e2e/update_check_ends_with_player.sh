#!/usr/bin/env bash
# A player that ends while its update check runs takes the check with it, as the check's own thread
# would end with the player: the update program the player runs beside itself must not wait out its
# time-outs (600 s for a download) and write into the update cache once the player has gone. The
# manifest's address is a server that takes the connection and never answers, so the check would
# run for its 10 s connect time-out; the player is closed once, and killed once, while it does. The
# update program logs where the player logs: had it waited for its time-out, its failure would be
# in the player's log.
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
updater="$build/src/orrisong-skiffdeck-update"

python3 -c '
import os, socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(s.getsockname()[1]))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
held = []
end = time.monotonic() + 240
s.settimeout(1)
while time.monotonic() < end:
    try:
        held.append(s.accept()[0])
    except socket.timeout:
        pass
' "$tmp/port" &
pids+=($!)
wait_for 20 test -s "$tmp/port" || fail "the silent server did not start"
export SKIFFDECK_UPDATE_URL="https://127.0.0.1:$(cat "$tmp/port")/latest.json"

# Sets checker to the update program that the player ($pid) runs.
find_checker() {
  local child
  for child in $(cat "/proc/$pid/task/"*/children 2>/dev/null); do
    [ "$(readlink "/proc/$child/exe" 2>/dev/null)" = "$updater" ] || continue
    checker=$child
    return 0
  done
  return 1
}
checker_gone() { ! kill -0 "$checker" 2>/dev/null; }
# The player is this shell's child: once ended it stays a zombie until waited for.
player_ended() { ! kill -0 "$pid" 2>/dev/null || [ "$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null)" = Z ]; }

sox -n -r 48000 -b 16 -c 2 "$tmp/tone.wav" synth 30 sine 440 vol 0.3
for how in close kill; do
  show_player "$tmp/tone.wav"
  wait_for 30 find_checker || fail "$how: no update check started"
  if [ "$how" = close ]; then
    key alt+F4
  else
    kill -KILL "$pid"
  fi
  wait_for 30 player_ended || fail "$how: the player did not end"
  wait "$pid" 2>/dev/null || true
  pid=
  wait_for 3 checker_gone || fail "$how: the update check outlived the player by 3 s"
  ! grep -q "update manifest\|update check" "$tmp/out.log" ||
    fail "$how: the update check ran on after the player: $(grep update "$tmp/out.log")"
done
echo "update_check_ends_with_player: ok"
