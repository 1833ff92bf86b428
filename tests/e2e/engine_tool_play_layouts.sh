#!/usr/bin/env bash
# engine-tool play to sinks of other channel layouts: every channel of a surround file must reach
# the sink's speaker of its name, whatever order the sink keeps its channels in. Each file channel
# carries a tone of its own; the sink's monitor is recorded in the sink's own layout and each sink
# channel must hold the tone of its speaker at the level the channel mixer gives it.
#
# Runs under a PulseAudio of its own (scripts/with-services.sh), so that nothing else playing to
# the shared test sink gets into the recording, and the sinks it adds go with it.
set -euo pipefail
source "$(dirname "$0")/lib/recorded_play.sh" "$@"
lib="$(cd "$(dirname "$0")" && pwd)/lib"

# One tone per file channel, in the channel order of the 7.1 mask: front left, front right, centre,
# LFE, rear left, rear right, side left, side right. The 5.1 file is the first six.
tones=(300 500 700 60 900 1100 1300 1500)
sox -n -r 48000 -b 16 -c 8 "$tmp/s71.flac" synth 1.5 sine 300 sine 500 sine 700 sine 60 sine 900 sine 1100 \
  sine 1300 sine 1500 vol 0.25
sox -n -r 48000 -b 16 -c 6 "$tmp/s51.flac" synth 1.5 sine 300 sine 500 sine 700 sine 60 sine 900 sine 1100 vol 0.25

# name | sink channel map | file | per sink channel, the tones (Hz) it must hold and at what amplitude
# (several joined by +); any other tone there is a fault. The quad sink gets 5.1 with the centre
# folded onto the fronts at -3 dB and the mix scaled so that no channel passes unity (each source
# channel at 1 / 1.7071); the LFE has no speaker there. The 7.1 sink keeps its channels in the order
# ALSA devices use, so the server must reorder them by name.
cases=(
  "quad|front-left,front-right,rear-left,rear-right|s51|300:0.146+700:0.104 500:0.146+700:0.104 900:0.146 1100:0.146"
  "five|front-left,front-right,front-center,rear-left,rear-right|s51|300:0.25 500:0.25 700:0.25 900:0.25 1100:0.25"
  "7.1|front-left,front-right,rear-left,rear-right,front-center,lfe,side-left,side-right|s71|300:0.25 500:0.25 900:0.25 1100:0.25 700:0.25 60:0.25 1300:0.25 1500:0.25"
)

# take MAP FILE: plays FILE to a sink of MAP, recording its monitor; the levels go to $tmp/levels.
sink_module=
take() {
  local map=$1 file=$2 channels
  channels=$(tr ',' '\n' <<<"$map" | wc -l)
  [ -z "$sink_module" ] || pactl unload-module "$sink_module"
  sink_module=$(pactl load-module module-null-sink sink_name=layout rate=48000 format=float32le channels="$channels" \
    channel_map="$map" norewinds=1)
  pactl set-default-sink layout
  rm -f "$tmp/rec.raw"
  parecord --device=layout.monitor --raw --format=float32le --rate=48000 --channels="$channels" \
    --channel-map="$map" --latency-msec=20 "$tmp/rec.raw" &
  recorder=$!
  recording() { pactl list short source-outputs | grep -q .; }
  wait_for 30 recording || fail "parecord did not start"
  local status=0
  NO_COLOR=1 timeout 60 "$tool" play "$tmp/$file.flac" >"$tmp/play.log" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "play exited with $status"
  stop_recording
  /usr/bin/python3 - "$lib" "$tmp/rec.raw" "$channels" "${tones[*]}" >"$tmp/levels" <<'EOF'
import sys
sys.path.insert(0, sys.argv[1])
from monitor_recording import tone_amplitudes
tones = [int(t) for t in sys.argv[4].split()]
levels = tone_amplitudes(sys.argv[2], int(sys.argv[3]), 48000, tones)
if levels is None:
    print("silent")
else:
    for channel in levels:
        print(" ".join("%d:%.3f" % (t, a) for t, a in zip(tones, channel)))
EOF
}

# Prints what is wrong with the take: a sink channel without one of its tones at its level (within
# 10 %), or with another tone louder than 1 % of full scale.
verdict() {
  local expected=$1
  [ "$(cat "$tmp/levels")" != silent ] || { echo "the recording is silent"; return; }
  awk -v expected="$expected" '
    { got[NR] = $0 }
    END {
      n = split(expected, want, " ")
      for (c = 1; c <= n; c++) {
        delete level
        m = split(want[c], parts, "+")
        for (j = 1; j <= m; j++) { split(parts[j], w, ":"); level[w[1]] = w[2] }
        k = split(got[c], tones, " ")
        for (i = 1; i <= k; i++) {
          split(tones[i], t, ":")
          if (t[1] in level) {
            if (t[2] < level[t[1]] * 0.9 || t[2] > level[t[1]] * 1.1) {
              printf "sink channel %d: %s Hz at %s, not %s\n", c - 1, t[1], t[2], level[t[1]]; exit
            }
          } else if (t[2] > 0.01) {
            printf "sink channel %d holds %s Hz at %s\n", c - 1, t[1], t[2]; exit
          }
        }
      }
    }' "$tmp/levels"
}

for row in "${cases[@]}"; do
  IFS='|' read -r name map file expected <<<"$row"
  # A take during which the server reported an underrun may have a gap, and is taken again.
  for attempt in 1 2 3; do
    take "$map" "$file"
    problem=$(verdict "$expected")
    [ -n "$problem" ] || break
    grep -q 'audio xrun' "$tmp/play.log" || fail "$name sink: $problem; levels: $(cat "$tmp/levels")"
  done
  [ -z "$problem" ] || fail "$name sink: every take had an underrun; the last: $problem"
done
echo "engine_tool_play_layouts: ok"
