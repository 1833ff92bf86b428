#!/usr/bin/env bash
# Choosing Français in the settings view, with quick clicks (press and release together, as a
# touchpad taps): the gear opens the settings; the source link starts the browser that BROWSER
# names with one argument, the address; the language combo box shows its popup without any further
# input, closes when another program's window is clicked and opens again on the next click, and
# the click on "Français" writes "language":"fr" to settings.json. Once the
# settings are closed (Escape) and the pointer has left, the player's own capture (player.png) is
# the same picture as that of a player started in French, and differs from an English one.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"

settings_dir="$XDG_CONFIG_HOME/orrisong-skiffdeck"
settings="$settings_dir/settings.json"
mkdir -p "$settings_dir"

# start LANGUAGE AFTER_MS: the player without files, its capture AFTER_MS after start into $tmp/capture.
start() {
  printf '{"check_updates": false, "language": "%s"}\n' "$1" >"$settings"
  rm -rf "$tmp/capture"
  BROWSER="$tmp/browser.sh" SKIFFDECK_CAPTURE_DIR="$tmp/capture" SKIFFDECK_CAPTURE_AFTER_MS="$2" "$player" >"$tmp/out.log" 2>&1 &
  pid=$!
  wait_for 30 grep -q "window ready" "$tmp/out.log" || fail "no \"window ready\""
  wait_for 10 find_window || fail "no player window"
  mapped() { xwininfo -id "$window" | grep -q "IsViewable"; }
  wait_for 10 mapped || fail "the window is not shown"
}

# captured NAME: waits for the capture, ends the player and keeps the picture as $tmp/NAME.png.
captured() {
  wait_for 60 grep -q 'capture written' "$tmp/out.log" || fail "no \"capture written\""
  stop_player
  cp "$tmp/capture/player.png" "$tmp/$1.png"
}

# grab X Y W H: the window's pixels in that area (from the X server), as raw RGB on standard output.
grab() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
  ffmpeg -loglevel error -nostdin -f x11grab -video_size "${3}x${4}" -i "$DISPLAY+$((X + $1)),$((Y + $2))" \
    -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null
}
# changed X Y W H BEFORE: the area differs from the grab kept in the file BEFORE.
changed() { ! grab "$1" "$2" "$3" "$4" | cmp -s - "$5"; }
# alike X Y W H BEFORE: the area is as in BEFORE but for a few bytes' shading.
alike() { [ "$(grab "$1" "$2" "$3" "$4" | cmp -l - "$5" | wc -l)" -lt $(($3 * $4 * 3 / 100)) ]; }
unlike() { ! alike "$@"; }

# A click on a point of the window: moved there first (the frame after it finds what is hovered),
# then press and release in one go.
click() {
  xdotool mousemove --window "$window" "$1" "$2"
  sleep 0.2
  xdotool click 1
}

# The web browser (started through xdg-open): records its arguments, one a line, in $BROWSER_ARGS.
export BROWSER_ARGS="$tmp/browser.args"
cat >"$tmp/browser.sh" <<'SH'
#!/bin/sh
printf '%s\n' "$@" >"$BROWSER_ARGS.part" && mv "$BROWSER_ARGS.part" "$BROWSER_ARGS"
SH
chmod +x "$tmp/browser.sh"

# choose_french: the steps in the English player; fails when its capture came before they were done.
choose_french() {
  rm -f "$tmp/browser.args"
  # Gear (title bar) -> the central panel shows the settings view.
  grab 0 26 420 128 >"$tmp/panel.rgb"
  click 329 13
  wait_for 10 changed 0 26 420 128 "$tmp/panel.rgb" || fail "the gear did not open the settings view"
  # "Source code and releases", the link at the start of the credits' second line.
  click 40 112
  wait_for 20 test -f "$tmp/browser.args" || fail "the link did not start the browser"
  [ "$(cat "$tmp/browser.args")" = "https://github.com/orrisong/orrisong-skiffdeck" ] ||
    fail "the browser's arguments: $(cat "$tmp/browser.args")"
  # The combo box: its popup opens below it with no further input.
  xdotool mousemove --window "$window" 280 43
  sleep 0.2
  grab 190 60 190 90 >"$tmp/popup.rgb"
  xdotool click 1
  wait_for 10 changed 190 60 190 90 "$tmp/popup.rgb" || fail "a quick click did not show the language popup"
  # A click into another program's window closes the open list, as a desktop's own lists do; a click
  # on the combo box opens it again.
  xmessage -title "another program" -geometry +700+600 "another program" &
  other=$!
  pids+=("$other")
  other_shown() { other_window=$(xdotool search --onlyvisible --name "^another program$" 2>/dev/null | head -1) && [ -n "$other_window" ]; }
  wait_for 10 other_shown || fail "no window of another program"
  xdotool mousemove --window "$other_window" 20 10 click 1
  wait_for 10 alike 190 60 190 90 "$tmp/popup.rgb" || fail "the language list stayed open"
  kill "$other" 2>/dev/null || true
  wait "$other" 2>/dev/null || true
  xdotool mousemove --window "$window" 280 43
  sleep 0.2
  xdotool click 1
  wait_for 10 unlike 190 60 190 90 "$tmp/popup.rgb" || fail "the language popup did not open again"
  # "Français", the third entry (System language, English, Français; 17 points apart).
  click 215 100
  wait_for 10 grep -q '"language": *"fr"' "$settings" || fail "settings.json: $(cat "$settings")"
  key Escape
  xdotool mousemove 5 5
  ! grep -q 'capture written' "$tmp/out.log"
}

# The capture is taken at a fixed time after start; on a machine too busy to finish the steps by
# then, the run is made again with more time.
for after_ms in 15000 60000; do
  start en "$after_ms"
  if choose_french; then break; fi
  [ "$after_ms" = 60000 ] && fail "the capture came before the steps were done"
  stop_player
done
captured chosen

start fr 2000
captured french
start en 2000
captured english

same() { cmp -s <(ffmpeg -v error -nostdin -i "$1" -f rawvideo -pix_fmt rgb24 - 2>/dev/null) \
                <(ffmpeg -v error -nostdin -i "$2" -f rawvideo -pix_fmt rgb24 - 2>/dev/null); }
same "$tmp/french.png" "$tmp/english.png" && fail "the French and English pictures are alike"
same "$tmp/chosen.png" "$tmp/french.png" || {
  cp "$tmp"/*.png "${SKIFFDECK_KEEP_DIR:-/tmp}/" 2>/dev/null || true
  fail "after choosing Français the window is not the French one"
}
echo "settings_language: ok"
