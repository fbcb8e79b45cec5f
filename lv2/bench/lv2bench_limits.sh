#!/usr/bin/env bash
# lv2bench_limits.sh [ROUNDS] [BUILD_DIR]: our plug-ins against the limits of the soft clip's
# speed, in lv2bench (lilv-utils), side by side in one run: ROUNDS rounds (default 7), each
# plug-in once a round in turn so that all of them meet the machine alike, then each one's median
# and the ratios:
#   mono, and stereo per channel (half its time), to the one-division limit (goal: at most 1.25)
#   mono CV to the two-division limit (goal: at most 1.15)
# The limits are the throwaway plug-ins of lv2/bench/limits, built by the lv2 preset into
# BUILD_DIR (default build/lv2). A benchmark, not a test: it prints, and fails only when a
# plug-in does not run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lv2bench_rounds.sh"
rounds="${1:-7}"
build="${2:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build/lv2}"
export LV2_PATH="$build/lv2-path:$build/bench-lv2"
frames=960000  # 20 s at 48 kHz
block=512
ours=https://quorvantine.audio/plugins/soft-clip
limits=https://quorvantine.audio/plugins/bench
plugins=("$ours#mono" "$ours#stereo" "$ours#mono-cv" "$limits#one-division" "$limits#two-divisions")

times="$(mktemp)"
trap 'rm -f "$times"' EXIT
lv2bench_rounds "$rounds" "$block" "$frames" "${plugins[@]}"

echo "lv2bench, $frames frames in blocks of $block, median of $rounds rounds, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
echo
echo "| plug-in | ns per frame (per channel) | limit | ratio | goal |"
echo "|---|---:|---|---:|---:|"
one="$(median "$limits#one-division")"
two="$(median "$limits#two-divisions")"
row() {
  local name="$1" uri="$2" channels="$3" limit_name="$4" limit="$5" goal="$6"
  awk -v n="$name" -v t="$(median "$uri")" -v c="$channels" -v ln="$limit_name" -v l="$limit" \
    -v g="$goal" -v f="$frames" 'BEGIN {
      r = t / c / l
      printf "| %s | %.3f | %s | %.2f | %.2f %s |\n", n, t / c * 1e9 / f, ln, r, g, (r <= g ? "met" : "NOT met")
    }'
}
row "Quorvantine mono" "$ours#mono" 1 "one division" "$one" 1.25
row "Quorvantine stereo" "$ours#stereo" 2 "one division" "$one" 1.25
row "Quorvantine mono CV" "$ours#mono-cv" 1 "two divisions" "$two" 1.15
awk -v a="$one" -v b="$two" -v f="$frames" 'BEGIN {
  printf "| limit: one division | %.3f | | | |\n| limit: two divisions | %.3f | | | |\n", a * 1e9 / f, b * 1e9 / f }'
