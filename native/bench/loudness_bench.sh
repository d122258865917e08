#!/usr/bin/env bash
# What "Volume uniforme" adds to a conversion: one clip (a minute of 1280x720 by default, with
# speech-like stereo sound) converted by `mavrix-cli start_conversion` to MP4 (H.264, AAC) with
# and without `loudness_lufs`, alternately, and the measurement run alone (ffmpeg's loudnorm over
# the track, the command the job runs). Processor time (user+sys of the whole run, children
# included) is the figure to read on a busy machine; goal: the loudness adds at most 10 %.
# Usage: native/bench/loudness_bench.sh [build folder] [rounds] [seconds]
set -euo pipefail
build=${1:-build/default}
rounds=${2:-3}
seconds=${3:-60}
bin=$(cd "$build/bin" && pwd)
ffmpeg=$bin/ffmpeg/ffmpeg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/xdg/data XDG_CONFIG_HOME=$work/xdg/config XDG_STATE_HOME=$work/xdg/state
export XDG_CACHE_HOME=$work/xdg/cache

speech="(sin(2*PI*140*t)+0.6*sin(2*PI*280*t+1)+0.4*sin(2*PI*420*t+2))*(0.55+0.45*sin(2*PI*3.1*t))*0.05"
"$ffmpeg" -v error -f lavfi -i "testsrc2=size=1280x720:rate=25" -f lavfi -i "aevalsrc='$speech|$speech':s=48000" \
  -t "$seconds" -c:v libx264 -preset ultrafast -c:a aac -b:a 192k "$work/clip.mp4"

request() {  # output [loudness]
  printf '{"request":{"input_path":"%s","output_path":"%s","container":"mp4","hw":"none","vcodec":"h264","acodec":"aac"%s}}' \
    "$work/clip.mp4" "$1" "${2:+,\"loudness_lufs\":$2}"
}

cpu() {  # command...: prints user+sys seconds
  /usr/bin/time -f '%U %S' -o "$work/t" "$@" >/dev/null 2>&1
  tail -n 1 "$work/t" | awk '{ printf "%.2f", $1 + $2 }'
}

plain=0 loud=0 measure=0
for r in $(seq 1 "$rounds"); do
  p=$(cpu "$bin/mavrix-cli" start_conversion "$(request "$work/plain.mp4")")
  l=$(cpu "$bin/mavrix-cli" start_conversion "$(request "$work/loud.mp4" -16)")
  m=$(cpu "$ffmpeg" -hide_banner -nostats -i "$work/clip.mp4" -map 0:a:0 -af loudnorm=print_format=json -f null -)
  echo "round $r: conversion ${p} s, with loudness ${l} s, measurement alone ${m} s (processor)"
  plain=$(awk -v a="$plain" -v b="$p" 'BEGIN { print a + b }')
  loud=$(awk -v a="$loud" -v b="$l" 'BEGIN { print a + b }')
  measure=$(awk -v a="$measure" -v b="$m" 'BEGIN { print a + b }')
done
grep -q "Volume uniforme: misurato" <("$bin/mavrix-cli" start_conversion "$(request "$work/check.mp4" -16)") ||
  { echo "the loudness was not applied" >&2; exit 1; }
awk -v p="$plain" -v l="$loud" -v m="$measure" -v s="$seconds" 'BEGIN {
  printf "%s s of 1280x720: with loudness / without = %.3f (processor); measurement alone / conversion = %.3f\n",
    s, l / p, m / p }'
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
