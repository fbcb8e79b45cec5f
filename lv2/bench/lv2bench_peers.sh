#!/usr/bin/env bash
# lv2bench_peers.sh [ROUNDS] [BUILD_DIR]: lv2bench (lilv-utils) on our plug-ins, eg-amp and the peer clippers
# and saturators of Debian 12, in one run: ROUNDS rounds (default 5), each plug-in once a round
# in turn, so that all of them meet the machine alike; the table gives each one's median time and
# its ratio to eg-amp's. lv2bench feeds silence: lv2_material_bench measures real material.
# LV2_PATH must reach the bundle and /usr/lib/lv2; the URIs come from BUILD_DIR's lv2-uris.sh
# (default build/lv2).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lv2bench_rounds.sh"
rounds="${1:-5}"
# shellcheck source=/dev/null
source "${2:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build/lv2}/lv2-uris.sh"
frames=960000  # 20 s at 48 kHz
block=512
plugins=(
  "eg-amp (one multiplication a sample)|http://lv2plug.in/plugins/eg-amp"
  "Quorvantine mono|$QV_LV2_URI_MONO"
  "Quorvantine stereo|$QV_LV2_URI_STEREO"
  "Quorvantine mono CV|$QV_LV2_URI_MONO_CV"
  "SWH Fast overdrive|http://plugin.org.uk/swh-plugins/foverdrive"
  "MDA Overdrive|http://drobilla.net/plugins/mda/Overdrive"
  "x42 dpl (mono)|http://gareus.org/oss/lv2/dpl#mono"
  "LSP Limiter (mono)|http://lsp-plug.in/plugins/lv2/limiter_mono"
  "Calf Saturator|http://calf.sourceforge.net/plugins/Saturator"
)
times="$(mktemp)"
trap 'rm -f "$times"' EXIT
uris=()
for entry in "${plugins[@]}"; do uris+=("${entry#*|}"); done
lv2bench_rounds "$rounds" "$block" "$frames" "${uris[@]}"
amp="$(median http://lv2plug.in/plugins/eg-amp)"
echo "lv2bench, $frames frames of silence in blocks of $block, median of $rounds rounds"
echo
echo "| plug-in | ns per frame | ratio to eg-amp |"
echo "|---|---:|---:|"
for entry in "${plugins[@]}"; do
  name="${entry%%|*}" uri="${entry#*|}"
  t="$(median "$uri")"
  awk -v n="$name" -v t="$t" -v a="$amp" -v f="$frames" 'BEGIN {printf "| %s | %.2f | %.2f |\n", n, t * 1e9 / f, t / a}'
done
