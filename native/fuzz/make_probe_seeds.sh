#!/usr/bin/env bash
# Seed corpora for the probe fuzz targets: the small hand-built seeds kept here, plus
# seeds made by the real ffmpeg/ffprobe (short clips, their reports and summaries).
# Usage: native/fuzz/make_probe_seeds.sh OUT_DIR   (e.g. build/fuzz/corpus)
set -euo pipefail
out=${1:?usage: make_probe_seeds.sh OUT_DIR}
here=$(cd "$(dirname "$0")" && pwd)
ffmpeg=${FFMPEG:-ffmpeg}
ffprobe=${FFPROBE:-ffprobe}

for target in mp4_buffer mp4_file ffprobe_report ffmpeg_stderr; do
  mkdir -p "$out/$target"
  cp "$here/corpus/$target/"* "$out/$target/"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_clip() {  # name extension extra-args...
  local name=$1 ext=$2; shift 2
  "$ffmpeg" -y -hide_banner -loglevel error -f lavfi -i testsrc2=size=64x48:rate=10:duration=0.3 \
    -f lavfi -i sine=sample_rate=8000:duration=0.3 "$@" "$work/$name.$ext"
}
make_clip plain mp4
make_clip faststart mp4 -movflags +faststart
make_clip fragmented mp4 -c:v libx264 -preset ultrafast -movflags frag_keyframe+empty_moov
make_clip quicktime mov
make_clip matroska mkv
make_clip webm webm -c:v libvpx -b:v 50k -c:a libopus
make_clip avi avi

for f in "$work"/*; do
  name=$(basename "$f")
  case "$name" in
    *.mp4|*.mov)
      cp "$f" "$out/mp4_buffer/real_$name"
      # The first two bytes choose the reader's limits: window 8+4*b0, moov 8+8*b1.
      { printf '\377\377'; cat "$f"; } > "$out/mp4_file/real_$name"
      { printf '\100\377'; cat "$f"; } > "$out/mp4_file/real_small_window_$name" ;;
  esac
  "$ffprobe" -v error -print_format json -show_format -show_streams "$f" > "$out/ffprobe_report/real_$name.json"
  "$ffmpeg" -hide_banner -i "$f" 2> "$out/ffmpeg_stderr/real_$name.txt" || true
done
echo "seeds in $out"
