#!/usr/bin/env bash
# Checks that the object files of the wider kernels (those compiled with -mavx or -mavx512f, named
# *kernel_avx*) define nothing with external linkage but their kernels: any other such function,
# an inline one from a shared header for instance, could be the copy that the linker keeps for
# every caller, and would run AVX instructions on a processor without them.
#
#   check_width_objects.sh NM OBJECT...
#   check_width_objects.sh --expect-failure NM OBJECT...   passes only if the check fails
set -uo pipefail

expect_failure=0
if [[ "${1:-}" == "--expect-failure" ]]; then
  expect_failure=1
  shift
fi
nm_tool="$1"
shift

# The kernels, and the 32-bit position-independent code's thunks, which are the same bytes
# whatever the instruction set.
allowed='^(clipper::(clip|boundedHeldClip|boundedClip)Block[A-Za-z0-9]*\(|__x86\.get_pc_thunk\.)'
# CMake hands a list of object files over as one argument, separated by semicolons.
objects=()
for argument in "$@"; do
  IFS=';' read -ra parts <<<"$argument"
  objects+=("${parts[@]}")
done
checked=0
failed=0
for object in "${objects[@]}"; do
  [[ "$(basename "$object")" == *kernel_avx* ]] || continue
  checked=$((checked + 1))
  while read -r name; do
    if [[ ! "$name" =~ $allowed ]]; then
      echo "$(basename "$object") defines $name"
      failed=1
    fi
  done < <("$nm_tool" --defined-only --extern-only --demangle "$object" | awk 'NF >= 3 {$1 = ""; $2 = ""; sub(/^  /, ""); print}')
done
if [[ $checked -eq 0 ]]; then
  echo "no kernel object file of a wider width among the arguments"
  exit 1
fi
if [[ $expect_failure -eq 1 ]]; then
  if [[ $failed -eq 1 ]]; then
    echo "rejected, as it must be"
    exit 0
  fi
  echo "the faulty object file passed"
  exit 1
fi
[[ $failed -eq 0 ]] && echo "$checked object files define their kernels only"
exit $failed
