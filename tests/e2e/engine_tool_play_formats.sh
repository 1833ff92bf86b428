#!/usr/bin/env bash
# engine-tool play of sample formats that take more than the usual reading, through the sink:
#   - a WAV whose extensible header declares 24 valid bits in 32-bit samples (440 Hz), and one that
#     declares 20 (550 Hz): the valid bits stand at the top of each sample, which reads as a
#     32-bit integer at the same scale;
#   - a WavPack file of two channels assigned to no speakers (660 Hz), which it keeps in two mono
#     blocks;
#   - an MP3 of 44.1 kHz stereo frames (770 Hz, 1 s), then 22.05 kHz mono frames (880 Hz, 2 s).
# Each tone must come in its turn, at its level (RMS 0.354: a sine at half scale, mono on both
# channels), as long as the file holds it, without a gap inside; the MP3's second part plays on
# without the silence a new decoder in its middle would leave.
#
# Runs under a PulseAudio of its own (scripts/with-services.sh), so that nothing else playing to
# the shared test sink gets into the recording.
set -euo pipefail
source "$(dirname "$0")/lib/recorded_play.sh" "$@"

# set_valid_bits FILE BITS: the wValidBitsPerSample of an extensible WAV header sox wrote (the
# fmt chunk right after the RIFF header, so the field lies at byte 38).
set_valid_bits() {
  [ "$(od -An -tx1 -j20 -N2 "$1" | tr -d ' ')" = feff ] || fail "$1: no extensible header where expected"
  printf "\\x$(printf %02x "$2")\\x00" | dd of="$1" bs=1 seek=38 conv=notrunc status=none
}
sox -n -r 44100 -e signed -b 32 -c 2 "$tmp/valid24.wav" synth 1 sine 440 vol 0.5
set_valid_bits "$tmp/valid24.wav" 24
sox -n -r 48000 -e signed -b 32 -c 2 "$tmp/valid20.wav" synth 1 sine 550 vol 0.5
set_valid_bits "$tmp/valid20.wav" 20
sox -n -r 44100 -b 16 -c 2 "$tmp/unassigned.wav" synth 1 sine 660 vol 0.5
wavpack -q -y --channel-order=... "$tmp/unassigned.wav" -o "$tmp/unassigned.wv"
sox -n -r 44100 -b 16 -c 2 "$tmp/first.wav" synth 1 sine 770 vol 0.5
sox -n -r 22050 -b 16 -c 1 "$tmp/second.wav" synth 2 sine 880 vol 0.5
lame --quiet "$tmp/first.wav" "$tmp/first.mp3"
lame --quiet "$tmp/second.wav" "$tmp/second.mp3"
cat "$tmp/first.mp3" "$tmp/second.mp3" >"$tmp/rates.mp3"

take() {
  start_recording "$tmp/rec.raw" || fail "no recording"
  local status=0
  NO_COLOR=1 timeout 60 "$tool" play "$tmp/valid24.wav" "$tmp/valid20.wav" "$tmp/unassigned.wv" "$tmp/rates.mp3" \
    >"$tmp/play.log" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "play exited with $status"
  stop_recording_after 300 "$tmp/rec.raw" || fail "the recording stopped growing"
  # Per expected tone (in 20 ms windows of the left channel, see tone_windows): where it starts and
  # ends, how many windows between hold something else, and its mean RMS. A window that holds the
  # end of one tone and the start of the next reads as anything: a tone counts in runs of three
  # windows or more.
  report=$(/usr/bin/python3 -B - "$tmp/rec.raw" "$own_services_root/tests/e2e/lib" <<'EOF'
import sys
sys.path.insert(0, sys.argv[2])
from monitor_recording import left_channel, tone_windows
windows = tone_windows(left_channel(sys.argv[1]))
runs = []  # [tone, first window, windows]
for i, (tone, rms) in enumerate(windows):
    if runs and runs[-1][0] == tone:
        runs[-1][2] += 1
    else:
        runs.append([tone, i, 1])
for tone in (440, 550, 660, 770, 880):
    held = [r for r in runs if r[0] == tone and r[2] >= 3]
    if not held:
        print(tone, "missing")
        continue
    first, end = held[0][1], held[-1][1] + held[-1][2]
    others = sum(1 for w in windows[first:end] if w[0] != tone)
    inside = [windows[i][1] for r in held for i in range(r[1], r[1] + r[2])]
    print(tone, "from_ms %d to_ms %d others %d rms %.3f" % (first * 20, end * 20, others, sum(inside) / len(inside)))
EOF
)
}

# Prints the first problem of the take, nothing for a good one.
verdict() {
  awk '
    BEGIN { want[440] = 1000; want[550] = 1000; want[660] = 1000; want[770] = 1000; want[880] = 2000 }
    $2 == "missing" { printf "no %d Hz tone\n", $1; exit }
    {
      length_ms = $5 - $3
      if (length_ms < want[$1] - 80 || length_ms > want[$1] + 80) { printf "%d Hz lasted %d ms\n", $1, length_ms; exit }
      if ($7 > 0) { printf "%d Hz had %d other windows inside\n", $1, $7; exit }
      if ($9 < 0.32 || $9 > 0.39) { printf "%d Hz at RMS %s\n", $1, $9; exit }
      if ($3 < previous) { printf "%d Hz came before the tone ahead of it\n", $1; exit }
      previous = $3
    }' <<<"$report"
}

takes_until_clean 3
echo "engine_tool_play_formats: ok"
