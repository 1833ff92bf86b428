#!/usr/bin/env bash
# The player window's own resize zones under a real window manager: a drag from the bottom-right
# corner of an expanded window grows it both ways, while a compact window only grows wider and
# keeps its height of 154. The window is played a tagged MP3 with a cover meanwhile.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"

"$own_services_root/scripts/fixtures/player.sh" "$tmp" || fail "no fixture"
track="$tmp/player/window.mp3"
settings_dir="$XDG_CONFIG_HOME/orrisong-skiffdeck"
mkdir -p "$settings_dir"

geometry() { xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }'; }

# start EXPANDED: a fresh player in that mode, shown at its saved size.
start() {
  printf '{"expanded": %s, "check_updates": false, "language": "en"}\n' "$1" >"$settings_dir/settings.json"
  NO_COLOR=1 "$player" "$track" >"$tmp/out.log" 2>&1 &
  pid=$!
  wait_for 30 find_window || fail "no window"
  mapped() { xwininfo -id "$window" | grep -q "IsViewable"; }
  wait_for 10 mapped || fail "the window is not shown"
}
stop() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
  window=
}

# Drags from 3 points inside the bottom-right corner by (DX, DY), in steps as a hand would.
drag_corner() {
  local dx=$1 dy=$2 w h
  read -r w h < <(geometry)
  xdotool mousemove --window "$window" $((w - 3)) $((h - 3))
  sleep 0.2
  xdotool mousedown 1
  for i in 1 2 3 4 5 6 7 8 9 10; do
    xdotool mousemove_relative -- $((dx / 10)) $((dy / 10))
    sleep 0.05
  done
  xdotool mouseup 1
}

start false
read -r width height < <(geometry)
[ "$height" -eq 154 ] || fail "compact height $height"
drag_corner 100 80
grew_wider() { read -r w h < <(geometry); [ "$w" -gt "$width" ]; }
wait_for 10 grew_wider || fail "the compact window did not grow wider: $(geometry)"
read -r w h < <(geometry)
[ "$h" -eq 154 ] || fail "the compact window's height changed to $h"
stop

start true
read -r width height < <(geometry)
[ "$height" -gt 154 ] || fail "expanded height $height"
drag_corner 100 80
grew_both() { read -r w h < <(geometry); [ "$w" -gt "$width" ] && [ "$h" -gt "$height" ]; }
wait_for 10 grew_both || fail "the expanded window did not grow: $width x $height -> $(geometry)"
stop
echo "player_resize: ok"
