#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test on both targets:
#   Linux i386 (plain, under valgrind, and under AddressSanitizer with UndefinedBehaviorSanitizer),
#   the LV2 plug-in (x86-64) in Debian's LV2 hosts and in a headless Ardour session,
#   Windows PE32 under wine against the real Quorvantine.sem,
#   the release (scripts/release.sh) made twice from clean clones and compared byte for byte,
#   and a bounded libFuzzer run (clang, i386, ASan+UBSan).
# Every stage runs even when an earlier one failed (except after a failed set-up, which leaves
# nothing to build with, and the tests of a build that failed). The summary at the end names each
# stage, the step that failed and the stage's wall time, then the total; the exit status is
# non-zero if any stage failed.
#
# The builds and the stages that keep the processors busy (valgrind, the release builds, the
# fuzzers) run one after another in the foreground, each with every job it may have. The test
# stages that spend most of their time waiting (on child processes, wine, Ardour's exports) run
# side by side with them, as soon as their build is done, each in a build folder of its own:
# their output goes to a log of their own (build/logs/stages/), shown whole at the end. The
# Windows tests are the only stage that runs many programs under wine at once; cmake/wine-test.sh
# passes a Windows program only when it proves that it ran to its end, whatever wine's exit
# status says under the load of the stages beside it.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# QV_JOBS caps the parallel build and test jobs on a shared machine, in this script and in every
# build it starts, the nested builds of other presets' tools included.
jobs="${QV_JOBS:-$(nproc)}"
export QV_JOBS="$jobs"
stages="build/logs/stages"
rm -rf "$stages"
mkdir -p "$stages"
started=$SECONDS
side_by_side_jobs=()  # "pid|log|keys" of each job started by side_by_side

# A job in the background of a script ignores interrupts, so an interrupt or a TERM of this
# script ends the stages running side by side itself, each with its whole process tree.
end_tree() {
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do end_tree "$child"; done
  kill -TERM "$1" 2>/dev/null
}
end_side_by_side() {
  local job
  for job in "${side_by_side_jobs[@]}"; do end_tree "${job%%|*}"; done
  exit 130
}
trap end_side_by_side INT TERM

# "42 s", "3 min 05 s"
duration() {
  local seconds="$1"
  if [ "$seconds" -ge 60 ]; then
    printf '%d min %02d s' $((seconds / 60)) $((seconds % 60))
  else
    printf '%d s' "$seconds"
  fi
}

# A stage: announced, timed, and its outcome recorded under KEY, which orders the summary.
#   stage KEY TITLE FUNCTION [ARGS...]   FUNCTION calls record once with the outcome
stage() {
  stage_key="$1" stage_title="$2" stage_started=$SECONDS
  shift 2
  echo "=== $stage_title"
  "$@"
  [ -f "$stages/$stage_key.result" ] || record FAIL "ended without an outcome"
}

# record PASS|FAIL [WHAT FAILED]
record() {
  local title="$stage_title"
  [ -n "${2:-}" ] && title="$title: $2"
  printf '%s\t%s\t%s\n' "$1" "$title" "$(duration $((SECONDS - stage_started)))" >"$stages/$stage_key.result"
}

# A stage that cannot run because a build it needs failed.
#   not_run KEY TITLE BUILD
not_run() {
  stage_key="$1" stage_title="$2" stage_started=$SECONDS
  record FAIL "not run: the $3 build failed"
}

# Runs stages in the background, side by side with what follows, their output in one log.
#   side_by_side NAME "KEY..." FUNCTION [ARGS...]   KEY...: the keys of the stages it runs
side_by_side() {
  local name="$1" keys="$2" log="$stages/$1.log"
  shift 2
  echo "--- $name: side by side from here on, output in $log"
  ( "$@" ) >"$log" 2>&1 </dev/null &
  last_side_by_side=$!
  side_by_side_jobs+=("$!|$log|$keys")
}

# Waits for every job started by side_by_side and shows its output; a stage whose job ended
# without recording an outcome (killed, say) fails.
collect_side_by_side() {
  local job pid log keys key
  for job in "${side_by_side_jobs[@]}"; do
    IFS='|' read -r pid log keys <<<"$job"
    wait "$pid" 2>/dev/null  # (one that was waited for already has ended)
    echo "=== (side by side) $(basename "$log" .log), its output:"
    cat "$log"
    for key in $keys; do
      [ -f "$stages/$key.result" ] ||
        printf 'FAIL\t%s\t-\n' "stage $key: ended without an outcome (log $log)" >"$stages/$key.result"
    done
  done
  side_by_side_jobs=()
}

summary() {
  echo "=== summary"
  local file outcome title time passed=0 failed=0
  for file in "$stages"/*.result; do
    IFS=$'\t' read -r outcome title time <"$file"
    printf '%s  %s (%s)\n' "$outcome" "$title" "$time"
    if [ "$outcome" = PASS ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  done
  [ "$failed" -eq 0 ] || echo "FAILED: $failed of $((passed + failed)) stages"
  echo "total wall time $(duration $((SECONDS - started)))"
  echo "stages: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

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

setup_stage() {
  if bash scripts/setup.sh; then record PASS; else record FAIL "scripts/setup.sh"; fi
}

# Configures and builds a preset; more configure options may follow the name.
build_stage() {
  local name="$1"
  shift
  if ! run_logged "build/logs/$name-configure.log" configure cmake --preset "$name" "$@"; then
    record FAIL configure
  elif ! run_logged "build/logs/$name-build.log" build cmake --build --preset "$name" -j "$jobs"; then
    record FAIL build
  else
    record PASS
  fi
}
built() { grep -q '^PASS' "$stages/$1.result" 2>/dev/null; }

# Every test of a built preset; a test program that is missing or finds no tests counts as a
# failure, never as a pass. More ctest options may follow the name.
tests_stage() {
  local name="$1"
  shift
  if ctest --preset "$name" -j "$jobs" --no-tests=error "$@" | one_line_per_test; then
    record PASS
  else
    record FAIL "tests (see the list above)"
  fi
}

# The plain Linux build's tests once more under valgrind's memcheck: leaks, and heap memory read
# or written out of bounds, after release or before it was set. Tests labelled
# valgrind-unsupported depend on what valgrind does not emulate (the floating-point control
# state), or are shell scripts over built files that would only check bash, and run in the other
# stages only. Valgrind's findings are in one log per test; cmake/valgrind.supp names the
# reports that are expected (and why). QV_TEST_MATERIAL=short
# gives the suites that pour much random material through the module the same cases with less
# of it (tests/support/material_size.h): the plain run has compared every value already.
valgrind_stage() {
  local logs="build/linux/Testing/Temporary"
  if ! QV_TEST_MATERIAL=short ctest --test-dir build/linux --output-on-failure -j "$jobs" --no-tests=error \
      -LE valgrind-unsupported -T memcheck \
      --overwrite "MemoryCheckCommand=$(command -v valgrind)" \
      --overwrite "MemoryCheckCommandOptions=--error-exitcode=1 --leak-check=full --suppressions=$PWD/cmake/valgrind.supp" | one_line_per_test; then
    local number failures
    failures="$(ls -t "$logs"/LastTestsFailed_*.log 2>/dev/null | head -n 1)"
    for number in $(cut -d: -f1 "${failures:-/dev/null}"); do
      echo "--- valgrind log of test $number"
      cat "$logs/MemoryChecker.$number.log" 2>/dev/null
    done
    record FAIL "tests (see the list above, logs in $logs)"
  else
    record PASS
  fi
}

# A bounded fuzz of the dispatcher and event entries and of the block loop, half a minute per
# target by default; scripts/fuzz.sh runs it as long as asked.
fuzz_stage() {
  if bash scripts/fuzz.sh "${QV_FUZZ_SECONDS:-30}"; then
    record PASS
  else
    record FAIL "see above; inputs in build/linux-fuzz/findings"
  fi
}

# The benchmark once, briefly, as a smoke check that it builds, runs and finds its kernels
# storing the module's bits; figures from so short a run mean nothing.
bench_stage() {
  if run_logged build/logs/bench-smoke.log "benchmark" build/linux/bin/qv_bench --benchmark_min_time=0.01; then
    record PASS
  else
    record FAIL
  fi
}

# scripts/release.sh twice, in two clean clones of the committed HEAD with different folder names
# and some seconds apart: the DLL, qvhost.exe, every .so and every release file must match byte for byte.
# Only committed files take part. A failed comparison keeps the clones for a closer look.
reproducible_stage() {
  local scratch head dir first second
  scratch="$(mktemp -d /tmp/qv-reproduce.XXXXXX)"
  head="$(git rev-parse HEAD)"
  first="$scratch/first" second="$scratch/second-clone-in-a-longer-path"
  for dir in "$first" "$second"; do
    [ "$dir" = "$first" ] || sleep 2
    if ! git clone -q --no-local . "$dir" || ! git -C "$dir" checkout -q --detach "$head"; then
      record FAIL "git clone"
      return
    fi
    if ! QV_JOBS="$jobs" bash "$dir/scripts/release.sh" >"$dir.log" 2>&1; then
      tail -n 30 "$dir.log"
      record FAIL "scripts/release.sh in $dir (log $dir.log)"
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
    record PASS
  else
    record FAIL "clones kept in $scratch"
  fi
}

# The plain Linux build: its tests, then the benchmark's smoke run.
linux_tests() {
  stage 11 "linux i386 tests" tests_stage linux
  stage 12 "linux i386 benchmark smoke run" bench_stage
}

# The LV2 plug-in, native x86-64: its tests through lv2_descriptor, then renders in Debian's LV2
# hosts compared sample for sample with the module's renders by the Linux i386 build. Then the
# plug-in in a headless Ardour 7 session (dummy backend: no display, no JACK), exported and
# compared with the module's renders, before and after a reload; faulty copies of the plug-in
# must be rejected, and an oversampled export must be in time. One Ardour at a time.
lv2_tests() {
  stage 21 "LV2 plug-in in Debian's hosts" tests_stage lv2 -LE daw
  stage 22 "LV2 plug-in in a headless Ardour session" tests_stage lv2 -L daw
}

stage 00 "set-up" setup_stage
if ! built 00; then
  summary
  exit 1
fi

stage 10 "build: linux i386 (with the Windows qvhost.exe that serves Windows modules)" build_stage linux
if built 10; then
  side_by_side linux-tests "11 12" linux_tests
  linux_tests_job=$last_side_by_side
else
  not_run 11 "linux i386 tests" "linux i386"
  not_run 12 "linux i386 benchmark smoke run" "linux i386"
fi

# The lv2 preset's reference renders come from the linux build just made, not from a second
# build of the same sources; without it (empty), the preset builds them itself.
lv2_reference=""
built 10 && lv2_reference="$PWD/build/linux/bin"
stage 20 "build: LV2 plug-in" build_stage lv2 -DQV_LV2_REFERENCE_BIN="$lv2_reference"
if built 20; then
  side_by_side lv2-tests "21 22" lv2_tests
else
  not_run 21 "LV2 plug-in in Debian's hosts" LV2
  not_run 22 "LV2 plug-in in a headless Ardour session" LV2
fi

stage 30 "build: windows PE32" build_stage windows
if built 30; then
  side_by_side windows-tests 31 stage 31 "windows PE32 tests under wine" tests_stage windows
else
  not_run 31 "windows PE32 tests under wine" "windows PE32"
fi

stage 40 "build: linux i386 under ASan+UBSan" build_stage linux-asan
if built 40; then
  side_by_side asan-tests 41 stage 41 "linux i386 tests under ASan+UBSan" tests_stage linux-asan
else
  not_run 41 "linux i386 tests under ASan+UBSan" "ASan+UBSan"
fi

# Valgrind runs the plain Linux build's tests again, in its folder: after the plain run there.
if built 10; then
  wait "$linux_tests_job"
  stage 13 "linux i386 tests under valgrind" valgrind_stage
else
  not_run 13 "linux i386 tests under valgrind" "linux i386"
fi
stage 50 "release reproducible from two clean clones (scripts/release.sh)" reproducible_stage
stage 60 "libFuzzer, ${QV_FUZZ_SECONDS:-30}s per target" fuzz_stage

collect_side_by_side
summary
