#!/usr/bin/env bash
# The expanded player window shows the cover of the track it plays: a tagged MP3 whose front cover
# is split into red, blue, yellow and green quarters is drawn scaled to the 420 x 420 art area, each
# quarter where it belongs, read back from the X server. The compact window shows the spectrum's
# green bars beside the title while the track plays.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
build=$(cd "$1" && pwd)
source "$(dirname "$0")/own_services.sh.inc" "$build"
player="$build/src/orrisong-skiffdeck"
export LSAN_OPTIONS="suppressions=$own_services_root/tests/support/lsan.supp"
tmp=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "player_cover: $*" >&2; [ -f "$tmp/out.log" ] && cat "$tmp/out.log" >&2; exit 1; }

"$own_services_root/scripts/fixtures/player.sh" "$tmp" || fail "no fixture"
settings_dir="$XDG_CONFIG_HOME/orrisong-skiffdeck"
mkdir -p "$settings_dir"

window=
find_window() { window=$(xdotool search --name '^Orrisong Skiffdeck$' 2>/dev/null | head -n1); [ -n "$window" ]; }
start() {
  printf '{"expanded": %s, "check_updates": false, "language": "en"}\n' "$1" \
    >"$settings_dir/settings.json"
  NO_COLOR=1 "$player" "$tmp/player/window.mp3" >"$tmp/out.log" 2>&1 &
  pid=$!
  wait_for 30 find_window || fail "no window"
}
stop() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; pid=; }

# The window's pixels as raw RGB into $tmp/shot.rgb; WIDTH is its width.
shot() {
  eval "$(xdotool getwindowgeometry --shell "$window")"
  ffmpeg -v error -y -f x11grab -video_size "${WIDTH}x${HEIGHT}" -i "$DISPLAY+$X,$Y" -frames:v 1 \
    -f rawvideo -pix_fmt rgb24 "$tmp/shot.rgb"
}
# pixel X Y: "R G B" of the last shot.
pixel() { od -An -v -tu1 -j $((($2 * WIDTH + $1) * 3)) -N 3 "$tmp/shot.rgb" | awk '{ print $1, $2, $3 }'; }
# is COLOUR X Y: the pixel is clearly that colour.
is() {
  local r g b
  read -r r g b < <(pixel "$2" "$3")
  case $1 in
    red) [ "$r" -gt 200 ] && [ "$g" -lt 60 ] && [ "$b" -lt 60 ] ;;
    blue) [ "$b" -gt 200 ] && [ "$r" -lt 60 ] && [ "$g" -lt 60 ] ;;
    yellow) [ "$r" -gt 200 ] && [ "$g" -gt 200 ] && [ "$b" -lt 60 ] ;;
    green) [ "$g" -gt 100 ] && [ "$r" -lt 60 ] && [ "$b" -lt 60 ] ;;
  esac
}

start true
cover_shown() { shot && is red 105 131; }
wait_for 30 cover_shown || fail "no cover in the art area (pixel at 105,131: $(pixel 105 131))"
is blue 315 131 || fail "top right of the cover: $(pixel 315 131)"
is yellow 105 341 || fail "bottom left of the cover: $(pixel 105 341)"
is green 315 341 || fail "bottom right of the cover: $(pixel 315 341)"
stop

start false
# Some bar of the spectrum (x 298..410, y 34..80) lit in the accent greens while the tone plays.
bars_lit() {
  shot || return 1
  local x
  for x in $(seq 300 4 408); do
    local r g b
    read -r r g b < <(pixel "$x" 78)
    [ "$g" -gt 140 ] && [ "$r" -lt 80 ] && [ "$b" -gt 90 ] && return 0
  done
  return 1
}
wait_for 30 bars_lit || fail "no spectrum bar lit"
stop
echo "player_cover: ok"
