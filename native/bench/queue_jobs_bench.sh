#!/usr/bin/env bash
# The queue against the bare tool, measured in the same run on short clips (40 of five seconds
# by default). The clips are added as a user adds them (`mavrix-cli queue_add`, which probes
# them and keeps their facts; its time is printed on a line of its own), then
# `mavrix-cli queue_start --jobs 1` is timed against a plain loop of ffmpeg with the very
# argument vector the queue gives it (goal: at most 1.03), and `--jobs 2` against GNU parallel
# running the same ffmpeg two at a time (goal: at most 1.05). Each run has a queue of its own.
# Usage: native/bench/queue_jobs_bench.sh [build folder] [clips] [seconds]
set -euo pipefail
build=${1:-build/default}
count=${2:-40}
seconds=${3:-5}
bin=$(cd "$build/bin" && pwd)
ffmpeg=$bin/ffmpeg/ffmpeg
command -v parallel >/dev/null || { echo "GNU parallel is needed (apt-get install parallel)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME=$work/xdg/data XDG_CONFIG_HOME=$work/xdg/config XDG_STATE_HOME=$work/xdg/state
export XDG_CACHE_HOME=$work/xdg/cache

mkdir -p "$work/in"
for i in $(seq 1 "$count"); do
  "$ffmpeg" -v error -f lavfi -i "testsrc2=size=640x360:rate=25" -f lavfi -i "sine=frequency=$((200 + i))" \
    -t "$seconds" -c:v libx264 -preset ultrafast -c:a aac "$work/in/clip$i.mp4"
done

request() {  # input output
  printf '{"input_path":"%s","output_path":"%s","container":"mkv","hw":"none","vcodec":"h264","acodec":"aac"}' "$1" "$2"
}

# The argument vector the queue gives ffmpeg, recorded once through a wrapper (which also
# warms the capability cache of the run's own cache folder).
mkdir -p "$work/rec/ffmpeg"
cp "$bin/mavrix-cli" "$work/rec/"
ln -s "$bin/ffmpeg/ffprobe" "$work/rec/ffmpeg/ffprobe"
cat > "$work/rec/ffmpeg/ffmpeg" <<EOF
#!/bin/sh
case " \$* " in *' -progress '*) printf '%s\n' "\$@" > '$work/args';; esac
exec '$ffmpeg' "\$@"
EOF
chmod +x "$work/rec/ffmpeg/ffmpeg"
"$work/rec/mavrix-cli" start_conversion "{\"request\":$(request "$work/in/clip1.mp4" "$work/rec/out.mkv")}" >/dev/null
"$bin/mavrix-cli" ffmpeg_info >/dev/null
mapfile -t recorded < "$work/args"

# One line per bare conversion, for the loop and for GNU parallel.
bare_commands() {  # folder
  for i in $(seq 1 "$count"); do
    local args=()
    for a in "${recorded[@]}"; do
      if [ "$a" = "$work/in/clip1.mp4" ]; then args+=("$work/in/clip$i.mp4"); else args+=("$a"); fi
    done
    args[${#args[@]}-1]="$1/clip$i.mkv"
    printf '%q ' "$ffmpeg" "${args[@]}"
    printf '>/dev/null 2>&1\n'
  done
}

add_requests() {  # folder
  local items=()
  for i in $(seq 1 "$count"); do items+=("$(request "$work/in/clip$i.mp4" "$1/clip$i.mkv")"); done
  local IFS=,
  printf '{"requests":[%s]}' "${items[*]}"
}

now() { date +%s.%N; }
elapsed() { echo "$(now) - $1" | bc -l; }

run_bare_loop() { mkdir -p "$work/bare1"; bare_commands "$work/bare1" > "$work/bare1.sh"; local t; t=$(now); bash "$work/bare1.sh"; elapsed "$t"; }
run_bare_parallel() { mkdir -p "$work/bare2"; bare_commands "$work/bare2" > "$work/bare2.sh"; local t; t=$(now); parallel --will-cite -j2 < "$work/bare2.sh"; elapsed "$t"; }
run_queue() {  # jobs folder; prints the add time, then the run time
  mkdir -p "$work/$2"
  local t add
  t=$(now)
  XDG_DATA_HOME=$work/xdg/data-$2 "$bin/mavrix-cli" queue_add "$(add_requests "$work/$2")" >/dev/null
  add=$(elapsed "$t")
  t=$(now)
  XDG_DATA_HOME=$work/xdg/data-$2 "$bin/mavrix-cli" queue_start --jobs "$1" >/dev/null
  echo "$add $(elapsed "$t")"
}

bare1=$(run_bare_loop)
read -r add1 queue1 < <(run_queue 1 queue1)
bare2=$(run_bare_parallel)
read -r add2 queue2 < <(run_queue 2 queue2)
printf 'clips: %d of %s s\n' "$count" "$seconds"
printf 'add: queue_add of %d clips %.2f s (first), %.2f s (facts kept)\n' "$count" "$add1" "$add2"
printf 'jobs 1: queue %.2f s, bare loop %.2f s, ratio %.3f (goal <= 1.03)\n' "$queue1" "$bare1" "$(echo "$queue1 / $bare1" | bc -l)"
printf 'jobs 2: queue %.2f s, GNU parallel -j2 %.2f s, ratio %.3f (goal <= 1.05)\n' "$queue2" "$bare2" "$(echo "$queue2 / $bare2" | bc -l)"
