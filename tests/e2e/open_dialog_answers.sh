#!/usr/bin/env bash
# While the open-files dialog is open (Ctrl+O), the player window still answers the window manager's
# pings, as a desktop asks before it offers to end a program that hangs; the files chosen there then
# play. The dialog is a stand-in zenity that is "open" for 4 s and then answers one file.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
ping="$build/tests/wm_ping"
pactl info >/dev/null 2>&1 || fail "no sound server"

sox -n -r 48000 -b 16 -c 2 "$tmp/chosen.wav" synth 3 sine 660 vol 0.5
mkdir -p "$tmp/bin"
cat >"$tmp/bin/zenity" <<SCRIPT
#!/bin/sh
touch "$tmp/dialog-open"
sleep 4
printf '%s\n' "$tmp/chosen.wav"
SCRIPT
chmod +x "$tmp/bin/zenity"
export PATH="$tmp/bin:$PATH"

start_recording "$tmp/rec.raw" || fail "no recording"
show_player
key ctrl+o
wait_for 10 test -e "$tmp/dialog-open" || fail "the dialog was not started"
sleep 0.5
# The dialog stays open for 4 s: three pings inside it, each answered within a second.
for n in 1 2 3; do
  "$ping" "$window" 1000 >"$tmp/ping.log" 2>&1 || fail "ping $n while the dialog is open was not answered"
  sleep 0.3
done
plays() { tones | awk '$1 == 660 && $2 >= 300 { found = 1 } END { exit !found }'; }
wait_for 30 plays || fail "the chosen file does not play: $(tones | tr '\n' ';')"
stop_recording
echo "open_dialog_answers: ok"
