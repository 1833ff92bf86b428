#!/usr/bin/env bash
# The status line goes by itself: a track that cannot be played shows "Cannot play: ..." in red under
# its title, and 6 s later the line has left the window although nothing touched it (no pointer
# over it, no key). The line is read back from the screen.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"

printf 'not a sound\n%.0s' {1..400} >"$tmp/broken.mp3"
xdotool mousemove 0 0  # away from where the window opens: no input reaches it

show_player "$tmp/broken.mp3"
wait_for 20 grep -q "track failed" "$tmp/out.log" || fail "the track did not fail"
failed_at=$(date +%s%N)

shown() { [ "$(status_red_pixels)" -ge 30 ]; }
gone() { [ "$(status_red_pixels)" -lt 5 ]; }

wait_for 3 shown || fail "no status line after the failure ($(status_red_pixels) red pixels)"
# 6 s after the failure, and a second of slack for a loaded machine; nothing moves meanwhile.
left_ms=$(( 7000 - ($(date +%s%N) - failed_at) / 1000000 ))
[ "$left_ms" -le 0 ] || sleep "$(awk -v ms="$left_ms" 'BEGIN { print ms / 1000 }')"
gone || fail "the status line is still shown 7 s after the failure ($(status_red_pixels) red pixels)"
stop_player
echo "$test_name: ok"
