#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test on both targets:
#   Linux i386 (plain, under valgrind, and under AddressSanitizer with UndefinedBehaviorSanitizer),
#   the LV2 plug-in (x86-64) in Debian's LV2 hosts and in a headless Ardour session,
#   Windows PE32 under wine against the real Quorvantine.sem,
#   the release (scripts/release.sh) made twice from clean clones and compared byte for byte,
#   and a bounded libFuzzer run (clang, i386, ASan+UBSan).
# Every stage runs even when an earlier one failed (except after a failed set-up, which leaves
# nothing to build with). The summary at the end names each stage and the step that failed, and
# the exit status is non-zero if any stage failed.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# QV_JOBS caps the parallel build and test jobs on a shared machine, in this script and in every
# build it starts, the nested builds of other presets' tools included.
jobs="${QV_JOBS:-$(nproc)}"
export QV_JOBS="$jobs"
results=()
failed=0

summary() {
  echo "=== summary"
  printf '%s\n' "${results[@]}"
  local passed=$(( ${#results[@]} - failed ))
  [ "$failed" -eq 0 ] || echo "FAILED: $failed of ${#results[@]} stages"
  echo "stages: $passed passed, $failed failed"
}

record() {
  local outcome="$1" name="$2"
  results+=("$outcome  $name")
  [ "$outcome" = PASS ] || failed=$((failed + 1))
}

echo "=== set-up"
if ! bash scripts/setup.sh; then
  record FAIL "set-up (scripts/setup.sh)"
  summary
  exit 1
fi
record PASS "set-up"

# A build's or a tool's output goes to a log file: one line when it succeeds, the end of the log,
# which holds the error, when it fails.
#   run_logged LOG WHAT COMMAND...
run_logged() {
  local log="$1" what="$2"
  shift 2
  mkdir -p "$(dirname "$log")"
  if "$@" >"$log" 2>&1; then
    echo "$what: done (log: $log)"
    return 0
  fi
  echo "--- $what failed; the end of $log:"
  tail -n 60 "$log"
  return 1
}

# ctest's results, one line per test: the line announcing each start is left out. A failing
# test's output follows its line.
one_line_per_test() {
  grep -v -E '^ +Start +[0-9]+: '
}

# One preset: configure, build, then every test; a test program that is missing or finds no
# tests counts as a failure, never as a pass.
preset() {
  local name="$1" title="$2"
  shift 2  # the rest: more ctest options
  echo "=== $title"
  if ! cmake --preset "$name" >/dev/null; then
    record FAIL "$title: configure"
  elif ! run_logged "build/logs/$name-build.log" build cmake --build --preset "$name" -j "$jobs"; then
    record FAIL "$title: build"
  elif ! ctest --preset "$name" -j "$jobs" --no-tests=error "$@" | one_line_per_test; then
    record FAIL "$title: tests (see the list above)"
  else
    record PASS "$title"
  fi
}

# The plain Linux build's tests once more under valgrind's memcheck: leaks, and heap memory read
# or written out of bounds, after release or before it was set. Tests labelled
# valgrind-unsupported depend on what valgrind does not emulate (the floating-point control
# state) and run in the other stages only. Valgrind's findings are in one log per test;
# cmake/valgrind.supp names the one report that is expected (and why).
valgrind_stage() {
  local title="linux i386 tests under valgrind"
  local logs="build/linux/Testing/Temporary"
  echo "=== $title"
  if ! run_logged "build/logs/linux-build.log" build cmake --build --preset linux -j "$jobs"; then
    record FAIL "$title: build"
  elif ! ctest --test-dir build/linux --output-on-failure -j "$jobs" --no-tests=error \
      -LE valgrind-unsupported -T memcheck \
      --overwrite "MemoryCheckCommand=$(command -v valgrind)" \
      --overwrite "MemoryCheckCommandOptions=--error-exitcode=1 --leak-check=full --suppressions=$PWD/cmake/valgrind.supp" | one_line_per_test; then
    local number failures
    failures="$(ls -t "$logs"/LastTestsFailed_*.log 2>/dev/null | head -n 1)"
    for number in $(cut -d: -f1 "${failures:-/dev/null}"); do
      echo "--- valgrind log of test $number"
      cat "$logs/MemoryChecker.$number.log" 2>/dev/null
    done
    record FAIL "$title: tests (see the list above, logs in $logs)"
  else
    record PASS "$title"
  fi
}

# A bounded fuzz of the dispatcher and event entries and of the block loop, half a minute per
# target by default; scripts/fuzz.sh runs it as long as asked.
fuzz_stage() {
  local title="libFuzzer, ${QV_FUZZ_SECONDS:-30}s per target"
  echo "=== $title"
  if bash scripts/fuzz.sh "${QV_FUZZ_SECONDS:-30}"; then
    record PASS "$title"
  else
    record FAIL "$title (see above; inputs in build/linux-fuzz/findings)"
  fi
}

# The benchmark once, briefly, as a smoke check that it builds, runs and finds its kernels
# storing the module's bits; figures from so short a run mean nothing.
bench_stage() {
  local title="linux i386 benchmark smoke run"
  echo "=== $title"
  if run_logged build/logs/bench-smoke.log "benchmark" build/linux/bin/qv_bench --benchmark_min_time=0.01; then
    record PASS "$title"
  else
    record FAIL "$title"
  fi
}

# scripts/release.sh twice, in two clean clones of the committed HEAD with different folder names
# and some seconds apart: the DLL, qvhost.exe, every .so and every release file must match byte for byte.
# Only committed files take part. A failed comparison keeps the clones for a closer look.
reproducible_stage() {
  local title="release reproducible from two clean clones (scripts/release.sh)"
  echo "=== $title"
  local scratch head dir first second
  scratch="$(mktemp -d /tmp/qv-reproduce.XXXXXX)"
  head="$(git rev-parse HEAD)"
  first="$scratch/first" second="$scratch/second-clone-in-a-longer-path"
  for dir in "$first" "$second"; do
    [ "$dir" = "$first" ] || sleep 2
    if ! git clone -q --no-local . "$dir" || ! git -C "$dir" checkout -q --detach "$head"; then
      record FAIL "$title: git clone"
      return
    fi
    if ! QV_JOBS="$jobs" bash "$dir/scripts/release.sh" >"$dir.log" 2>&1; then
      tail -n 30 "$dir.log"
      record FAIL "$title: scripts/release.sh in $dir (log $dir.log)"
      return
    fi
  done
  # What each build shipped or packed, by path inside the clone.
  artefacts() {
    ( cd "$1" && find dist/release build/release-windows/bin/Quorvantine.sem build/release-windows/bin/qvhost.exe \
        $( [ -d build/release-lv2 ] && echo build/release-lv2 ) -type f \
        \( -path 'dist/release/*' -o -name '*.sem' -o -name '*.exe' -o -name '*.so' \) | LC_ALL=C sort )
  }
  local file differ=0
  if [ "$(artefacts "$first")" != "$(artefacts "$second")" ]; then
    echo "the two builds made different sets of files"
    diff <(artefacts "$first") <(artefacts "$second")
    differ=1
  fi
  for file in $(artefacts "$first"); do
    if cmp -s "$first/$file" "$second/$file"; then
      echo "same: $file"
    else
      echo "DIFFERS: $file"
      differ=1
    fi
  done
  if [ "$differ" -eq 0 ]; then
    rm -rf "$scratch"
    record PASS "$title"
  else
    record FAIL "$title (clones kept in $scratch)"
  fi
}

preset linux "linux i386 tests"
bench_stage
# The LV2 plug-in, native x86-64: its tests through lv2_descriptor, then renders in Debian's LV2
# hosts compared sample for sample with the module's renders by the Linux i386 build that the
# preset makes for them.
preset lv2 "LV2 plug-in in Debian's hosts" -LE daw
# The LV2 plug-in in a headless Ardour 7 session (dummy backend: no display, no JACK), exported
# and compared with the module's renders, before and after a reload; faulty copies of the
# plug-in must be rejected, and an oversampled export must be in time. About two minutes.
daw_stage() {
  local title="LV2 plug-in in a headless Ardour session"
  local started=$SECONDS
  echo "=== $title"
  if ! run_logged "build/logs/lv2-daw-build.log" build cmake --build --preset lv2 -j "$jobs"; then
    record FAIL "$title: build"
  elif ! ctest --preset lv2 -L daw -j "$(( jobs < 3 ? jobs : 3 ))" --no-tests=error | one_line_per_test; then
    record FAIL "$title: tests (see the list above)"
  else
    record PASS "$title ($((SECONDS - started)) s)"
  fi
}
daw_stage
valgrind_stage
preset linux-asan "linux i386 tests under ASan+UBSan"
preset windows "windows PE32 tests under wine"
reproducible_stage
fuzz_stage

summary
[ "$failed" -eq 0 ]
