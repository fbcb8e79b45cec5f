#!/usr/bin/env bash
# The launcher of the Windows test programs (CMAKE_CROSSCOMPILING_EMULATOR of the windows
# preset): runs PROGRAM under wine through wine-run.sh, and passes a GoogleTest program only when
# it proves that it ran to its end. Under parallel load wine can report exit status 0 for a
# program that crashed, so the status alone proves nothing: the program must also leave a
# complete XML report with no failures in it.
#   wine-test.sh PROGRAM [ARGS]
# Any other program (qvhost.exe in the compare tests) runs as wine-run.sh runs it; those tests
# prove their end by the line they must print (PASS_REGULAR_EXPRESSION).
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
program="$1"
shift

# A GoogleTest program carries the name of its report flag.
if ! grep -q -a -F 'gtest_output' "$program" 2>/dev/null; then
  exec "$here/wine-run.sh" "$program" "$@"
fi

scratch="$(mktemp -d "${TMPDIR:-/tmp}/qv-wine-test.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
report="$scratch/report.xml"
name="$(basename "$program")"

# One run: 0 when it passed and proved its end, 1 when it did not run to its end or reported a
# failure, 2 when its report is complete and clean but wine's status says otherwise.
run_once() {
  rm -f "$report"
  # Wine's drive Z: is the Linux root.
  "$here/wine-run.sh" "$program" "$@" "--gtest_output=xml:Z:${report//\//\\}"
  status=$?
  if [ ! -s "$report" ] || ! grep -q '</testsuites>' "$report"; then
    echo "wine-test: $name did not run to its end: no complete test report (wine's exit status: $status)" >&2
    return 1
  fi
  local header
  header="$(head -n 3 "$report")"
  if ! grep -q '<testsuites [^>]*failures="0"[^>]*errors="0"' <<<"$header"; then
    echo "wine-test: $name reports failed tests (wine's exit status: $status)" >&2
    return 1
  fi
  [ "$status" -eq 0 ] || return 2
  return 0
}

run_once "$@"
outcome=$?
# Under heavy parallel load wine itself was seen to crash while tearing down a program whose
# report was already complete and clean. That earns one more run; a fault of the program at
# unload repeats and fails.
if [ "$outcome" -eq 2 ]; then
  echo "wine-test: $name passed every test but wine exited with status $status; running it once more" >&2
  run_once "$@"
  outcome=$?
fi
if [ "$outcome" -ne 0 ]; then
  [ "$outcome" -eq 2 ] && echo "wine-test: $name passed every test twice but wine exited with status $status both times" >&2
  exit $(( status == 0 ? 1 : status ))
fi
exit 0
