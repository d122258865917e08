#!/usr/bin/env bash
# Durations through `mavrix-cli probe_media` against ffprobe's, for files the real ffmpeg
# makes in each container: once with both tools staged, once with only ffmpeg staged.
# Usage: native/bench/probe_matrix.sh BUILD_DIR   (e.g. build/default)
set -euo pipefail
build=$(cd "${1:?usage: probe_matrix.sh BUILD_DIR}" && pwd)
cli="$build/bin/mavrix-cli"
ffmpeg="$build/bin/ffmpeg/ffmpeg"
ffprobe="$build/bin/ffmpeg/ffprobe"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The CLI again, in a folder whose ffmpeg/ holds ffmpeg alone.
mkdir -p "$work/only-ffmpeg/ffmpeg"
cp "$cli" "$work/only-ffmpeg/mavrix-cli"
ln -s "$(readlink -f "$ffmpeg")" "$work/only-ffmpeg/ffmpeg/ffmpeg"

make() {  # name duration args...
  local name=$1 seconds=$2; shift 2
  "$ffmpeg" -y -hide_banner -loglevel error \
    -f lavfi -i "testsrc2=size=320x240:rate=25:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" "$@" "$work/$name"
}
make h264_aac.mp4 2.345 -c:v libx264 -preset ultrafast -c:a aac
make faststart.mp4 3.21 -c:v libx264 -preset ultrafast -c:a aac -movflags +faststart
make mpeg4_mp3.mp4 1.9 -c:v mpeg4 -c:a libmp3lame
make ntsc.mp4 2.345 -r 30000/1001 -c:v libx264 -preset ultrafast -c:a aac
make hevc.mp4 2.07 -c:v libx265 -preset ultrafast -x265-params log-level=error -c:a aac
make fragmented.mp4 2.5 -c:v libx264 -preset ultrafast -c:a aac -movflags frag_keyframe+empty_moov
make h264_pcm.mov 2.345 -c:v libx264 -preset ultrafast -c:a pcm_s16le
make mjpeg.mov 1.37 -c:v mjpeg -c:a aac
make ntsc.mov 1.111 -r 30000/1001 -c:v libx264 -preset ultrafast -an
make h264_aac.mkv 2.345 -c:v libx264 -preset ultrafast -c:a aac
make vp9_opus.mkv 1.23 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus
make vp8_vorbis.webm 2.345 -c:v libvpx -deadline realtime -cpu-used 8 -c:a libvorbis
make vp9_opus.webm 3.01 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus
make mpeg4_mp3.avi 2.345 -c:v mpeg4 -c:a libmp3lame
make mjpeg_pcm.avi 1.5 -c:v mjpeg -c:a pcm_s16le

duration_of() { python3 -c 'import json,sys; d=json.load(sys.stdin)["duration_seconds"]; print("null" if d is None else "%.6f" % d)'; }
printf '| %-18s | %-11s | %-13s | %-9s | %-15s | %-9s |\n' file "ffprobe s" "both tools s" "diff ms" "only ffmpeg s" "diff ms"
printf '|%s|%s|%s|%s|%s|%s|\n' -------------------- ------------- --------------- ----------- ----------------- -----------
for f in h264_aac.mp4 faststart.mp4 mpeg4_mp3.mp4 ntsc.mp4 hevc.mp4 fragmented.mp4 h264_pcm.mov mjpeg.mov ntsc.mov \
         h264_aac.mkv vp9_opus.mkv vp8_vorbis.webm vp9_opus.webm mpeg4_mp3.avi mjpeg_pcm.avi; do
  want=$("$ffprobe" -v error -show_entries format=duration -of default=noprint_wrappers=1:nokey=1 "$work/$f")
  both=$("$cli" probe_media "{\"inputPath\":\"$work/$f\"}" | duration_of)
  only=$("$work/only-ffmpeg/mavrix-cli" probe_media "{\"inputPath\":\"$work/$f\"}" | duration_of)
  diff() { [ "$1" = null ] && echo "-" || python3 -c "print('%.3f' % (abs($1 - $2) * 1000))"; }
  printf '| %-18s | %-11s | %-13s | %-9s | %-15s | %-9s |\n' "$f" "$want" "$both" "$(diff "$both" "$want")" "$only" "$(diff "$only" "$want")"
done
