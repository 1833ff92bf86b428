#!/usr/bin/env bash
# A player that holds the socket but does not answer (hung: stopped with SIGSTOP). A second launch
# tries again every time its attempt goes unanswered, gives up 30 s after its first attempt with
# the one warning "another instance holds the socket but does not take the files; giving up", and
# ends with status 0 without a window of its own; nothing else it prints is a warning. Once the
# player goes on (SIGCONT) it finds every attempt's message queued: it takes the files once and
# answers the others as repeats, so the file is not opened once per attempt.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
stopped=
trap '[ -z "$stopped" ] || kill -CONT "$stopped" 2>/dev/null || true; player_cleanup' EXIT

sox -n -r 48000 -b 16 -c 2 "$tmp/song.wav" synth 2 sine 440 vol 0.3
SPDLOG_LEVEL="info,orrisong_skiffdeck=debug" show_player
kill -STOP "$pid"
stopped=$pid

started=$(date +%s%N)
status=0
SPDLOG_LEVEL="info,orrisong_skiffdeck=debug" timeout 120 "$player" "$tmp/song.wav" >"$tmp/second.log" 2>&1 || status=$?
took_ms=$((($(date +%s%N) - started) / 1000000))
[ "$status" -eq 0 ] || fail "the second launch ended with $status"
! grep -q "window ready" "$tmp/second.log" || fail "the second launch opened a window"
attempts=$(grep -c "hand-off failed, trying again error=\"the running instance did not answer\"" "$tmp/second.log" || true)
[ "$attempts" -ge 2 ] || fail "the second launch tried $attempts times"
warnings=$(grep " WARN " "$tmp/second.log" || true)
[ "$warnings" = "$(grep " WARN orrisong_skiffdeck: another instance holds the socket but does not take the files; giving up$" "$tmp/second.log")" ] &&
  [ -n "$warnings" ] || fail "the second launch's warnings: $warnings"
# 30 s from the first attempt, and one more attempt's wait (3 s) and pause at most.
[ "$took_ms" -ge 30000 ] && [ "$took_ms" -lt 36000 ] || fail "the second launch gave up after $took_ms ms"
[ "$(xdotool search --all --name '^Orrisong Skiffdeck$' 2>/dev/null | wc -l)" -eq 1 ] || fail "a second player window"

kill -CONT "$pid"
stopped=
wait_for 10 grep -q "ipc: files received mode=Play paths=1" "$tmp/out.log" || fail "the player did not take the file"
# Each attempt wrote its message before it waited: the first is taken, the others are its repeats.
repeats() { [ "$(grep -c "ipc: a hand-off tried again, already taken" "$tmp/out.log")" -eq $((attempts - 1)) ]; }
wait_for 10 repeats || fail "the player answered $(grep -c "already taken" "$tmp/out.log") repeats of $attempts attempts"
[ "$(grep -c "ipc: files received" "$tmp/out.log")" -eq 1 ] || fail "the player took the file more than once"
close_player
echo "single_instance_hung_player: gave up after $took_ms ms and $attempts attempts; the file taken once"
