#!/usr/bin/env bash
# qvhost render against a sox copy of the same file, side by side in one run: MINUTES of 48 kHz
# stereo float through the Linux module and through the Windows module under wine, each timed
# RUNS times in turn with `sox in.wav out.wav`; prints the medians and their ratios to the copy,
# and each render's peak memory (its largest process: qvhost, the child or wine) for the file
# and for its first minute, which are the same when memory does not grow with the length.
#   bench/render_vs_sox.sh [BUILD_DIR] [MINUTES] [RUNS]     (default build/linux, 60, 3)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build/linux}"
minutes="${2:-60}"
runs="${3:-3}"
qvhost="$build/bin/qvhost"
linux_module="$build/bin/Quorvantine.so"
windows_module="$(ls "$here"/build/windows/bin/Quorvantine.sem "$build"/bin/Quorvantine.sem 2>/dev/null | head -1 || true)"
for tool in sox /usr/bin/time "$qvhost"; do
  command -v "$tool" >/dev/null || { echo "render_vs_sox: $tool is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/qv-render-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
echo "render_vs_sox: $minutes min of 48 kHz stereo float in $work" >&2
sox -n -r 48000 -c 2 -e float -b 32 "$work/in.wav" synth "$((minutes * 60))" pinknoise gain -6 2>/dev/null
sox "$work/in.wav" "$work/minute.wav" trim 0 60

# Seconds of wall time of one command, its output discarded; its peak memory in KiB goes to
# $work/peak.
seconds() {
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>&1 || { echo "render_vs_sox: failed: $*" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mib() { awk -v k="$(cat "$work/peak")" 'BEGIN { printf "%.1f", k / 1024 }'; }

declare -a copy linux windows
for ((i = 0; i < runs; i++)); do
  copy+=("$(seconds sox "$work/in.wav" "$work/copy.wav")")
  rm -f "$work/copy.wav"
  linux+=("$(seconds "$qvhost" render "$linux_module" "$work/in.wav" "$work/linux.wav" -q)")
  linux_peak=$(mib)
  rm -f "$work/linux.wav"
  if [ -n "$windows_module" ]; then
    windows+=("$(seconds "$qvhost" render "$windows_module" "$work/in.wav" "$work/windows.wav" -q)")
    windows_peak=$(mib)
    rm -f "$work/windows.wav"
  fi
done
seconds "$qvhost" render "$linux_module" "$work/minute.wav" "$work/linux.wav" -q >/dev/null
linux_minute_peak=$(mib)
if [ -n "$windows_module" ]; then
  seconds "$qvhost" render "$windows_module" "$work/minute.wav" "$work/windows.wav" -q >/dev/null
  windows_minute_peak=$(mib)
fi

c=$(median "${copy[@]}")
l=$(median "${linux[@]}")
printf '%-34s %8.2f s\n' "sox copy (median of $runs)" "$c"
printf '%-34s %8.2f s  %sx the copy, peak %s MiB (%s MiB for 1 min)\n' "qvhost render, Linux module" "$l" \
  "$(ratio "$l" "$c")" "$linux_peak" "$linux_minute_peak"
if [ -n "$windows_module" ]; then
  w=$(median "${windows[@]}")
  printf '%-34s %8.2f s  %sx the copy, peak %s MiB (%s MiB for 1 min)\n' "qvhost render, Windows module" "$w" \
    "$(ratio "$w" "$c")" "$windows_peak" "$windows_minute_peak"
fi
