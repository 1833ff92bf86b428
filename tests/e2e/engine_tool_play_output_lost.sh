#!/usr/bin/env bash
# The sound server dies during playback: engine-tool play hears of it once (one "output stream
# error", one lost output), says so on standard error and exits with status 1 without hanging.
#
# Runs under a PulseAudio of its own (scripts/with-services.sh), which it kills.
set -euo pipefail
build=$(cd "$1" && pwd)
source "$(dirname "$0")/own_services.sh.inc" "$build"
tool="$build/tools/engine-tool"
tmp=$(mktemp -d)
player=
cleanup() {
  [ "$BASHPID" = "$$" ] || return 0  # not in a subshell that a signal ended (own_services.sh.inc)
  own_process "$player" && kill -KILL "$player" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "engine_tool_play_output_lost: $*" >&2; [ -f "$tmp/play.log" ] && cat "$tmp/play.log" >&2; exit 1; }
pactl info >/dev/null 2>&1 || fail "no sound server"
server=$(cat "$PULSE_RUNTIME_PATH/pid" 2>/dev/null) || fail "no pid file of the private sound server"
[ -n "$server" ] && kill -0 "$server" || fail "the private sound server is not running"

sox -n -r 44100 -b 16 -c 2 "$tmp/long.wav" synth 60 sine 440 vol 0.3
flac -s -f "$tmp/long.wav" -o "$tmp/long.flac"

NO_COLOR=1 "$tool" play "$tmp/long.flac" >"$tmp/play.log" 2>"$tmp/err" &
player=$!
playing() { grep -q 'state changed.*state=Playing' "$tmp/play.log"; }
wait_for 60 playing || fail "playback did not start"

kill -KILL "$server"
gone() { ! kill -0 "$player" 2>/dev/null; }
wait_for 30 gone || fail "engine-tool play still runs 30 s after the sound server died"
status=0
wait "$player" || status=$?
player=
[ "$status" = 1 ] || fail "exit status $status after the server died"

errors=$(grep -c 'output stream error' "$tmp/play.log" || true)
lost=$(grep -c 'output lost' "$tmp/play.log" || true)
[ "$errors" = 1 ] || fail "$errors \"output stream error\" lines"
[ "$lost" = 1 ] || fail "$lost lost-output lines"
grep -q '^engine-tool play: output lost: audio device error: ' "$tmp/err" || fail "stderr: $(cat "$tmp/err")"
! grep -q 'track ended' "$tmp/play.log" || fail "the track was reported as ended"
echo "engine_tool_play_output_lost: ok"
