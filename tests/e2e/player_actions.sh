#!/usr/bin/env bash
# The player's keyboard shortcuts and screenshot under a real X server, window manager and sound
# server: started with three tones (440 and 660 Hz for 8 s, 880 Hz for 30 s so that a slow machine
# cannot reach its end before Space) and the capture armed at 500 ms, it writes player.png (the
# window's size, not one flat colour) and logs "capture written"; N, N, P play 660, 880, 660 in that
# order (heard on the null sink's monitor); Right skips 5 s of the track, which ends early; Space
# pauses (silence follows) and plays on; T pins the window above the others (_NET_WM_STATE_ABOVE)
# and saves always_on_top; Down twice lowers the volume, saved at exit.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"
pactl info >/dev/null 2>&1 || fail "no sound server"
settings="${XDG_CONFIG_HOME:?}/orrisong-skiffdeck/settings.json"
rm -f "$settings"

sox -n -r 48000 -b 16 -c 2 "$tmp/t1.wav" synth 8 sine 440 vol 0.5
sox -n -r 48000 -b 16 -c 2 "$tmp/t2.wav" synth 8 sine 660 vol 0.5
sox -n -r 48000 -b 16 -c 2 "$tmp/t3.wav" synth 30 sine 880 vol 0.5

start_recording "$tmp/rec.raw" || fail "no recording"
SKIFFDECK_CAPTURE_DIR="$tmp/capture" SKIFFDECK_CAPTURE_AFTER_MS=500 SPDLOG_LEVEL="info,orrisong_skiffdeck::app=debug,orrisong_skiffdeck::audio::decoder=debug" \
  "$player" "$tmp/t1.wav" "$tmp/t2.wav" "$tmp/t3.wav" >"$tmp/out.log" 2>&1 &
pid=$!
wait_for 30 find_window || fail "no window"

# 1. The screenshot: the window's size, and more than one colour.
wait_for 30 grep -q 'capture written' "$tmp/out.log" || fail "no \"capture written\""
png="$tmp/capture/player.png"
/usr/bin/python3 - "$png" <<'PY' || fail "player.png is not a picture of the window"
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
w, h = struct.unpack('>II', data[16:24])
assert (w, h) == (420, 154), (w, h)
pos, idat = 8, b''
while pos < len(data):
    length, kind = struct.unpack('>I4s', data[pos:pos + 8])
    if kind == b'IDAT': idat += data[pos + 8:pos + 8 + length]
    pos += 12 + length
raw = zlib.decompress(idat)
stride = w * 4 + 1
pixels = set(raw[r * stride + 1 + c * 4:r * stride + 5 + c * 4] for r in range(h) for c in range(0, w, 7))
assert len(pixels) > 1, 'blank'
PY

# 2. Keys: next, next, previous (within its first 3 s), then a 5 s skip on that track, which
#    then ends early and the third track follows.
heard() {
  local f
  f=$(tones | awk '$1 != 0 && $2 >= 200 { if ($1 != last) printf "%s ", $1; last = $1 }')
  [ "$f" = "$1" ]
}
wait_for 30 heard "440 " || fail "the first track is not heard: $(tones | tr '\n' ';')"
key n
wait_for 30 heard "440 660 " || fail "N did not play the next track: $(tones | tr '\n' ';')"
key n
wait_for 30 heard "440 660 880 " || fail "N did not play the third track: $(tones | tr '\n' ';')"
# P goes back only within the first 3 s of a track; past them it restarts the track. Hearing the
# third track and pressing P in time takes seconds on a loaded machine, so the track is paused and
# taken back to its start first (Shift+Left, 30 s back), and P, pressed once the decoder has logged
# that seek, plays the second track again.
key space
paused() { local last; last=$(tones | tail -n1); [ "${last%% *}" = 0 ] && [ "${last##* }" -ge 1000 ]; }
wait_for 10 paused || fail "Space did not pause: $(tones | tr '\n' ';')"
key shift+Left
at_start() { grep -q 'seeked position_ms=0 paused=true' "$tmp/out.log"; }
wait_for 30 at_start || fail "Shift+Left did not take the paused track to its start: $(grep seeked "$tmp/out.log")"
key p
wait_for 30 heard "440 660 880 660 " || fail "P did not go back: $(tones | tr '\n' ';')"
key Right
wait_for 30 heard "440 660 880 660 880 " || fail "the track did not end after Right: $(tones | tr '\n' ';')"
# The second 660 lasted about 3 s of its 8: the 5 s skip took effect.
second=$(tones | awk '$1 == 880 { seen = 1 } seen && $1 == 660 { sum += $2 } END { print sum + 0 }')
[ "$second" -lt 6000 ] || fail "Right did not skip: $(tones | tr '\n' ';')"

# 3. Space pauses: silence from then on.
key space
wait_for 10 paused || fail "Space did not pause: $(tones | tr '\n' ';')"
stop_recording
echo "player_actions: tones heard (frequency, ms): $(tones | tr '\n' ';')"
# Space again: the paused track plays on.
start_recording "$tmp/rec.raw" || fail "no recording"
key space
wait_for 30 heard "880 " || fail "Space did not play on: $(tones | tr '\n' ';')"
stop_recording

# 4. T pins the window above the others, saved at once.
key t
above() { xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE; }
wait_for 10 above || fail "T did not pin the window: $(xprop -id "$window" _NET_WM_STATE)"
wait_for 10 grep -q '"always_on_top": *true' "$settings" || fail "always_on_top not saved: $(cat "$settings")"

# 5. Down twice: 0.8 - 0.1, written at exit.
key Down
key Down
close_player
volume=$(saved_volume "$settings")
[ "$volume" = "0.7" ] || fail "volume after two Down presses: $volume"
echo "player_actions: ok"
