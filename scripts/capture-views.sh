#!/usr/bin/env bash
# Captures of the player's windows for a person to look at, under the headless services:
#   scripts/with-services.sh scripts/capture-views.sh BUILD_DIR OUT_DIR
# writes into OUT_DIR:
#   scripts.png         the player and its playlist with titles in Arabic, Hebrew and Thai, a title
#                       with emoji, and file names with underscores
#   playlist-10000.png  the playlist of a 10,000-entry list scrolled to its end, its last-but-one
#                       entry playing
#   languages.png       the player window with the settings view's language list open, and
#   languages-scrolled.png  the same list scrolled to its end with the wheel
#   player.png          the player's own capture of its window (SKIFFDECK_CAPTURE_DIR) in the first run
# Each run starts the player with a settings file of its own and ends it.
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(mkdir -p "$2" && cd "$2" && pwd)
player="$build/src/orrisong-skiffdeck"
tmp=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
export NO_COLOR=1
settings="${XDG_CONFIG_HOME:?}/orrisong-skiffdeck/settings.json"
mkdir -p "$(dirname "$settings")"

wait_for() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}
window=
find_window() { window=$(xdotool search --name '^Orrisong Skiffdeck$' 2>/dev/null | head -n1); [ -n "$window" ]; }
playlist=
find_playlist() { playlist=$(xdotool search --name '^Playlist .+ Orrisong Skiffdeck$' 2>/dev/null | head -n1); [ -n "$playlist" ]; }
# The screen's area from (x, y) of w × h as a PNG.
grab() { ffmpeg -loglevel error -nostdin -f x11grab -video_size "$3x$4" -i "$DISPLAY+$1,$2" -frames:v 1 -y "$5"; }
start() {
  NO_COLOR=1 "$player" "$@" >"$tmp/out.log" 2>&1 &
  pid=$!
  wait_for 60 grep -q "window ready" "$tmp/out.log" || { cat "$tmp/out.log" >&2; exit 1; }
  wait_for 10 find_window
  xdotool windowmove --sync "$window" 20 20
}
stop() { kill "$pid"; wait "$pid" 2>/dev/null || true; pid=; }

# 1. Titles in several scripts.
sox -n -r 44100 -b 16 -c 2 "$tmp/tone.wav" synth 60 sine 440 vol 0.05
titled() { ffmpeg -v error -nostdin -y -i "$tmp/tone.wav" -metadata "title=$2" -metadata "artist=$3" -c:a aac -b:a 64k "$tmp/$1.m4a"; }
titled arabic "مرحبا بالعالم - أغنية الحب" "فيروز"
titled hebrew "שלום עולם (גרסה 2)" "עידן רייכל"
titled thai "สวัสดีครับ เพลงไทย" "เบิร์ด ธงไชย"
titled emoji "Love ❤️ 👍🏽 Song 😀" "Marta Ilić"
mkdir -p "$tmp/Album"
cp "$tmp/tone.wav" "$tmp/Album/02_flac_400.wav"
cp "$tmp/tone.wav" "$tmp/Album/tone4 40_6 0s.wav"
printf '{"check_updates": false, "show_playlist": true}\n' >"$settings"
SKIFFDECK_CAPTURE_DIR="$out" SKIFFDECK_CAPTURE_AFTER_MS=4000 \
  start "$tmp/arabic.m4a" "$tmp/hebrew.m4a" "$tmp/thai.m4a" "$tmp/emoji.m4a" "$tmp/Album/02_flac_400.wav" \
  "$tmp/Album/tone4 40_6 0s.wav"
wait_for 10 find_playlist
wait_for 30 grep -q "capture written" "$tmp/out.log"
grab 0 0 900 480 "$out/scripts.png"
stop

# 2. A 10,000-entry list, scrolled to its end.
/usr/bin/python3 - "$tmp" <<'EOF'
import os, sys
tmp = sys.argv[1]
os.makedirs(os.path.join(tmp, "many"), exist_ok=True)
with open(os.path.join(tmp, "many.m3u"), "w") as playlist:
    for i in range(1, 10001):
        name = "%05d_flac_400.wav" % i if i % 2 else "tone %d 40_6 0s.wav" % i
        os.link(os.path.join(tmp, "tone.wav"), os.path.join(tmp, "many", name))
        playlist.write("many/" + name + "\n")
EOF
start "$tmp/many.m3u"
wait_for 10 find_playlist
sleep 8  # the list is read and its entries come in
eval "$(xdotool getwindowgeometry --shell "$playlist")"
xdotool mousemove --window "$playlist" $((WIDTH / 2)) $((HEIGHT / 2))
for _ in $(seq 1 30); do xdotool click --repeat 400 --delay 1 5; done
# The last-but-one row becomes the current entry: a double click plays it.
xdotool mousemove --window "$playlist" $((WIDTH / 2)) $((HEIGHT - 34 - 45)) click --repeat 2 --delay 60 1
sleep 2
eval "$(xdotool getwindowgeometry --shell "$playlist")"
grab "$X" "$Y" "$WIDTH" "$HEIGHT" "$out/playlist-10000.png"
stop

# 3. The language list of the settings view, open.
printf '{"check_updates": false, "show_playlist": false}\n' >"$settings"
start
sleep 1
xdotool mousemove --window "$window" 329 13 click 1
sleep 0.5
xdotool mousemove --window "$window" 280 43 click 1
sleep 0.8
eval "$(xdotool getwindowgeometry --shell "$window")"
grab "$X" "$Y" "$WIDTH" "$((HEIGHT + 140))" "$out/languages.png"
# The wheel over the list scrolls it to its last entries.
xdotool mousemove --window "$window" 260 100 click --repeat 5 --delay 80 5
sleep 0.8
grab "$X" "$Y" "$WIDTH" "$((HEIGHT + 140))" "$out/languages-scrolled.png"
stop
echo "captures in $out"
