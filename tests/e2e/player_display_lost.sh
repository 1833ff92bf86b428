#!/usr/bin/env bash
# When its X server goes away (a logout that ends the session's display without sending SIGTERM
# first), the player saves what its exit saves and ends: the volume raised with the keys, which only
# the exit save writes, is in settings.json, written whole (no temporary file left), the log says
# "display lost; saving and ending", and the player ends by itself with a status that is not 0 (it
# did not end by the user's choice) and not a signal's. Once while it plays (frames are drawn while
# the display goes) and once idle (it waits for input with no deadline).
#
# Runs under PulseAudio of its own (scripts/with-services.sh) and, for each case, a second Xvfb of
# its own without a window manager, which it kills; the services' own X server stays.
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
pactl info >/dev/null 2>&1 || fail "no sound server"
settings="${XDG_CONFIG_HOME:?}/orrisong-skiffdeck/settings.json"
mkdir -p "$(dirname "$settings")"
sox -n -r 48000 -b 16 -c 2 "$tmp/tone.wav" synth 60 sine 440 vol 0.5

# own_display: starts an X server of the test's own on a free display (Xvfb picks it and writes its
# number once it accepts connections) as $xserver, and points DISPLAY at it.
own_display() {
  rm -f "$tmp/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -r 3>"$tmp/display" >"$tmp/xvfb.txt" 2>&1 &
  xserver=$!
  pids+=("$xserver")
  wait_for 10 test -s "$tmp/display" || fail "the test's X server did not start: $(cat "$tmp/xvfb.txt")"
  export DISPLAY=":$(head -n1 "$tmp/display")"
}

# press KEY: gives the player window the keyboard focus (no window manager: it is set directly),
# then presses KEY.
press() {
  has_focus() {
    xdotool windowfocus "$window" 2>/dev/null
    [ "$(xdotool getwindowfocus -f 2>/dev/null)" = "$window" ]
  }
  wait_for 10 has_focus || fail "the player window did not get the keyboard focus"
  xdotool key --clearmodifiers "$1"
}

# The peak of the last 0.1 s recorded from the test sink, in thousandths of full scale.
level() {
  local frames=$(($(size "$tmp/rec.raw") / 8))
  [ "$frames" -ge 4800 ] || { echo 0; return; }
  tail -c +$(((frames - 4800) * 8 + 1)) "$tmp/rec.raw" | head -c 38400 |
    sox -t raw -r 48000 -e floating-point -b 32 -c 2 - -n stat 2>&1 |
    awk '/^Maximum amplitude/ { printf "%d\n", $3 * 1000 }'
}
louder_than() { [ "$(level)" -gt "$1" ]; }
frames_drawn() { grep -c "frame drawn" "$tmp/out.log" || true; }
frames_past() { [ "$(frames_drawn)" -ge "$1" ]; }

for case in playing idle; do
  printf '{"volume": 0.3, "check_updates": false, "show_spectrum": true}' >"$settings"
  own_display
  args=()
  [ "$case" = idle ] || args=("$tmp/tone.wav")
  : >"$tmp/out.log"
  SPDLOG_LEVEL="info,skiffdeck_shell=trace" "$player" "${args[@]}" >"$tmp/out.log" 2>&1 &
  pid=$!
  wait_for 30 grep -q "window ready" "$tmp/out.log" || fail "$case: no \"window ready\""
  wait_for 10 find_window || fail "$case: no player window"

  # Up twice: 0.3 to 0.4. The X server must not end before the player has taken the keys: playing,
  # the tone is heard louder (0.15 of full scale at 0.3, 0.2 at 0.4); idle, the player draws only
  # for input, and draws a frame for the key and another after it.
  if [ "$case" = playing ]; then
    start_recording "$tmp/rec.raw" || fail "no recording"
    wait_for 30 louder_than 100 || fail "playing: the tone is not heard (level $(level))"
    [ "$(level)" -lt 170 ] || fail "playing: the tone is louder than the volume 0.3 plays it (level $(level))"
    press Up
    press Up
    wait_for 20 louder_than 190 || fail "playing: the keys did not raise the volume (level $(level))"
    stop_recording
  else
    for _ in 1 2; do
      drawn=$(frames_drawn)
      press Up
      wait_for 20 frames_past $((drawn + 2)) || fail "idle: no frame drew the key"
    done
  fi
  grep -q '"volume": 0\.3' "$settings" || fail "$case: the settings were written before the display went"

  kill -KILL "$xserver"
  wait "$xserver" 2>/dev/null || true
  gone() { ! kill -0 "$pid" 2>/dev/null; }
  wait_for 30 gone || fail "$case: the player did not end when its display went"
  status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" -ne 0 ] && [ "$status" -lt 128 ] || fail "$case: the player ended with status $status"
  grep -q 'WARN.*display lost; saving and ending' "$tmp/out.log" || fail "$case: no \"display lost; saving and ending\""
  grep -q '"volume": 0\.4' "$settings" || fail "$case: the volume was not saved: $(cat "$settings")"
  grep -q '"show_spectrum": true' "$settings" || fail "$case: the save lost other settings: $(cat "$settings")"
  [ ! -e "$settings.tmp" ] || fail "$case: a temporary file was left"
done
echo "player_display_lost: ok"
