#!/usr/bin/env bash
# "Continue in Orrisong" with SKIFFDECK_ORRISONG naming a stand-in for the main application (a
# script that records its arguments and the hand-off file it is given). Started with three tones
# and moved on to the second, the player shows the Orrisong toggle; a click on it starts the
# stand-in with "--handoff" and the file's path; the file, in $XDG_RUNTIME_DIR, is mode 0600 and its
# JSON holds version 1, the queue's three absolute paths, index 1, a position inside the second
# track and playing true; the player logs "handed over to Orrisong", stops and closes (status 0).
# A stand-in that cannot be started (not executable): the status line reads "Cannot open Orrisong:
# Permission denied (os error 13)" in red, no hand-off file is left, and the player runs on.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
pactl info >/dev/null 2>&1 || fail "no sound server"
settings_dir="$XDG_CONFIG_HOME/orrisong-skiffdeck"
mkdir -p "$settings_dir"
printf '{"check_updates": false, "language": "en"}\n' >"$settings_dir/settings.json"

sox -n -r 48000 -b 16 -c 2 "$tmp/t1.wav" synth 20 sine 440 vol 0.5
sox -n -r 48000 -b 16 -c 2 "$tmp/t2.wav" synth 20 sine 660 vol 0.5
sox -n -r 48000 -b 16 -c 2 "$tmp/t3.wav" synth 20 sine 880 vol 0.5

# The stand-in: keeps a copy of the file and its mode, then writes its arguments (one a line) last.
mkdir "$tmp/fake"
cat >"$tmp/fake/orrisong" <<'SH'
#!/bin/sh
here=$(dirname "$0")
stat -c %a "$2" >"$here/mode"
cp "$2" "$here/handoff.json"
printf '%s\n' "$@" >"$here/args.part" && mv "$here/args.part" "$here/args"
SH
chmod +x "$tmp/fake/orrisong"

# start: the player with the three tones, the lookup's result in its log.
start() {
  SPDLOG_LEVEL=debug SKIFFDECK_ORRISONG="$tmp/fake/orrisong" \
    "$player" "$tmp/t1.wav" "$tmp/t2.wav" "$tmp/t3.wav" >"$tmp/out.log" 2>&1 &
  pid=$!
  wait_for 30 find_window || fail "no window"
  wait_for 30 grep -q 'Orrisong from SKIFFDECK_ORRISONG' "$tmp/out.log" || fail "the stand-in was not found"
}

# A quick click on the Orrisong toggle, the third view toggle from the right.
click_toggle() {
  xdotool mousemove --window "$window" 318 127
  sleep 0.2
  xdotool click 1
}

heard() {
  local f
  f=$(tones | awk '$1 != 0 && $2 >= 200 { if ($1 != last) printf "%s ", $1; last = $1 }')
  [ "$f" = "$1" ]
}
handoff_files() { find "$XDG_RUNTIME_DIR" -maxdepth 1 -name 'orrisong-handoff-*' | wc -l; }

# 1. The hand-off.
start_recording "$tmp/rec.raw" || fail "no recording"
start
wait_for 30 heard "440 " || fail "the first track is not heard: $(tones | tr '\n' ';')"
key n
wait_for 30 heard "440 660 " || fail "N did not play the second track: $(tones | tr '\n' ';')"
click_toggle
wait_for 20 test -f "$tmp/fake/args" || fail "the stand-in was not started"
status=0
# Ended: gone, or a zombie waiting for this shell.
ended() { [ ! -e "/proc/$pid" ] || grep -q ') Z ' "/proc/$pid/stat"; }
wait_for 20 ended || fail "the player did not close after the hand-off"
wait "$pid" || status=$?
pid=
stop_recording
[ "$status" -eq 0 ] || fail "the player ended with status $status"
grep -q 'INFO orrisong_skiffdeck::app: handed over to Orrisong .*index=1 .*playing=true' "$tmp/out.log" ||
  fail "no \"handed over to Orrisong\" line"

mapfile -t args <"$tmp/fake/args"
[ "${#args[@]}" -eq 2 ] && [ "${args[0]}" = "--handoff" ] || fail "the stand-in's arguments: ${args[*]}"
case "${args[1]}" in
  "$XDG_RUNTIME_DIR"/orrisong-handoff-*.json) ;;
  *) fail "the hand-off file ${args[1]} is not in \$XDG_RUNTIME_DIR" ;;
esac
[ -f "${args[1]}" ] || fail "the player removed the hand-off file after a successful start"
[ "$(cat "$tmp/fake/mode")" = 600 ] || fail "the hand-off file's mode is $(cat "$tmp/fake/mode")"
logged_ms=$(sed -n 's/.*handed over to Orrisong .*position_ms=\([0-9]*\).*/\1/p' "$tmp/out.log")
/usr/bin/python3 - "$tmp/fake/handoff.json" "$tmp" "$logged_ms" <<'PY' || fail "the hand-off file: $(cat "$tmp/fake/handoff.json")"
import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
state = json.loads(text)
tmp = sys.argv[2]
assert list(state) == ["version", "paths", "index", "position_ms", "playing"], list(state)
assert state["version"] == 1, state
assert state["paths"] == [f"{tmp}/t{i}.wav" for i in (1, 2, 3)], state["paths"]
assert state["index"] == 1 and state["playing"] is True, state
assert 0 < state["position_ms"] < 20000 and state["position_ms"] == int(sys.argv[3]), state
assert text == json.dumps(state, separators=(",", ":"), ensure_ascii=False), "not compact"
PY
rm -f "${args[1]}"

# 2. A stand-in that cannot be started.
chmod -x "$tmp/fake/orrisong"
rm -f "$tmp/fake/args"
start
wait_for 30 grep -q 'window ready' "$tmp/out.log" || fail "no \"window ready\""
sleep 0.5
click_toggle
wait_for 20 grep -q 'ERROR orrisong_skiffdeck::app: handing over to Orrisong failed' "$tmp/out.log" ||
  fail "no \"handing over to Orrisong failed\""
grep -q 'handing over to Orrisong failed err="\?Permission denied (os error 13)' "$tmp/out.log" ||
  fail "the error: $(grep 'handing over' "$tmp/out.log")"
[ "$(handoff_files)" -eq 0 ] || fail "a hand-off file was left: $(ls "$XDG_RUNTIME_DIR")"
[ ! -f "$tmp/fake/args" ] || fail "the stand-in ran"
kill -0 "$pid" 2>/dev/null || fail "the player ended"
red() { [ "$(status_red_pixels)" -ge 40 ]; }
wait_for 10 red || fail "no red status line"
echo "continue_in_orrisong: ok"
