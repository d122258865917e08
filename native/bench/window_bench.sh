#!/usr/bin/env bash
# Window benchmark: memory (total PSS of the program's UI, web and network processes, idle
# with the window up) and start-up time of Mavrix Video Converter against HandBrake's GTK
# window (ghb), measured in the same run on a virtual display. Prints the figures and ratios.
#
#   native/bench/window_bench.sh [rounds]      (default 3; MAVRIX_APP picks the binary)
#
# Installs HandBrake (Debian package handbrake) when ghb is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."

if ! command -v ghb >/dev/null; then
  echo "window_bench: installing HandBrake for the comparison" >&2
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends handbrake >/dev/null
fi

exec xvfb-run -a -s "-screen 0 1400x1000x24" node native/bench/window_bench.mjs "$@"
