#!/usr/bin/env bash
# SIGTERM and SIGINT end the player as closing its window does: while it plays, SIGTERM makes it log
# "closing on a termination signal" (signal SIGTERM), write its settings (nothing wrote them before)
# and end with status 0; an idle player, which waits for input with no deadline, does the same on
# SIGINT. So does SIGHUP, when the terminal the player was started from closes: the volume raised
# with the keys, which only the exit save writes, is kept. How fast that is, is measured in
# bench/window_bench (SignalClose).
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
pactl info >/dev/null 2>&1 || fail "no sound server"
settings="${XDG_CONFIG_HOME:?}/orrisong-skiffdeck/settings.json"
rm -f "$settings"
sox -n -r 48000 -b 16 -c 2 "$tmp/tone.wav" synth 30 sine 440 vol 0.5

# 1. Playing, SIGTERM.
"$player" "$tmp/tone.wav" >"$tmp/out.log" 2>&1 &
pid=$!
wait_for 30 find_window || fail "no window"
start_recording "$tmp/rec.raw" || fail "no recording"
wait_for 30 sh -c "[ \$(stat -c %s '$tmp/rec.raw') -gt 400000 ]" || fail "nothing recorded"
stop_recording
[ -n "$(tones | awk '$1 == 440')" ] || fail "the tone is not heard: $(tones | tr '\n' ';')"
[ ! -e "$settings" ] || fail "the settings were written before the signal"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "SIGTERM ended the player with status $status"
grep -q 'closing on a termination signal.*signal=SIGTERM' "$tmp/out.log" || fail "no \"closing on a termination signal\""
[ -s "$settings" ] || fail "the settings were not saved on SIGTERM"

# 2. Idle, SIGINT.
rm -f "$settings"
"$player" >"$tmp/out.log" 2>&1 &
pid=$!
wait_for 30 find_window || fail "no window"
wait_for 30 grep -q "window ready" "$tmp/out.log" || fail "no \"window ready\""
[ ! -e "$settings" ] || fail "the settings were written before the signal"
kill -INT "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "SIGINT ended the player with status $status"
grep -q 'closing on a termination signal.*signal=SIGINT' "$tmp/out.log" || fail "no \"closing on a termination signal\""
[ -s "$settings" ] || fail "the settings were not saved on SIGINT"

# 3. Started from a terminal, which then closes: SIGHUP. The player writes its log to that terminal,
# as it would there; once the terminal is gone those writes fail, and the player still closes well.
mkdir -p "$(dirname "$settings")"
printf '{"volume": 0.3, "check_updates": false}' >"$settings"
python3 "$(dirname "$0")/lib/in_terminal.py" "$tmp/terminal.log" "$tmp/close-terminal" "$tmp/terminal-status" \
  env NO_COLOR=1 "$player" &
terminal=$!
pids+=("$terminal")
wait_for 30 grep -qs "window ready" "$tmp/terminal.log" || fail "no \"window ready\" in the terminal"
pid=$(pgrep -n -P "$terminal") || fail "no player in the terminal"
wait_for 10 find_window || fail "no window"
key Up
key Up
touch "$tmp/close-terminal"
wait "$terminal" || fail "the terminal did not close"
pid=
[ "$(cat "$tmp/terminal-status")" = "exit 0" ] || fail "the hang-up ended the player with $(cat "$tmp/terminal-status")"
grep -q '"volume": 0\.4' "$settings" || fail "the volume was not saved on SIGHUP: $(cat "$settings")"
echo "player_signals: ok"
