#!/usr/bin/env bash
# engine-tool decode of the Opus and AAC fixtures at 48 kHz matches the ffmpeg program's decode of the
# same files within 1e-4 once the two are aligned.
set -euo pipefail
source "$(dirname "$0")/engine_tool.sh.inc" "$1"
fixtures="$fixture_root"

compare() {  # compare OURS.wav REFERENCE.f32 CHANNELS
  /usr/bin/python3 - "$@" <<'EOF'
import struct, sys

def wav_floats(path):
    data = open(path, 'rb').read()
    pos = 12
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        if tag == b'data':
            body = data[pos + 8:pos + 8 + size]
            return list(struct.unpack('<%df' % (len(body) // 4), body[:len(body) // 4 * 4]))
        pos += 8 + size + (size & 1)
    sys.exit('no data chunk in ' + path)

ours = wav_floats(sys.argv[1])
ref_bytes = open(sys.argv[2], 'rb').read()
ref = list(struct.unpack('<%df' % (len(ref_bytes) // 4), ref_bytes))
ch = int(sys.argv[3])
frames_ours, frames_ref = len(ours) // ch, len(ref) // ch
probe, width = 4096, 512

def mismatch(offset):  # ours[frame + offset] against ref[frame]
    worst = 0.0
    for f in range(probe, probe + width):
        for c in range(ch):
            worst = max(worst, abs(ours[(f + offset) * ch + c] - ref[f * ch + c]))
    return worst

best = min(range(-2048, 2049), key=lambda k: mismatch(k) if 0 <= probe + k and probe + k + width <= frames_ours else 1e9)
start = max(0, -best)
end = min(frames_ref, frames_ours - best)
if end - start < frames_ref - 2048:
    sys.exit('only %d of %d frames overlap at offset %d' % (end - start, frames_ref, best))
worst = max(abs(ours[(f + best) * ch + c] - ref[f * ch + c]) for f in range(start, end) for c in range(ch))
print('offset %d, %d frames, largest difference %.2e' % (best, end - start, worst))
sys.exit(0 if worst <= 1e-4 else 'difference above 1e-4')
EOF
}

for entry in opus_stereo_2s.opus:2 opus_51.opus:6 opus_family255.opus:3 aac_lc_48k.m4a:2 aac_lc_48k.aac:2; do
  file=${entry%%:*} channels=${entry##*:}
  "$tool" decode "$fixtures/$file" --rate 48000 --channels "$channels" -o "$tmp/ours.wav" >/dev/null ||
    fail "engine-tool decode $file failed"
  ffmpeg -v error -nostdin -i "$fixtures/$file" -map 0:a:0 -f f32le "$tmp/reference.f32" -y ||
    fail "ffmpeg could not decode $file"
  result=$(compare "$tmp/ours.wav" "$tmp/reference.f32" "$channels") || fail "$file: $result"
  echo "opus_aac_decode: $file: $result"
done
echo "opus_aac_decode: ok"
