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

start false
read -r width height < <(geometry)
[ "$height" -eq 154 ] || fail "compact height $height"
drag_corner "$window" 100 80 || fail "a drag from the corner did not resize the window: $(geometry)"
grew_wider() { read -r w h < <(geometry); [ "$w" -gt "$width" ]; }
wait_for 10 grew_wider || fail "the compact window did not grow wider: $(geometry)"
read -r w h < <(geometry)
[ "$h" -eq 154 ] || fail "the compact window's height changed to $h"
stop

start true
read -r width height < <(geometry)
[ "$height" -gt 154 ] || fail "expanded height $height"
drag_corner "$window" 100 80 || fail "a drag from the corner did not resize the window: $(geometry)"
grew_both() { read -r w h < <(geometry); [ "$w" -gt "$width" ] && [ "$h" -gt "$height" ]; }
wait_for 10 grew_both || fail "the expanded window did not grow: $width x $height -> $(geometry)"
stop
echo "player_resize: ok"
