#!/usr/bin/env bash
# Synchronized lyrics in the real window: a 14 s track with its side-car beside it, named in another
# letter case ("song.LRC"), with a byte order mark, CR LF line ends, an offset of +500 ms, a line
# with two times, word timestamps, a bare time tag and lines that are not lyrics. The first line of
# the title block is read back from the screen for the whole track, and the texts it shows follow
# the lines' times: the title, "Chorus" at 6 s, "Verse" at 8 s, "Chorus" again at 10 s (the same
# picture as at 6 s) and the title again at 12 s (the bare tag blanks the lyrics), until the end.
#
# Runs under an X server, window manager and PulseAudio of its own (scripts/with-services.sh).
set -euo pipefail
source "$(dirname "$0")/lib/player.sh" "$@"

sox -n -r 44100 -b 16 -c 2 "$tmp/song.flac" synth 14 sine 440 vol 0.3
printf '\xEF\xBB\xBF[ar:Someone]\r\n[offset:+500]\r\nWords without a time\r\n[00:06.50][00:10.50]Chorus\r\n' \
  >"$tmp/song.LRC"
printf '[00:08.50]<00:08.50>Ver<00:08.90>se\r\n[00:12.50]\r\n' >>"$tmp/song.LRC"
mkdir -p "$XDG_CONFIG_HOME/orrisong-skiffdeck"
echo '{"check_updates": false, "language": "en", "show_spectrum": false}' \
  >"$XDG_CONFIG_HOME/orrisong-skiffdeck/settings.json"
xdotool mousemove 0 0  # no pointer over the title

show_player "$tmp/song.flac"
eval "$(xdotool getwindowgeometry --shell "$window")"
# A strip 16 points high across the top of the large time readout and the first line of the title
# block (compact mode), 50 times a second, as raw RGB frames 327 points wide.
ffmpeg -loglevel error -nostdin -f x11grab -draw_mouse 0 -framerate 50 -video_size 327x16 -t 16 \
  -i "$DISPLAY+$((X + 8)),$((Y + 29))" -f rawvideo -pix_fmt rgb24 "$tmp/strip.rgb" ||
  fail "the title line could not be recorded"
stop_player

# The lines are on whole seconds of the track: each change of the title line comes in the frame
# drawn just after its time, with the readout's new second, so a change of the readout goes with
# it (within a frame either way). The runs of one title picture, "picture frames readout_moved":
# a line whose characters the font atlas lacks is drawn once by a stand-in face while they are
# baked, and a picture shown for less than 100 ms counts as the start of the one that follows it.
/usr/bin/python3 - "$tmp/strip.rgb" >"$tmp/runs.log" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
row, height, clock_width = 327 * 3, 16, 80 * 3
size = row * height
frames = [data[i:i + size] for i in range(0, len(data) - size + 1, size)]
clock = [b"".join(f[r * row:r * row + clock_width] for r in range(height)) for f in frames]
title = [b"".join(f[r * row + 87 * 3:(r + 1) * row] for r in range(height)) for f in frames]
clock_moves = {i for i in range(1, len(frames)) if clock[i] != clock[i - 1]}
starts = [0] + [i for i in range(1, len(frames)) if title[i] != title[i - 1]]
ends = starts[1:] + [len(frames)]
pending = None
for start, end in zip(starts, ends):
    if end - start < 5 and end != len(frames):
        pending = start if pending is None else pending
        continue
    first = start if pending is None else pending
    moved = any(first + d in clock_moves for d in (-1, 0, 1))
    print(hash(title[start]), end - first, "moved" if moved else "still")
    pending = None
PY
/usr/bin/python3 - "$tmp/runs.log" <<'PY' || fail "the lyric lines did not follow the track: $(tr '\n' ';' <"$tmp/runs.log")"
import sys
runs = [line.split() for line in open(sys.argv[1])]
# Before the first line, Chorus, Verse, Chorus, the title after the bare tag (and once stopped).
if len(runs) != 5:
    sys.exit(f"{len(runs)} pictures, not 5")
title, chorus, verse, chorus_again, title_again = (r[0] for r in runs)
if title != title_again or chorus != chorus_again or len({title, chorus, verse}) != 3:
    sys.exit("the pictures are not title, Chorus, Verse, Chorus, title")
for name, (_, frames, readout) in zip(("Chorus", "Verse", "Chorus again", "the title"), runs[1:]):
    if readout != "moved":
        sys.exit(f"{name} came between two seconds of the track")
for name, (_, frames, _) in zip(("Chorus", "Verse", "Chorus again"), runs[1:4]):
    if abs(int(frames) * 20 - 2000) > 400:
        sys.exit(f"{name} was shown for {int(frames) * 20} ms, not 2000")
PY
echo "$test_name: ok"
