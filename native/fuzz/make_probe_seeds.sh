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
# Many tracks: two languages, a subtitle, chapters and the file's title.
printf '1\n00:00:00,000 --> 00:00:00,200\nCiao\n' > "$work/sub.srt"
printf ';FFMETADATA1\ntitle=Film\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=100\ntitle=Uno\n' > "$work/meta.txt"
"$ffmpeg" -y -hide_banner -loglevel error -f lavfi -i testsrc2=size=64x48:rate=10:duration=0.3 \
  -f lavfi -i sine=sample_rate=8000:duration=0.3 -f lavfi -i sine=f=880:sample_rate=8000:duration=0.3 \
  -i "$work/sub.srt" -i "$work/meta.txt" -map 0 -map 1 -map 2 -map 3 -map_metadata 4 -map_chapters 4 \
  -metadata:s:a:0 language=ita -metadata:s:a:1 language=eng -metadata:s:a:1 title=English "$work/tracks.mkv"

for f in "$work"/*.*; do
  case "$f" in *.srt|*.txt) continue ;; esac
  name=$(basename "$f")
  case "$name" in
    *.mp4|*.mov)
      cp "$f" "$out/mp4_buffer/real_$name"
      # The first two bytes choose the reader's limits: window 8+4*b0, moov 8+8*b1.
      { printf '\377\377'; cat "$f"; } > "$out/mp4_file/real_$name"
      { printf '\100\377'; cat "$f"; } > "$out/mp4_file/real_small_window_$name" ;;
  esac
  "$ffprobe" -v error -print_format json -show_format -show_streams -show_chapters "$f" > "$out/ffprobe_report/real_$name.json"
  "$ffmpeg" -hide_banner -i "$f" 2> "$out/ffmpeg_stderr/real_$name.txt" || true
done
echo "seeds in $out"
