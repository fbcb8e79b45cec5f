#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test on both targets:
#   Linux i386 (plain, and under AddressSanitizer with UndefinedBehaviorSanitizer),
#   Windows PE32 under wine against the real Quorvantine.sem.
# Exits non-zero if any stage fails; the summary at the end names each stage.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh || { echo "setup failed" >&2; exit 1; }

jobs="$(nproc)"
results=()
failed=0

stage() {
  local name="$1"; shift
  echo "=== $name"
  if "$@"; then
    results+=("PASS  $name")
  else
    results+=("FAIL  $name")
    failed=$((failed + 1))
  fi
}

preset() {
  cmake --preset "$1" >/dev/null &&
    cmake --build --preset "$1" -j "$jobs" &&
    ctest --preset "$1" -j "$jobs"
}

stage "linux i386 tests" preset linux
stage "linux i386 tests under ASan+UBSan" preset linux-asan
stage "windows PE32 tests under wine" preset windows

echo "=== summary"
printf '%s\n' "${results[@]}"
passed=$(( ${#results[@]} - failed ))
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
