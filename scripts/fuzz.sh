#!/usr/bin/env bash
# Builds the libFuzzer targets (preset linux-fuzz) and fuzzes each for a while.
#   scripts/fuzz.sh [SECONDS] [JOBS]   each target for SECONDS (default 600) with JOBS workers
#   scripts/fuzz.sh --merge            fold what the runs found into the corpus in the repository
# The working corpus of each target is build/linux-fuzz/corpus/<target>, seeded from
# fuzz/corpus/<target> and kept between runs; findings go to build/linux-fuzz/findings/. Exits
# non-zero when a target found a crash, a sanitizer report or a difference from the model.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

targets=(fuzz_entries fuzz_block_loop fuzz_wav_reader)
build=build/linux-fuzz
export ASAN_OPTIONS="${ASAN_OPTIONS:-allocator_may_return_null=1:quarantine_size_mb=16:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer || true)}"

# The build's output goes to a log, shown (its end) only when the build fails.
mkdir -p build/logs
if ! { cmake --preset linux-fuzz && cmake --build --preset linux-fuzz -j "${QV_JOBS:-$(nproc)}"; } \
    >build/logs/linux-fuzz-build.log 2>&1; then
  tail -n 60 build/logs/linux-fuzz-build.log
  echo "fuzz: build failed (log: build/logs/linux-fuzz-build.log)" >&2
  exit 1
fi

corpus_of() { echo "fuzz/corpus/${1#fuzz_}"; }

if [ "${1:-}" = "--merge" ]; then
  for target in "${targets[@]}"; do
    work="$build/corpus/$target"
    [ -d "$work" ] || continue
    "$build/bin/$target" -merge=1 "$(corpus_of "$target")" "$work" 2>&1 | tail -1
  done
  exit 0
fi

seconds="${1:-600}"
jobs="${2:-1}"
failed=0
mkdir -p "$build/findings"
for target in "${targets[@]}"; do
  work="$build/corpus/$target"
  mkdir -p "$work"
  echo "=== $target for ${seconds}s"
  options=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$build/findings/$target-")
  [ "$jobs" -gt 1 ] && options+=(-fork="$jobs")
  # The progress lines are many; the start, the end and any report are kept.
  "$build/bin/$target" "${options[@]}" "$work" "$(corpus_of "$target")" 2>&1 |
    grep -vE '^#[0-9]+.*(NEW|REDUCE|pulse)|^".*" # Uses'
  status="${PIPESTATUS[0]}"
  if [ "$status" -ne 0 ]; then
    echo "fuzz: $target found something; the input is in $build/findings/" >&2
    failed=1
  fi
done
exit "$failed"
