#!/usr/bin/env bash
# The quality target against the plain conversion, in the same run: for each clip (a calm test
# pattern, a busy fractal with grain, a "real-like" scene of moving shapes over a textured
# ground) and each target, `mavrix-cli start_conversion` with `quality_target` against the same
# request without it. Prints the whole output's luma SSIM (ffmpeg's ssim filter, as the search
# measures it), the file sizes, the processor time (user+sys of mavrix-cli and its ffmpeg
# children) and its ratio to the plain conversion (goal: at most 1.6), and the value found.
# Usage: native/bench/quality_target_bench.sh [build folder] [seconds] [size] [vcodec] [targets]
set -euo pipefail
build=${1:-build/default}
seconds=${2:-30}
size=${3:-640x360}
vcodec=${4:-h264}
targets=${5:-0.99 0.98 0.96 0.94}
bin=$(cd "$build/bin" && pwd)
ffmpeg=$bin/ffmpeg/ffmpeg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/xdg/data XDG_CONFIG_HOME=$work/xdg/config XDG_STATE_HOME=$work/xdg/state
export XDG_CACHE_HOME=$work/xdg/cache

declare -A sources=(
  [calm]="testsrc2=size=$size:rate=25"
  [busy]="mandelbrot=size=$size:rate=25,noise=alls=6:allf=t"
  [real]="cellauto=size=$size:rate=25:rule=110,format=yuv420p,boxblur=2,noise=alls=3:allf=t[g];testsrc2=size=$size:rate=25,scale=iw/3:ih/3,rotate=t/2:c=none[fg];[g][fg]overlay=x=W/2+W/4*sin(t):y=H/3[out0]"
)
for name in calm busy real; do
  "$ffmpeg" -v error -f lavfi -i "${sources[$name]}" -t "$seconds" -c:v ffv1 "$work/$name.mkv"
done
"$bin/mavrix-cli" ffmpeg_info >/dev/null

request() {  # input output [extra members]
  printf '{"request":{"input_path":"%s","output_path":"%s","container":"mkv","hw":"none","vcodec":"%s","acodec":"aac"%s}}' \
    "$1" "$2" "$vcodec" "${3:-}"
}
cpu() {  # command...: prints user+sys seconds of the command and its children
  /usr/bin/time -f '%U %S' -o "$work/time" "$@" >"$work/events" 2>/dev/null
  awk '{ printf "%.2f", $1 + $2 }' "$work/time"
}
ssim() {  # output source
  "$ffmpeg" -hide_banner -nostats -i "$1" -i "$2" -lavfi '[0:v:0][1:v:0]ssim' -f null - 2>&1 |
    sed -n 's/.*SSIM Y:\([0-9.]*\).*/\1/p' | tail -n 1
}

printf 'load: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-5s %-6s %-8s %-9s %-8s %-6s %s\n' clip target ssim bytes cpu_s ratio found
for name in calm busy real; do
  plain_cpu=$(cpu "$bin/mavrix-cli" start_conversion "$(request "$work/$name.mkv" "$work/plain.mkv")")
  printf '%-5s %-6s %-8s %-9s %-8s %-6s %s\n' "$name" none "$(ssim "$work/plain.mkv" "$work/$name.mkv")" \
    "$(stat -c %s "$work/plain.mkv")" "$plain_cpu" 1.00 "-"
  for target in $targets; do
    # A fresh process each time: nothing kept from the previous target.
    target_cpu=$(cpu "$bin/mavrix-cli" start_conversion "$(request "$work/$name.mkv" "$work/q.mkv" ",\"quality_target\":$target")")
    found=$(grep -o 'Qualità obiettivo [^"]*' "$work/events" | tail -n 1)
    printf '%-5s %-6s %-8s %-9s %-8s %-6s %s\n' "$name" "$target" "$(ssim "$work/q.mkv" "$work/$name.mkv")" \
      "$(stat -c %s "$work/q.mkv")" "$target_cpu" "$(awk -v a="$target_cpu" -v b="$plain_cpu" 'BEGIN { printf "%.2f", a / b }')" "$found"
  done
done
