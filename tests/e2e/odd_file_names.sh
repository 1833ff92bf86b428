#!/usr/bin/env bash
# Names Linux allows that are not UTF-8 or hold a line feed play on every road: the first launch, a
# second launch's hand-off to the running player, a folder, a playlist (with the names' own bytes,
# and as file URLs) and a drop on the window. The files are three tones (440, 660 and 880 Hz,
# 1 s each) named "caf\xE9.wav" (Latin-1, not UTF-8), "two\nlines.wav" and "\xFF.wav"; what the
# sink plays shows which ones were opened. The second launch ends at once, without a window of its
# own. The player's capture shows the title with the replacement character where the byte was.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
drop="$build/tests/xdnd_drop"
pactl info >/dev/null 2>&1 || fail "no sound server"

odd="$tmp/odd"
mkdir "$odd"
latin=$'caf\xe9.wav'
newline=$'two\nlines.wav'
ff=$'\xff.wav'
sox -n -r 48000 -b 16 -c 2 "$odd/$latin" synth 1 sine 440 vol 0.5
sox -n -r 48000 -b 16 -c 2 "$odd/$newline" synth 1 sine 660 vol 0.5
sox -n -r 48000 -b 16 -c 2 "$odd/$ff" synth 1 sine 880 vol 0.5
# The playlists: the names' bytes as they are, relative and absolute, and file URLs.
printf '%s\n' "$latin" "$odd/$ff" >"$odd/bytes.m3u"
printf 'file://%s/caf%%E9.wav\nfile://%s/two%%0Alines.wav\n' "$odd" "$odd" >"$tmp/urls.m3u"

# The tones heard for 200 ms or more since the recording began, in order: "440 660 ".
sequence() { tones | awk '$1 != 0 && $2 >= 200 { if ($1 != last) printf "%s ", $1; last = $1 }'; }
heard() { [ "$(sequence)" = "$1" ]; }
# The last tone has ended: the recording closes with 300 ms of silence or more.
quiet() { tones | tail -n1 | awk '$1 == 0 && $2 >= 300 { ok = 1 } END { exit !ok }'; }

# One road: records while COMMAND runs and until the tones EXPECTED have played.
road() {
  local name=$1 expected=$2; shift 2
  start_recording "$tmp/rec.raw" || fail "no recording"
  "$@"
  wait_for 30 heard "$expected" || fail "$name: heard in place of $expected: $(sequence)"
  wait_for 10 quiet || fail "$name: the sound goes on after $expected: $(sequence)"
  [ "$(sequence)" = "$expected" ] || fail "$name: heard in place of $expected: $(sequence)"
  stop_recording
  echo "odd_file_names: $name: $(sequence)"
}

# The first launch becomes the player and plays its files.
first_launch() {
  SPDLOG_LEVEL="info,orrisong_skiffdeck::ipc=debug" "$player" "$odd/$latin" "$odd/$newline" >"$tmp/player.log" 2>&1 &
  pid=$!
}
road "first launch" "440 660 " first_launch
wait_for 30 grep -q "window ready" "$tmp/player.log" || fail "no window"
! grep -q "single-instance check failed" "$tmp/player.log" || fail "the first launch did not claim the socket"

# Later launches hand their files to it and end.
road "hand-off" "880 660 440 " hands_over second "$odd/$ff" "$odd/$newline" "$odd/$latin"
road "folder" "440 660 880 " hands_over folder "$odd"
road "playlist" "440 880 " hands_over playlist "$odd/bytes.m3u"
road "file URLs" "440 660 " hands_over urls "$tmp/urls.m3u"
grep -q "ipc: files received mode=Play paths=3" "$tmp/player.log" || fail "the player did not receive three paths"

# A drop on the window.
wait_for 10 find_window || fail "no player window"
drop_them() { "$drop" "$window" "$odd/$newline" "$odd/$ff" >"$tmp/drop.log" 2>&1 || fail "the drop was not taken"; }
road "drop" "660 880 " drop_them

# Shown: a fresh player captures its window while "\xFF.wav" plays. Its title is the replacement
# character alone, a glyph some 10 points wide where the title starts (x 95, y 30 to 46 of the
# compact window), not "Unknown track", which reaches some 80 points further.
stop_player
sox -n -r 48000 -b 16 -c 2 "$tmp/$ff" synth 8 sine 440 vol 0.5
NO_COLOR=1 SKIFFDECK_CAPTURE_DIR="$tmp/capture" SKIFFDECK_CAPTURE_AFTER_MS=2500 "$player" "$tmp/$ff" \
  >"$tmp/capture.log" 2>&1 &
pid=$!
wait_for 60 grep -qs 'capture written' "$tmp/capture.log" || fail "no \"capture written\""
stop_player
ffmpeg -v error -nostdin -y -i "$tmp/capture/player.png" -f rawvideo -pix_fmt rgb24 "$tmp/shot.rgb"
title_ink=$(/usr/bin/python3 - "$tmp/shot.rgb" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
def bright(x, y):
    i = (y * 420 + x) * 3
    return min(data[i:i + 3]) > 190
xs = [x for y in range(30, 46) for x in range(95, 300) if bright(x, y)]
print(f"{min(xs)} {max(xs)}" if xs else "none")
PY
)
read -r left right <<<"$title_ink" || true
[ "$title_ink" != none ] && [ "$left" -lt 110 ] && [ $((right - left)) -lt 20 ] ||
  fail "the title is not the replacement character alone: bright ink at x $title_ink"
echo "odd_file_names: the title's ink spans x $title_ink"
echo "odd_file_names: ok"
