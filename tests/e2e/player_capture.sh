#!/usr/bin/env bash
# The player's own capture of its window (player.png), in both modes, while a tagged MP3 with a
# four-colour cover plays. Compact (420 x 154): the time and the duration, the title, "artist ·
# album" and the format tags, the spectrum's green bar, and the five transport buttons, each framed
# with its icon inside. Expanded (420 x 574): the cover scaled to the 420 x 420 art area, each
# quarter where it belongs, and the same control rows below it.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"

"$own_services_root/scripts/fixtures/player.sh" "$tmp" || fail "no fixture"
settings_dir="$XDG_CONFIG_HOME/orrisong-skiffdeck"
mkdir -p "$settings_dir"

# capture EXPANDED: starts the player in that mode, waits for its capture 4 s in (the track plays
# and its cover has arrived), ends it and leaves the picture as raw RGB in $tmp/shot.rgb. Each run
# logs to a file of its own ($tmp/expanded-EXPANDED.log): the log of the run before holds "capture
# written" too, and the new player may not have emptied a shared one yet when it is first read.
capture() {
  printf '{"expanded": %s, "check_updates": false, "language": "en"}\n' "$1" >"$settings_dir/settings.json"
  rm -rf "$tmp/capture"
  local log="$tmp/expanded-$1.log"
  NO_COLOR=1 SKIFFDECK_CAPTURE_DIR="$tmp/capture" SKIFFDECK_CAPTURE_AFTER_MS=4000 \
    "$player" "$tmp/player/window.mp3" >"$log" 2>&1 &
  pid=$!
  wait_for 60 grep -qs 'capture written' "$log" || fail "no \"capture written\""
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=
  ffmpeg -v error -nostdin -y -i "$tmp/capture/player.png" -f rawvideo -pix_fmt rgb24 "$tmp/shot.rgb" ||
    fail "the capture is not a picture"
  size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x \
    "$tmp/capture/player.png")
}

# check WIDTH HEIGHT: the control rows at the bottom of the picture, and the cover above them when
# the picture is taller than the rows.
check() {
  /usr/bin/python3 - "$tmp/shot.rgb" "$1" "$2" <<'PY'
import sys
path, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = open(path, 'rb').read()
top = h - 154  # the control rows fill the window's last 154 points (title bar included)
def px(x, y):
    i = (y * w + x) * 3
    return data[i], data[i + 1], data[i + 2]
def count(x0, y0, x1, y1, kind):
    return sum(1 for y in range(top + y0, top + y1) for x in range(x0, x1) if kind(*px(x, y)))
bright = lambda r, g, b: min(r, g, b) > 190  # main text, #F2F2F2 and its edges
grey = lambda r, g, b: max(r, g, b) > 60 and max(r, g, b) - min(r, g, b) < 20  # secondary texts
green = lambda r, g, b: g > 140 and r < 80 and b > 90  # the spectrum's accent
ink = lambda r, g, b: max(r, g, b) > 60
frame = lambda r, g, b: 50 <= r <= 70 and r == g == b  # a button's border
failed = []
for what, x0, y0, x1, y1, kind, least in [
        ("the time", 8, 30, 60, 56, bright, 40), ("the duration", 8, 68, 40, 82, grey, 20),
        ("the title", 95, 30, 200, 46, bright, 50), ("artist · album", 95, 46, 250, 58, grey, 100),
        ("the format tags", 95, 60, 230, 72, grey, 60), ("a spectrum bar", 296, 32, 412, 82, green, 10)]:
    n = count(x0, y0, x1, y1, kind)
    if n < least: failed.append(f"{what}: {n} pixels in {x0},{y0}..{x1},{y1}")
for i, x0 in enumerate((10, 47, 84, 121, 161)):
    icon, border = count(x0 + 4, 117, x0 + 29, 134, ink), count(x0, 113, x0 + 2, 138, frame)
    if icon < 10 or border < 40: failed.append(f"transport button {i + 1}: icon {icon}, border {border}")
if top > 0:
    def is_(colour, x, y):
        r, g, b = px(x, y)
        return {"red": r > 200 and g < 60 and b < 60, "blue": b > 200 and r < 60 and g < 60,
                "yellow": r > 200 and g > 200 and b < 60, "green": g > 100 and r < 60 and b < 60}[colour]
    for colour, x, y in [("red", 105, 131), ("blue", 315, 131), ("yellow", 105, 341), ("green", 315, 341)]:
        if not is_(colour, x, y): failed.append(f"cover: {colour} expected at {x},{y}, found {px(x, y)}")
if failed: sys.exit("\n".join(failed))
PY
}

capture false
[ "$size" = 420x154 ] || fail "compact capture is $size"
check 420 154 || fail "the compact capture lacks the above"
capture true
[ "$size" = 420x574 ] || fail "expanded capture is $size"
check 420 574 || fail "the expanded capture lacks the above"
echo "player_capture: ok"
