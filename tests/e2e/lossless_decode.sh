#!/usr/bin/env bash
# engine-tool decode of the WavPack and Monkey's Audio fixtures at their own rate and channel count
# gives back their source WAV: every sample as the float the decode step makes of it (the integer
# over 2^(bits-1), which is exact up to 24 bits; 32-bit integers become the nearest float), in the
# source's order and length.
set -euo pipefail
source "$(dirname "$0")/engine_tool.sh.inc" "$1"
fixtures="$fixture_root"

same_as_source() {  # same_as_source OURS.wav SOURCE.wav: silent when equal, else what differs
  /usr/bin/python3 - "$@" <<'EOF'
import struct, sys

def read_wav(path):
    data = open(path, 'rb').read()
    if data[:4] != b'RIFF' or data[8:12] != b'WAVE':
        sys.exit(path + ': not a WAV file')
    fmt = body = None
    pos = 12
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        if tag == b'fmt ':
            fmt = data[pos + 8:pos + 8 + size]
        elif tag == b'data':
            body = data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    if fmt is None or body is None:
        sys.exit(path + ': no fmt or data chunk')
    tag, channels, rate = struct.unpack('<HHI', fmt[:8])
    bits = struct.unpack('<H', fmt[14:16])[0]
    if tag == 0xFFFE:  # extensible: the sub-format's first two bytes are the real tag
        tag = struct.unpack('<H', fmt[24:26])[0]
    return tag, channels, rate, bits, body

def as_floats(path):
    tag, channels, rate, bits, body = read_wav(path)
    if tag == 3 and bits == 32:
        values = struct.unpack('<%df' % (len(body) // 4), body)
    elif tag == 1 and bits == 8:  # unsigned
        values = [(b - 128) / 128.0 for b in body]
    elif tag == 1 and bits in (16, 32):
        width = bits // 8
        values = struct.unpack('<%d%s' % (len(body) // width, 'h' if bits == 16 else 'i'), body)
        values = [v / float(1 << (bits - 1)) for v in values]
    elif tag == 1 and bits == 24:
        values = [int.from_bytes(body[i:i + 3], 'little', signed=True) / 8388608.0
                  for i in range(0, len(body) - 2, 3)]
    else:
        sys.exit('%s: format %d with %d bits not handled' % (path, tag, bits))
    # Rounded to 32-bit floats as the decode step writes them.
    return (channels, rate), struct.pack('<%df' % len(values), *values)

ours_shape, ours = as_floats(sys.argv[1])
source_shape, source = as_floats(sys.argv[2])
if ours_shape != source_shape:
    sys.exit('channels and rate %s, the source has %s' % (ours_shape, source_shape))
if len(ours) != len(source):
    sys.exit('%d samples, the source has %d' % (len(ours) // 4, len(source) // 4))
if ours != source:
    first = next(i for i in range(0, len(ours), 4) if ours[i:i + 4] != source[i:i + 4])
    sys.exit('sample %d differs from the source' % (first // 4))
EOF
}

check() {  # check ENCODED SOURCE.wav
  local rate channels result
  rate=$(soxi -r "$2") channels=$(soxi -c "$2")
  "$tool" decode "$1" --rate "$rate" --channels "$channels" -o "$tmp/ours.wav" >/dev/null 2>"$tmp/err" ||
    fail "engine-tool decode $1 failed: $(tail -n 1 "$tmp/err")"
  result=$(same_as_source "$tmp/ours.wav" "$2" 2>&1) || fail "$(basename "$1"): $result"
}

# WavPack: integer 8 to 32 bits, float, mono to six channels, 8 kHz to 384 kHz.
count=0
for source in "$fixtures"/wavpack/*.wav; do
  check "${source%.wav}.wv" "$source"
  count=$((count + 1))
done
[ "$count" -ge 7 ] || fail "only $count WavPack fixtures"

# Monkey's Audio at every level and depth. The 24-bit stereo file at the highest level is left out:
# FFmpeg's frame decoder computes it differently from the encoder, and the frame checksum has it
# refused (the reader's tests cover that).
count=0
for file in "$fixtures"/ape/*_c?.ape; do
  name=$(basename "$file" .ape)
  [ "$name" = 2_24_c5 ] && continue
  check "$file" "$fixtures/ape/src_${name%_c*}.wav"
  count=$((count + 1))
done
[ "$count" -ge 17 ] || fail "only $count Monkey's Audio fixtures"
# Its one frame is refused: a track nothing of which decodes fails with the decoder's reason.
if "$tool" decode "$fixtures/ape/2_24_c5.ape" --rate 8000 --channels 2 -o "$tmp/refused.wav" >/dev/null 2>"$tmp/err"; then
  fail "a file of refused frames ended with success"
fi
grep -q "nothing in the track could be decoded (ape: frame failed to decode)" "$tmp/err" ||
  fail "a file of refused frames: $(tail -n 1 "$tmp/err")"
echo "lossless_decode: ok"
