#!/usr/bin/env bash
# Splits a built binary into the file that ships and its debug symbols:
#   split-debug.sh OBJCOPY INPUT OUTPUT
# writes OUTPUT, stripped, with a debug link to OUTPUT.debug, and OUTPUT.debug itself. A debugger
# finds the symbols by that name beside the binary (or in its debug folders) and checks them by
# the checksum in the link. SOURCE_DATE_EPOCH=0 keeps objcopy from stamping PE headers with the
# time of the copy.
set -euo pipefail
[ $# -eq 3 ] || { sed -n '2,7p' "$0" >&2; exit 2; }
objcopy="$1" input="$2" output="$3"
export SOURCE_DATE_EPOCH=0
out_dir="$(dirname "$output")"
name="$(basename "$output")"
mkdir -p "$out_dir"
"$objcopy" --only-keep-debug "$input" "$output.debug"
# The link stores the debug file's name as given: make it from beside the file.
input="$(realpath "$input")"
( cd "$out_dir" && "$objcopy" --strip-all --add-gnu-debuglink="$name.debug" "$input" "$name" )
chmod 644 "$output.debug"
