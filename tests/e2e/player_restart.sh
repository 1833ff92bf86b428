#!/usr/bin/env bash
# The restart for the pin through a new process, end to end: a player 3 s into an 8 s tone (the App
# of tests/src/app/restart_for_pin_test.cpp's DISABLED_OldPlayer, since this display needs no
# relaunch for the pin and the real program never takes this path here) restarts into the real
# program and ends. The new player waits for it, takes the restart state (the file is gone), opens
# its window pinned above the others, and plays the rest of the tone: about 5 s, not 8.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
pactl info >/dev/null 2>&1 || fail "no sound server"
sox -n -r 48000 -b 16 -c 2 "$tmp/tone.wav" synth 8 sine 440 vol 0.5

start_recording "$tmp/rec.raw" || fail "no recording"
status=0
SKIFFDECK_RELAUNCH_TRACK="$tmp/tone.wav" SKIFFDECK_RELAUNCH_EXE="$player" \
  "$build/tests/player_tests" --gtest_also_run_disabled_tests --gtest_filter=RestartForPinRelaunch.DISABLED_OldPlayer \
  >"$tmp/out.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "the old player ended with $status"
grep -q '\[  PASSED  \] 1 test' "$tmp/out.log" || fail "the old player did not run"

wait_for 60 grep -q "resuming after a restart for the pin" "$tmp/out.log" || fail "the new player resumed nothing"
grep -Eq 'resuming after a restart for the pin tracks=1 index=Some\(0\) position_ms=3000 playing=true' "$tmp/out.log" ||
  fail "the restart state: $(grep 'resuming after' "$tmp/out.log")"
! ls "$XDG_RUNTIME_DIR"/orrisong-skiffdeck-restart-* >/dev/null 2>&1 || fail "the restart state was left behind"
wait_for 30 find_window || fail "the new player opened no window"
new_pid=$(xdotool getwindowpid "$window")
pids+=("$new_pid")
above() { xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE; }
wait_for 10 above || fail "the new window is not pinned: $(xprop -id "$window" _NET_WM_STATE)"

# The tone from 3 s on: one run of about 5 s, then silence.
ended() { tones | awk '$1 == 440 && $2 >= 1000 { seen = 1 } seen && $1 == 0 && $2 >= 500 { done = 1 } END { exit !done }'; }
wait_for 60 ended || fail "the tone did not play to its end: $(tones | tr '\n' ';')"
stop_recording
played=$(tones | awk '$1 == 440 { sum += $2 } END { print sum + 0 }')
[ "$played" -ge 4500 ] && [ "$played" -le 5500 ] || fail "played $played ms of the tone, not the 5 s after 3 s: $(tones | tr '\n' ';')"
echo "player_restart: tones heard (frequency, ms): $(tones | tr '\n' ';')"

key alt+F4
gone() { ! kill -0 "$new_pid" 2>/dev/null; }
wait_for 30 gone || fail "the new player did not end when closed"
echo "player_restart: ok"
