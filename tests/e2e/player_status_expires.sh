#!/usr/bin/env bash
# The status line goes by itself: a track that cannot be played shows "Cannot play: ..." in red under
# its title, and 6 s later the line has left the window although nothing touched it (no pointer
# over it, no key). The window is read back from the screen (ffmpeg's X11 grab) rather than with the
# player's own capture, whose frame would itself remove a line that is due to go.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"

printf 'not a sound\n%.0s' {1..400} >"$tmp/broken.mp3"
xdotool mousemove 0 0  # away from where the window opens: no input reaches it

show_player "$tmp/broken.mp3"
wait_for 20 grep -q "track failed" "$tmp/out.log" || fail "the track did not fail"
failed_at=$(date +%s%N)

# red_pixels: the pixels of the status line's colour (#F87171, its edges blended into the panel)
# in the player window as the screen shows it.
red_pixels() {
  local x y w h
  x=$(value "$window" "Absolute upper-left X"); y=$(value "$window" "Absolute upper-left Y")
  w=$(value "$window" Width); h=$(value "$window" Height)
  ffmpeg -loglevel error -f x11grab -video_size "${w}x${h}" -i "$DISPLAY+$x,$y" -frames:v 1 \
    -f rawvideo -pix_fmt rgb24 -y "$tmp/shot.rgb" || fail "no picture of the window"
  /usr/bin/python3 - "$tmp/shot.rgb" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
print(sum(1 for i in range(0, len(data) - 2, 3)
          if data[i] > 150 and data[i] - data[i + 1] > 60 and data[i] - data[i + 2] > 60))
PY
}
shown() { [ "$(red_pixels)" -ge 30 ]; }
gone() { [ "$(red_pixels)" -lt 5 ]; }

wait_for 3 shown || fail "no status line after the failure ($(red_pixels) red pixels)"
# 6 s after the failure, and a second of slack for a loaded machine; nothing moves meanwhile.
left_ms=$(( 7000 - ($(date +%s%N) - failed_at) / 1000000 ))
[ "$left_ms" -le 0 ] || sleep "$(awk -v ms="$left_ms" 'BEGIN { print ms / 1000 }')"
gone || fail "the status line is still shown 7 s after the failure ($(red_pixels) red pixels)"
stop_player
echo "$test_name: ok"
