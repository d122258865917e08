#!/usr/bin/env bash
# What finding the black bars adds to a conversion, measured in the same run: a 720p clip
# (60 s by default, a wide film letterboxed in 16:9, a keyframe every 10 s as encoders write by
# default) converted by `mavrix-cli start_conversion` with crop "none" and with crop "auto" in
# turn, each in a fresh process (so the detection runs every time), and `mavrix-cli
# detect_crop` alone. Prints the medians of processor time (user+sys) and wall time, and the
# share the detection adds (goal: at most 10 %).
# Usage: native/bench/crop_bench.sh [build folder] [rounds] [seconds]
set -euo pipefail
build=${1:-build/default}
rounds=${2:-3}
seconds=${3:-60}
bin=$(cd "$build/bin" && pwd)
ffmpeg=$bin/ffmpeg/ffmpeg
cli=$bin/mavrix-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/xdg/data XDG_CONFIG_HOME=$work/xdg/config XDG_STATE_HOME=$work/xdg/state
export XDG_CACHE_HOME=$work/xdg/cache

"$ffmpeg" -v error -f lavfi -i "testsrc2=size=1280x536:rate=25,pad=1280:720:0:92:black" \
  -f lavfi -i "sine=frequency=440" -t "$seconds" -c:v libx264 -preset veryfast -c:a aac "$work/in.mp4"

request() {  # crop output
  printf '{"request":{"input_path":"%s","output_path":"%s","container":"mp4","hw":"none","vcodec":"h264","acodec":"aac","crop":"%s"}}' \
    "$work/in.mp4" "$2" "$1"
}

# "user+sys wall" of one command, its output dropped.
timed() {
  /usr/bin/time -f '%U %S %e' -o "$work/t" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  awk '{ printf "%.2f %.2f\n", $1 + $2, $3 }' "$work/t"
}

"$cli" probe_media "{\"inputPath\":\"$work/in.mp4\"}" >/dev/null  # the probe kept for every run alike
: > "$work/none"; : > "$work/auto"; : > "$work/detect"
for r in $(seq 1 "$rounds"); do
  timed "$cli" start_conversion "$(request none "$work/none.mp4")" >> "$work/none"
  timed "$cli" start_conversion "$(request auto "$work/auto.mp4")" >> "$work/auto"
  timed "$cli" detect_crop "{\"inputPath\":\"$work/in.mp4\"}" >> "$work/detect"
done
"$cli" detect_crop "{\"inputPath\":\"$work/in.mp4\"}"
echo

median() {  # file column
  sort -n -k"$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print v[int((NR + 1) / 2)] }'
}
for f in "none:conversion, crop none" "auto:conversion, crop auto" "detect:detect_crop alone"; do
  printf '%-24s cpu %6.2f s   wall %6.2f s\n' "${f#*:}" "$(median "$work/${f%%:*}" 1)" "$(median "$work/${f%%:*}" 2)"
done
awk -v n="$(median "$work/none" 1)" -v a="$(median "$work/auto" 1)" -v d="$(median "$work/detect" 1)" \
  -v nw="$(median "$work/none" 2)" -v aw="$(median "$work/auto" 2)" 'BEGIN {
  printf "added by the detection: cpu %.1f %% (auto/none), %.1f %% (detect_crop/none); wall %.1f %%\n",
    100 * (a - n) / n, 100 * d / n, 100 * (aw - nw) / nw }'
echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; clip ${seconds} s 1280x720"
