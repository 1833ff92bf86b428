#!/usr/bin/env bash
# engine-tool play through a real sound server: a 2 s FLAC of a 1 kHz tone played to a null sink is
# recorded from the sink's monitor and must come out whole: the tone's level, its length, and no
# dropout or jump anywhere inside it. The length is held to 20 ms: the last tens of milliseconds
# sit in the server's buffer when the track ends, and the tool must let them play out. A file that
# cannot be opened ends the run with status 1 and the open's text.
#
# Runs under a PulseAudio of its own (scripts/with-services.sh), so that nothing else playing to
# the shared test sink gets into the recording.
set -euo pipefail
source "$(dirname "$0")/lib/recorded_play.sh" "$@"

sox -n -r 44100 -b 16 -c 2 "$tmp/tone.wav" synth 2 sine 1000 vol 0.5
flac -s -f "$tmp/tone.wav" -o "$tmp/tone.flac"

# One take: records the monitor (as the sink mixes it: 48 kHz stereo 32-bit float) while the tool
# plays the tone, then measures the recording into $report.
take() {
  start_recording "$tmp/rec.raw" || fail "no recording"

  local status=0
  NO_COLOR=1 timeout 60 "$tool" play "$tmp/tone.flac" >"$tmp/play.log" 2>&1 || status=$?
  [ "$status" = 0 ] || fail "play exited with $status"
  grep -q 'track ended' "$tmp/play.log" || fail "no end of track logged"

  # Whatever the server still passes to the monitor arrives within a few periods: wait for another
  # 300 ms of recording after the tool has gone.
  stop_recording_after 300 "$tmp/rec.raw" || fail "the recording stopped growing"

  # One scan over the recording (both channels): the tone spans the first to the last sample above
  # 1 % of full scale; inside it, leaving 10 ms at either edge for the resampler's ringing, every
  # 5 ms window must hold the tone's RMS (0.5 / sqrt 2 = 0.354) and no step between neighbouring
  # samples may exceed what a 1 kHz sine of amplitude 0.5 moves in one sample at 48 kHz (0.065).
  sox -t raw -r 48000 -e floating-point -b 32 -c 2 "$tmp/rec.raw" -t dat "$tmp/rec.dat"
  report=$(awk '
    /^;/ { next }
    {
      n++; l[n] = $2; r[n] = $3
      if ((($2 < 0) ? -$2 : $2) > 0.01) { if (!first) first = n; last = n }
    }
    END {
      if (!first) { print "silent"; exit }
      edge = 480; window = 240
      from = first + edge; to = last - edge
      worst_window = 1e9; worst_step = 0; sum_l = 0; sum_r = 0; count = 0
      for (i = from; i + window - 1 <= to; i += window) {
        w = 0
        for (j = i; j < i + window; j++) w += l[j] * l[j]
        w = sqrt(w / window)
        if (w < worst_window) { worst_window = w; worst_at = i }
      }
      for (i = from; i <= to; i++) {
        d = l[i] - l[i - 1]; if (d < 0) d = -d
        if (d > worst_step) { worst_step = d; step_at = i }
        sum_l += l[i] * l[i]; sum_r += r[i] * r[i]; count++
      }
      printf "length_ms %.1f\n", (last - first + 1) / 48.0
      printf "rms_left %.4f\nrms_right %.4f\n", sqrt(sum_l / count), sqrt(sum_r / count)
      printf "worst_window_rms %.4f at_ms %.1f\n", worst_window, (worst_at - first) / 48.0
      printf "worst_step %.4f at_ms %.1f\n", worst_step, (step_at - first) / 48.0
    }' "$tmp/rec.dat")
}
value() { awk -v k="$1" '$1 == k { print $2 }' <<<"$report"; }
within() { awk -v a="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(a >= lo && a <= hi) }'; }
# Prints what is wrong with the take, if anything.
verdict() {
  [ "$report" != silent ] || { echo "the recording is silent"; return; }
  within "$(value length_ms)" 1980 2020 || { echo "tone length $(value length_ms) ms, not 2000 +- 20"; return; }
  within "$(value rms_left)" 0.335 0.372 || { echo "left level $(value rms_left)"; return; }
  within "$(value rms_right)" 0.335 0.372 || { echo "right level $(value rms_right)"; return; }
  within "$(value worst_window_rms)" 0.30 1 || { echo "a dropout inside the tone"; return; }
  within "$(value worst_step)" 0 0.1 || { echo "a jump inside the tone"; return; }
  local frequency
  frequency=$(sox -t raw -r 48000 -e floating-point -b 32 -c 2 "$tmp/rec.raw" -n remix 1 stat 2>&1 |
    awk '/Rough/ { print $3 }')
  within "$frequency" 990 1010 || echo "tone at $frequency Hz"
}

takes_until_clean 5

status=0
NO_COLOR=1 timeout 60 "$tool" play "$tmp/missing.flac" >"$tmp/play.log" 2>"$tmp/err" || status=$?
[ "$status" = 1 ] || fail "a missing file gave status $status"
grep -q "^engine-tool play: $tmp/missing.flac: " "$tmp/err" || fail "missing file: $(cat "$tmp/err")"
echo "$report"; echo "engine_tool_play: ok"
