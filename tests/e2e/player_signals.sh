#!/usr/bin/env bash
# SIGTERM and SIGINT end the player as closing its window does: while it plays, SIGTERM makes it log
# "closing on a termination signal" (signal SIGTERM), write its settings (nothing wrote them before)
# and end with status 0; an idle player, which waits for input with no deadline, does the same on
# SIGINT. How fast that is, is measured in bench/window_bench (SignalClose).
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
echo "player_signals: ok"
