#!/usr/bin/env bash
# The playlist window under a real X server and window manager: started with a 1000-line M3U, the
# player opens its playlist on L as a second window 8 points right of its own right edge, transient
# for the player and without a taskbar entry; its rows are numbered from "1." and the list scrolls to
# the 1000th; moving the player moves the playlist by the same distance; a drag from its bottom-right
# corner makes it larger; closing the playlist through
# the window manager leaves the player running and saves "show_playlist": false.
#
# The rows are read back from the screen (ffmpeg's X11 grab): the ink of a row's number, right-aligned
# where the list's widest number ends (30 points, further right only for numbers wider than 24 points),
# is as wide as its digits, so the top row shows a one-digit number and, scrolled to the
# end, the last row a four-digit one that is wider than the three-digit row above it: row 1000.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
settings="${XDG_CONFIG_HOME:?}/orrisong-skiffdeck/settings.json"
rm -f "$settings"

# One quiet second of sound, linked under 1000 names, listed by a playlist.
mkdir "$tmp/tracks"
sox -n -r 48000 -b 16 -c 2 "$tmp/tracks/t.wav" trim 0 1
/usr/bin/python3 - "$tmp" <<'EOF'
import os, sys
tmp = sys.argv[1]
with open(os.path.join(tmp, "list.m3u"), "w") as playlist:
    for i in range(1, 1001):
        os.link(os.path.join(tmp, "tracks", "t.wav"), os.path.join(tmp, "tracks", "track%04d.wav" % i))
        playlist.write("tracks/track%04d.wav\n" % i)
EOF
rm "$tmp/tracks/t.wav"
[ "$(wc -l <"$tmp/list.m3u")" -eq 1000 ] || fail "the playlist does not have 1000 lines"

show_player "$tmp/list.m3u"

# Room on the screen for both windows.
xdotool windowmove --sync "$window" 40 60
at() { [ "$(value "$1" "Absolute upper-left X")" = "$2" ] && [ "$(value "$1" "Absolute upper-left Y")" = "$3" ]; }
wait_for 5 at "$window" 40 60 || fail "the player did not move to (40, 60)"
player_width=$(value "$window" Width)

# L opens the playlist beside the player.
key l
wait_for 10 find_playlist || fail "no playlist window after L"
x0=$((40 + player_width + 8))
wait_for 5 at "$playlist" "$x0" 60 ||
  fail "the playlist is at $(value "$playlist" "Absolute upper-left X"),$(value "$playlist" "Absolute upper-left Y"), not $x0,60"
props=$(xprop -id "$playlist" WM_TRANSIENT_FOR _NET_WM_STATE _NET_WM_WINDOW_TYPE)
grep -q "WM_TRANSIENT_FOR(WINDOW): window id # $(printf '0x%x' "$window")" <<<"$props" || fail "owner: $props"
grep -q "_NET_WM_STATE_SKIP_TASKBAR" <<<"$props" || fail "taskbar: $props"
grep -q "_NET_WM_WINDOW_TYPE_UTILITY" <<<"$props" || fail "type: $props"
grep -Eq '"show_playlist": *true' "$settings" || fail "show_playlist not saved as shown"

# The rows, read back from the screen: the number column's ink, left and right edge, per row.
width=$(value "$playlist" Width)
height=$(value "$playlist" Height)
# Prints "row first_x last_x first_x_past_the_bar" for every row of the list area with ink in its number
# column (the current row's accent bar lies in its first 3 points).
number_ink() {
  local x y
  x=$(value "$playlist" "Absolute upper-left X")
  y=$(value "$playlist" "Absolute upper-left Y")
  ffmpeg -loglevel error -f x11grab -video_size "${width}x${height}" -i "$DISPLAY+$x,$y" -frames:v 1 \
    -f rawvideo -pix_fmt gray -y "$tmp/shot.gray" || return 1
  /usr/bin/python3 - "$tmp/shot.gray" "$width" "$height" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
w, h = int(sys.argv[2]), int(sys.argv[3])
top, bottom = 26, h - 34  # under the title panel, above the toolbar
for row in range((bottom - top) // 30):
    xs = sorted({x for y in range(top + row * 30 + 6, top + row * 30 + 24) for x in range(0, 64)
                 if data[y * w + x] > 0x48})
    past_bar = [x for x in xs if x >= 4]
    if not past_bar:
        continue
    # The number is the first run of ink past the bar: the title starts 8 points after it.
    end = past_bar[0]
    for x in past_bar[1:]:
        if x - end > 4:
            break
        end = x
    print(row, xs[0], end, past_bar[0])
EOF
}
rows_ready() { number_ink >"$tmp/ink" && [ "$(wc -l <"$tmp/ink")" -ge 10 ]; }
wait_for 20 rows_ready || fail "no numbered rows: $(cat "$tmp/ink")"
read -r row _ last first < <(head -n1 "$tmp/ink")
[ "$row" -eq 0 ] && [ $((last - first)) -le 12 ] || fail "the first row's number is not one digit: $(cat "$tmp/ink")"
read -r row _ last10 first10 < <(sed -n 10p "$tmp/ink")
[ $((last10 - first10)) -gt $((last - first + 3)) ] || fail "row 10 is not wider than row 1: $(cat "$tmp/ink")"

# Scrolled to the end: the last row holds a four-digit number, wider than the three-digit one above.
# A wheel click scrolls the list by at least one 30-point row, so 1000 clicks reach its end from
# anywhere: they are sent at once, and the screen is then read until the player has taken them all.
# (Bursts of 100 clicks, each followed by a read, took seconds a round on a loaded machine and
# stopped some hundred rows short of the end when the time was up.)
xdotool mousemove --window "$playlist" $((width / 2)) $((height / 2))
xdotool click --repeat 1000 --delay 1 5
scrolled() {
  number_ink >"$tmp/ink" || return 1
  local rows last_row
  rows=$(( (height - 60) / 30 ))
  last_row=$(tail -n1 "$tmp/ink" | awk '{print $1}')
  [ "$last_row" = $((rows - 1)) ] || return 1
  read -r _ a b _ < <(tail -n1 "$tmp/ink")
  read -r _ c d _ < <(tail -n2 "$tmp/ink" | head -n1)
  [ $((b - a)) -gt $((d - c + 1)) ]
}
wait_for 60 scrolled || fail "the list does not end with row 1000: $(cat "$tmp/ink")"

# Moving the player moves the playlist by the same distance.
xdotool windowmove "$window" 90 90
wait_for 5 at "$playlist" $((x0 + 50)) 90 ||
  fail "the playlist did not follow: $(value "$playlist" "Absolute upper-left X"),$(value "$playlist" "Absolute upper-left Y")"

# A drag from the playlist's bottom-right corner (it has no frame of the window manager's) resizes it:
# wider and taller, where it is, and the player stays as it was.
pw=$(value "$playlist" Width); ph=$(value "$playlist" Height)
drag_corner "$playlist" 60 80 || fail "a drag from the playlist's corner did not resize it"
grew() { [ "$(value "$playlist" Width)" -gt "$pw" ] && [ "$(value "$playlist" Height)" -gt "$ph" ]; }
wait_for 10 grew || fail "the playlist did not grow from $pw x $ph: $(value "$playlist" Width) x $(value "$playlist" Height)"
at "$playlist" $((x0 + 50)) 90 || fail "the resized playlist moved"
[ "$(value "$window" Width)" = "$player_width" ] || fail "the player's width changed"

# Closed through the window manager: hidden and saved, the player runs on.
key alt+F4 "$playlist"
gone() { ! xwininfo -id "$playlist" >/dev/null 2>&1 || ! xwininfo -id "$playlist" | grep -q IsViewable; }
wait_for 10 gone || fail "the playlist window stayed"
wait_for 10 grep -Eq '"show_playlist": *false' "$settings" || fail "show_playlist not saved as hidden"
kill -0 "$pid" 2>/dev/null || fail "the player ended with its playlist"

key alt+F4
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "closing the player ended with status $status"
echo "playlist_window: ok"
