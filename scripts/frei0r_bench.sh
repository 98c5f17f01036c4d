#!/usr/bin/env bash
# ffmpeg on the same 1080p RGBA frames through lumaweave_mosaic (frei0r), ffmpeg's own
# pixelize and frei0r's pixeliz0r, side by side in one run. Prints the CPU time per
# frame of each run and of the filter alone (the run minus one with no filter).
#   bash scripts/frei0r_bench.sh [FRAMES]     (default 200)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
frames=${1:-200}
build=${BUILD_DIR:-build}
[[ $build == /* ]] || build=$repo/$build
# Our modules, then Debian's own frei0r plug-ins (pixeliz0r).
export FREI0R_PATH=${FREI0R_PATH:-$build/frei0r:/usr/lib/$(gcc -print-multiarch)/frei0r-1}
export LP_NUM_THREADS=${LP_NUM_THREADS:-0}

# User plus system CPU seconds of one ffmpeg run, as its -benchmark line reports them.
cpu_seconds() {
  ffmpeg -hide_banner -nostdin -benchmark -filter_threads 1 \
    -f lavfi -i "testsrc2=size=1920x1080:rate=25" -frames:v "$frames" \
    -vf "format=rgba,$1" -f null - 2>&1 |
    sed -n 's/.*utime=\([0-9.]*\)s stime=\([0-9.]*\)s.*/\1 \2/p' | awk '{print $1 + $2}'
}

base=$(cpu_seconds null)
printf '%-34s %12s %12s\n' "filter (1920x1080 RGBA)" "ms/frame" "filter ms"
awk -v b="$base" -v n="$frames" 'BEGIN { printf "%-34s %12.3f %12s\n", "none", b * 1000 / n, "-" }'
for f in "frei0r=lumaweave_mosaic" "pixelize" "frei0r=pixeliz0r"; do
  t=$(cpu_seconds "$f")
  awk -v f="$f" -v t="$t" -v b="$base" -v n="$frames" \
    'BEGIN { printf "%-34s %12.3f %12.3f\n", f, t * 1000 / n, (t - b) * 1000 / n }'
done
