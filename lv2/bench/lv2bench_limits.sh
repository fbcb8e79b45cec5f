#!/usr/bin/env bash
# lv2bench_limits.sh [ROUNDS] [BUILD_DIR] [FRAMES]: our plug-ins against the limits of the soft
# clip's speed, in lv2bench (lilv-utils), side by side, ROUNDS rounds (default 7) of FRAMES frames
# a plug-in (default 524288, lv2bench's own, about half a millisecond), then each plug-in's
# median time and the ratios, each the median of the rounds' own ratios (a round's plug-ins meet
# the machine in much the same state; the load moves between rounds), with the quartiles:
#   mono, and stereo per channel (half its time), to the one-division limit (goal: at most 1.25)
#   mono CV to the two-division limit (goal: at most 1.15)
# Two tables, since the two ways of running lv2bench give different figures on some machines:
#   one run   a round is one lv2bench run over every plug-in of the two bundles (LV2_PATH holds
#             only them), one after the other in one process;
#   one each  a round runs lv2bench once a plug-in, each in turn in a process of its own.
# The limits are the throwaway plug-ins of lv2/bench/limits, built by the lv2 preset into
# BUILD_DIR (default build/lv2). A benchmark, not a test: it prints, and fails only when a
# plug-in does not run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lv2bench_rounds.sh"
rounds="${1:-7}"
build="${2:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build/lv2}"
# Absolute: lilv finds no bundle through a relative LV2_PATH.
build="$(cd "$build" && pwd)"
export LV2_PATH="$build/lv2-path:$build/bench-lv2"
# lv2bench's default length, as lv2bench runs when asked for nothing else; 20971520 frames (a
# few tens of milliseconds a plug-in) give steadier figures.
frames="${3:-524288}"
block=512
# shellcheck source=/dev/null
source "$build/lv2-uris.sh"
plugins=("$QV_LV2_URI_MONO" "$QV_LV2_URI_STEREO" "$QV_LV2_URI_MONO_CV"
         "$QV_LV2_URI_BENCH_BASE#one-division" "$QV_LV2_URI_BENCH_BASE#two-divisions")

times="$(mktemp)"
trap 'rm -f "$times"' EXIT

# The rounds of one lv2bench run each, as "URI seconds round" lines in $times like
# lv2bench_rounds.
one_run_rounds() {
  local run round
  for round in $(seq "$rounds"); do
    # lv2bench crashes on some failures; the check below says which plug-in did not run.
    run="$(lv2bench -b "$block" -n "$frames" 2>/dev/null)" || true
    for uri in "${plugins[@]}"; do
      awk -v u="$uri" -v r="$round" '$2 == u {print u, $1, r; found = 1} END {exit !found}' \
        <<<"$run" >>"$times" ||
        { echo "lv2bench did not run $uri (LV2_PATH=$LV2_PATH)" >&2; exit 1; }
    done
  done
}

table() {
  local one two
  one="$(median "$limits#one-division")"
  two="$(median "$limits#two-divisions")"
  echo "| plug-in | ns per frame (per channel) | limit | ratio | quartiles | goal |"
  echo "|---|---:|---|---:|---:|---:|"
  row "Quorvantine mono" "$ours#mono" 1 "one division" "$limits#one-division" 1.25
  row "Quorvantine stereo" "$ours#stereo" 2 "one division" "$limits#one-division" 1.25
  row "Quorvantine mono CV" "$ours#mono-cv" 1 "two divisions" "$limits#two-divisions" 1.15
  awk -v a="$one" -v b="$two" -v f="$frames" 'BEGIN {
    printf "| limit: one division | %.3f | | | | |\n| limit: two divisions | %.3f | | | | |\n", a * 1e9 / f, b * 1e9 / f }'
}
# A table row: the median time, and the median and quartiles of the rounds' ratios.
row() {
  local name="$1" uri="$2" channels="$3" limit_name="$4" limit_uri="$5" goal="$6"
  awk -v u="$uri" -v l="$limit_uri" '$1 == u {t[$3] = $2} $1 == l {b[$3] = $2}
    END {for (r in t) print t[r] / b[r]}' "$times" | sort -g |
    awk -v n="$name" -v t="$(median "$uri")" -v c="$channels" -v ln="$limit_name" -v g="$goal" \
      -v f="$frames" '{v[NR] = $1 / c} END {
        r = v[int((NR + 1) / 2)]
        printf "| %s | %.3f | %s | %.2f | %.2f-%.2f | %.2f %s |\n", n, t / c * 1e9 / f, ln, r,
          v[int(NR / 4) + 1], v[int(3 * NR / 4) + (NR % 4 != 0)], g, (r <= g ? "met" : "NOT met")
      }'
}

echo "lv2bench, $frames frames in blocks of $block, median of $rounds rounds, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //')"
echo
echo "One run over all five plug-ins a round:"
echo
one_run_rounds
table
: >"$times"
echo
echo "One lv2bench process a plug-in:"
echo
lv2bench_rounds "$rounds" "$block" "$frames" "${plugins[@]}"
table
