#!/usr/bin/env bash
# Window benchmark: memory (total PSS of the program's UI, web and network processes, idle
# with the window up) and start-up time of Mavrix Video Converter against a bare WebKitGTK
# window with the same web settings, measured in the same run on a virtual display. Prints
# the figures and ratios.
#
#   native/bench/window_bench.sh [rounds]      (default 3; MAVRIX_APP picks the binary)
set -euo pipefail
cd "$(dirname "$0")/../.."

exec xvfb-run -a -s "-screen 0 1400x1000x24" node native/bench/window_bench.mjs "$@"
