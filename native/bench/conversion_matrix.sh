#!/usr/bin/env bash
# Converts a short generated clip through `mavrix-cli start_conversion` for every codec and
# container pair, in one and two passes, trimmed and untrimmed, and checks each output:
# exit status, the codec and duration ffprobe reports, and a full decode without errors.
# Pairs that ffmpeg itself refuses are listed as such. Not part of CI (AV1 is slow).
# Usage: conversion_matrix.sh [build-dir]   (default: build/default)
set -uo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/default}"
cli="$build/bin/mavrix-cli"
ffmpeg="$build/bin/ffmpeg/ffmpeg"
ffprobe="$build/bin/ffmpeg/ffprobe"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$ffmpeg" -y -hide_banner -loglevel error -f lavfi -i testsrc2=size=160x120:rate=25:duration=1.6 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=1.6 -c:v libx264 -c:a aac "$work/in.mp4" || exit 1

printf '| codec | container | passes | trim | result | codec out | duration (expected) | decode |\n'
printf '|---|---|---|---|---|---|---|---|\n'
failures=0
for vcodec in h264 hevc vp9 av1; do
  for container in mp4 mkv mov webm; do
    case "$container" in webm|mkv) acodec=opus ;; *) acodec=aac ;; esac
    for passes in 1 2; do
      for trim in no yes; do
        out="$work/out-$vcodec-$passes-$trim.$container"
        req="\"input_path\":\"$work/in.mp4\",\"output_path\":\"$out\",\"container\":\"$container\",\"hw\":\"auto\""
        req="$req,\"vcodec\":\"$vcodec\",\"acodec\":\"$acodec\",\"pass_count\":$passes"
        [ "$passes" = 2 ] && req="$req,\"video_bitrate_kbps\":300"
        expected=1.6
        if [ "$trim" = yes ]; then req="$req,\"trim_start_seconds\":0.3,\"trim_end_seconds\":1.3"; expected=1.0; fi
        "$cli" start_conversion "{\"request\":{$req}}" > "$work/events" 2> "$work/stderr"
        status=$?
        if [ "$status" != 0 ]; then
          if grep -qE 'codec not currently supported in container|Only VP8 or VP9 or AV1 video|only supported in MP4|Could not find tag for codec' "$work/events"; then
            printf '| %s | %s | %s | %s | refused by ffmpeg for this container | | | |\n' "$vcodec" "$container" "$passes" "$trim"
          else
            failures=$((failures + 1))
            reason="$(grep -o '"conversion://error","payload":"[^"]*"' "$work/events" | tail -1)$(cat "$work/stderr")"
            printf '| %s | %s | %s | %s | FAILED: %s | | | |\n' "$vcodec" "$container" "$passes" "$trim" "$reason"
          fi
          continue
        fi
        codec_out="$("$ffprobe" -v error -select_streams v:0 -show_entries stream=codec_name -of default=nw=1:nk=1 "$out")"
        duration="$("$ffprobe" -v error -show_entries format=duration -of default=nw=1:nk=1 "$out")"
        decode_errors="$("$ffmpeg" -v error -i "$out" -f null - 2>&1 | wc -l)"
        ok=yes
        awk -v d="$duration" -v e="$expected" 'BEGIN { exit !(d - e < 0.12 && e - d < 0.12) }' || ok=no
        [ "$codec_out" = "$vcodec" ] || ok=no
        [ "$decode_errors" = 0 ] || ok=no
        [ "$ok" = yes ] || failures=$((failures + 1))
        printf '| %s | %s | %s | %s | %s | %s | %s (%s) | %s |\n' "$vcodec" "$container" "$passes" "$trim" \
          "$([ "$ok" = yes ] && echo ok || echo WRONG)" "$codec_out" "$duration" "$expected" \
          "$([ "$decode_errors" = 0 ] && echo clean || echo "$decode_errors error lines")"
      done
    done
  done
done
echo
echo "failures: $failures"
[ "$failures" = 0 ]
