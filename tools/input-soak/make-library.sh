#!/usr/bin/env bash
# Makes the library the input soak opens: COUNT short tracks (default 300, 1 to 12 s) in nested
# folders, in every container the player reads, at mixed rates and channel counts, most tagged, some
# with a cover, plus files a user's folders hold too: empty, truncated, noise under an audio name, a
# text file, a playlist naming files that are and are not there, odd file names.
# Usage: tools/input-soak/make-library.sh DIR [COUNT] [SEED]
# The same SEED makes the same library. Runs four encoders at a time under nice.
set -euo pipefail
out=${1:?usage: make-library.sh DIR [COUNT] [SEED]}
count=${2:-300}
seed=${3:-1}
mkdir -p "$out"
out=$(cd "$out" && pwd)
py=/usr/bin/python3

# One track: index, then everything derived from the seed and the index, so that the tracks can be
# made in parallel and each is the same on every run.
make_track() {
  local i=$1 out=$2 seed=$3
  RANDOM=$((seed * 1000 + i))
  local kinds=(wav flac mp3 ogg opus m4a wv aiff mp3 flac)
  local rates=(22050 32000 44100 44100 48000 96000)
  local kind=${kinds[RANDOM % ${#kinds[@]}]}
  local rate=${rates[RANDOM % ${#rates[@]}]}
  local channels=$((RANDOM % 4 == 0 ? 1 : 2))
  local seconds=$((1 + RANDOM % 12))
  local freq=$((220 + RANDOM % 900))
  local dir="$out/artist $((i % 7))/album $((i % 13))"
  [ $((i % 11)) -eq 0 ] && dir="$out/loose"
  mkdir -p "$dir"
  local name
  name=$(printf '%03d track %d Hz' "$i" "$freq")
  case $((i % 17)) in
    3) name="$name – “quoted” & 'single'" ;;
    5) name="$name 日本語 ünïcödé" ;;
    8) name="$name [brackets] (parens) %20 #hash" ;;
  esac
  local target="$dir/$name.$kind"
  [ -s "$target" ] && return 0
  [ "$kind" = opus ] && rate=48000
  [ "$kind" = m4a ] && [ "$rate" -gt 48000 ] && rate=48000
  local wav
  wav=$(mktemp --suffix=.wav)
  sox -n -r "$rate" -b 16 -c "$channels" "$wav" synth "$seconds" sine "$freq" vol 0.4 fade 0.05 "$seconds" 0.05
  local meta=()
  if [ $((RANDOM % 5)) -ne 0 ]; then
    meta=(-metadata "title=Track $i at $freq Hz" -metadata "artist=Artist $((i % 7))"
      -metadata "album=Album $((i % 13))" -metadata "track=$((i % 20 + 1))")
  fi
  local q=(-v error -nostdin -y)
  case $kind in
    wav | aiff) ffmpeg "${q[@]}" -i "$wav" "${meta[@]}" "$target.tmp.$kind" ;;
    flac) ffmpeg "${q[@]}" -i "$wav" "${meta[@]}" -c:a flac "$target.tmp.$kind" ;;
    mp3) ffmpeg "${q[@]}" -i "$wav" "${meta[@]}" -c:a libmp3lame -b:a 96k -id3v2_version 3 "$target.tmp.$kind" ;;
    ogg) ffmpeg "${q[@]}" -i "$wav" "${meta[@]}" -c:a libvorbis -q:a 2 "$target.tmp.$kind" ;;
    opus) ffmpeg "${q[@]}" -i "$wav" "${meta[@]}" -c:a libopus -b:a 64k "$target.tmp.$kind" ;;
    m4a) ffmpeg "${q[@]}" -i "$wav" "${meta[@]}" -c:a aac -b:a 96k "$target.tmp.$kind" ;;
    wv) wavpack -q -y "$wav" -o "$target.tmp.$kind" ;;
  esac
  rm -f "$wav"
  # A cover on some MP3 and FLAC tracks, in one of a few sizes.
  if { [ "$kind" = mp3 ] || [ "$kind" = flac ]; } && [ $((RANDOM % 3)) -eq 0 ]; then
    local sizes=(16 64 300 900)
    local side=${sizes[RANDOM % ${#sizes[@]}]}
    local cover
    cover=$(mktemp --suffix=.png)
    ffmpeg "${q[@]}" -f lavfi -i "testsrc=s=${side}x${side}" -frames:v 1 "$cover"
    "$py" - "$target.tmp.$kind" "$cover" "$kind" <<'PY'
import sys
path, cover, kind = sys.argv[1:4]
data = open(cover, "rb").read()
if kind == "mp3":
    from mutagen.id3 import ID3, APIC, ID3NoHeaderError
    try:
        tags = ID3(path)
    except ID3NoHeaderError:
        tags = ID3()
    tags.add(APIC(encoding=3, mime="image/png", type=3, desc="front", data=data))
    tags.save(path)
else:
    from mutagen.flac import FLAC, Picture
    f = FLAC(path)
    p = Picture()
    p.type, p.mime, p.data = 3, "image/png", data
    f.add_picture(p)
    f.save()
PY
    rm -f "$cover"
  fi
  mv -f "$target.tmp.$kind" "$target"
}
export -f make_track
export py

seq 0 $((count - 1)) | nice xargs -P 4 -I{} bash -c 'make_track "$@"' _ {} "$out" "$seed"

# Files that are not what their names say, or not whole.
bad="$out/bad files"
mkdir -p "$bad" "$out/empty folder"
: >"$bad/empty.mp3"
head -c 65536 /dev/urandom >"$bad/noise.flac"
head -c 4096 /dev/urandom >"$bad/noise.ogg"
echo "not audio at all" >"$bad/text.wav"
first_flac=$(find "$out" -name '*.flac' -size +20k | sort | head -n1)
first_mp3=$(find "$out" -name '*.mp3' -size +20k | sort | head -n1)
first_m4a=$(find "$out" -name '*.m4a' -size +10k | sort | head -n1)
[ -n "$first_flac" ] && head -c 9000 "$first_flac" >"$bad/truncated.flac"
[ -n "$first_mp3" ] && head -c 5000 "$first_mp3" >"$bad/truncated.mp3"
[ -n "$first_m4a" ] && head -c 3000 "$first_m4a" >"$bad/truncated.m4a"
# A FLAC whose middle is overwritten with noise.
if [ -n "$first_flac" ]; then
  cp "$first_flac" "$bad/damaged.flac"
  dd if=/dev/urandom of="$bad/damaged.flac" bs=1 seek=12000 count=4000 conv=notrunc status=none
fi
# A playlist with tracks that are there (relative and absolute) and some that are not.
{
  echo "#EXTM3U"
  find "$out" -name '*.ogg' -size +1k | sort | head -n 3 | sed "s|^$out/||"
  find "$out" -name '*.wav' -size +1k | sort | head -n 2
  echo "missing/track.mp3"
  echo "/nowhere/at/all.flac"
} >"$out/mixed.m3u"
echo "library: $(find "$out" -type f | wc -l) files in $out"
