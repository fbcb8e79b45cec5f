#!/usr/bin/env bash
# Checks one property of a built module file, from the file itself.
#
#   check_module_file.sh CHECK FILE
#   check_module_file.sh --expect-failure REGEX CHECK FILE
#       passes only if CHECK fails on FILE with a message matching REGEX (proves the check bites)
#   check_module_file.sh --patch-machine IN OUT
#       copies IN to OUT with the header's machine field changed to another architecture
#
# PE checks:  pe-machine      PE32 (not PE32+) DLL for i386
#             pe-exports      exactly getModuleProperties and makeModule, by name, undecorated
#             pe-imports      only KERNEL32.dll and msvcrt.dll, no delay-loaded DLLs
#             pe-constructors no static constructor of our own: the constructor list holds only
#                             the runtime's own entries
#             pe-version      a version resource with EXPECTED_VERSION as file and product
#                             version, the product name and EXPECTED_COPYRIGHT
#             pe-timestamp    no link time stamp in the header (0), so that rebuilds match
# ELF checks: elf-machine, elf-exports, elf-constructors (.init_array / .ctors), likewise.
# Either:     stripped        no debug sections; a debug link naming FILE.debug beside it, whose
#                             checksum matches, and that file holds the debug information
#
# Tools come from the environment: OBJDUMP, NM, OBJCOPY and WINDRES (the target's binutils).
# SANITIZED_BUILD=1 also accepts the per-file constructors that a sanitizer adds.
set -uo pipefail

OBJDUMP="${OBJDUMP:-objdump}"
NM="${NM:-nm}"
OBJCOPY="${OBJCOPY:-objcopy}"
WINDRES="${WINDRES:-windres}"

readonly EXPECTED_EXPORTS="getModuleProperties makeModule"
readonly ALLOWED_PE_IMPORTS="kernel32.dll msvcrt.dll"
# Constructors that the language runtime itself puts into every library, by symbol name as the
# symbol table spells it: libgcc's registration of unwind tables on Windows (C names carry a
# leading underscore there), and the C runtime's frame_dummy on Linux.
readonly RUNTIME_CONSTRUCTORS="_register_frame_ctor frame_dummy"

failures=0
fail() {
  echo "FAIL $check: $*"
  failures=$((failures + 1))
}

# Little-endian unsigned integer of `size` bytes at `offset` of the file.
read_uint() {
  local file="$1" offset="$2" size="$3"
  od -An -tu"$size" -j "$offset" -N "$size" "$file" | tr -d ' \n'
}

pe_header_offset() {
  local file="$1"
  [ "$(head -c 2 "$file")" = "MZ" ] || { fail "not an MZ/PE file"; return 1; }
  local offset
  offset="$(read_uint "$file" 60 4)"
  [ "$(tail -c +"$((offset + 1))" "$file" | head -c 4 | od -An -tx1 | tr -d ' \n')" = "50450000" ] ||
    { fail "no PE signature at offset $offset"; return 1; }
  echo "$offset"
}

check_pe_machine() {
  local file="$1" pe machine characteristics magic
  pe="$(pe_header_offset "$file")" || return
  machine="$(read_uint "$file" $((pe + 4)) 2)"
  characteristics="$(read_uint "$file" $((pe + 22)) 2)"
  magic="$(read_uint "$file" $((pe + 24)) 2)"
  [ "$machine" = $((0x14c)) ] || fail "machine is $(printf '0x%x' "$machine"), not i386 (0x14c)"
  [ "$magic" = $((0x10b)) ] || fail "optional header magic is $(printf '0x%x' "$magic"), not PE32 (0x10b)"
  [ $((characteristics & 0x2000)) -ne 0 ] || fail "not marked as a DLL"
}

sorted_words() { tr ' ' '\n' | sed '/^$/d' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'; }

check_pe_exports() {
  local file="$1" dump names addresses
  dump="$("$OBJDUMP" -p "$file")" || { fail "$OBJDUMP cannot read the file"; return; }
  # The name table lists exported names; the address table every export, with or without one.
  names="$(printf '%s\n' "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] \(.*\)$/\1/p' | tr '\n' ' ' | sorted_words)"
  addresses="$(printf '%s\n' "$dump" | grep -cE '^[[:space:]]*\[ *[0-9]+\] \+base\[')"
  [ "$names" = "$EXPECTED_EXPORTS" ] || fail "exported names are '$names', expected '$EXPECTED_EXPORTS'"
  [ "$addresses" -eq 2 ] || fail "$addresses exports in the address table, expected 2"
}

check_pe_imports() {
  local file="$1" dump dll
  dump="$("$OBJDUMP" -p "$file")" || { fail "$OBJDUMP cannot read the file"; return; }
  while read -r dll; do
    [ -n "$dll" ] || continue
    case " $ALLOWED_PE_IMPORTS " in
      *" $(printf '%s' "$dll" | tr '[:upper:]' '[:lower:]') "*) ;;
      *) fail "imports $dll" ;;
    esac
  done < <(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: *//p')
  # Data directory 13: "Entry d RVA SIZE Delay Import Directory".
  if grep -E '^Entry d ' <<<"$dump" | grep -vE '^Entry d 0+ 0+ ' >/dev/null; then
    fail "has a delay-load import directory"
  fi
}

# Symbol table as "address name" lines for text symbols, addresses as plain hex.
text_symbols() {
  "$NM" "$1" 2>/dev/null | awk '$2 ~ /^[tT]$/ { print $1, $3 }'
}

# Names of the functions at the given addresses (hex, one per line), or "?ADDRESS".
name_functions() {
  local symbols="$1" address
  while read -r address; do
    [ -n "$address" ] || continue
    local name
    name="$(printf '%s\n' "$symbols" | awk -v a="$address" 'tolower($1) == tolower(a) && $2 !~ /^\./ { print $2; exit }')"
    echo "${name:-?$address}"
  done
}

# Any dynamic initialiser that the compiler made for a global object of ours.
check_no_initialiser_symbols() {
  local symbols="$1" found
  found="$(printf '%s\n' "$symbols" | awk '{ print $2 }' | grep -E '_GLOBAL__sub_I_|_GLOBAL__I_' | tr '\n' ' ')"
  [ -z "$found" ] || fail "static initialisers: $found"
}

check_entries_are_runtime() {
  local where="$1"; shift
  local name
  for name in "$@"; do
    case " $RUNTIME_CONSTRUCTORS " in
      *" $name "*) continue ;;
    esac
    # A sanitizer build registers each instrumented file with the sanitizer runtime this way.
    if [ "${SANITIZED_BUILD:-0}" = 1 ] && [[ "$name" =~ ^_sub_I_00099_[0-9]+$ ]]; then
      continue
    fi
    fail "$where runs $name"
  done
}

# The 32-bit little-endian words of an `objdump -s` dump on stdin, one per line, as 8 hex digits.
dump_words() {
  sed -n 's/^ [0-9a-f]\{4,\} \(\([0-9a-f]\{2,8\} \{0,1\}\)\{1,4\}\) .*$/\1/p' | tr -d ' \n' |
    fold -w 8 | sed -n 's/^\(..\)\(..\)\(..\)\(..\)$/\4\3\2\1/p'
}

# Words of the file's memory from `start` to `stop` (hex addresses).
memory_words() {
  "$OBJDUMP" -s --start-address=0x"$2" --stop-address=0x"$3" "$1" | dump_words
}

check_pe_constructors() {
  local file="$1" symbols start stop
  symbols="$(text_symbols "$file")"
  [ -n "$symbols" ] || { fail "no symbol table to read the constructor list from"; return; }
  check_no_initialiser_symbols "$symbols"
  # The runtime runs the words between its -1 marker at __CTOR_LIST__ and the terminating 0.
  start="$(printf '%s\n' "$symbols" | awk '$2 == "__CTOR_LIST__" { print $1; exit }')"
  stop="$(printf '%s\n' "$symbols" | awk '$2 == "__DTOR_LIST__" { print $1; exit }')"
  [ -n "$start" ] && [ -n "$stop" ] || { fail "no __CTOR_LIST__/__DTOR_LIST__"; return; }
  local words entries=()
  words="$(memory_words "$file" "$start" "$stop")"
  [ "$(printf '%s\n' "$words" | head -n 1)" = "ffffffff" ] || { fail "constructor list has no -1 marker"; return; }
  local word
  while read -r word; do
    [ "$word" = "00000000" ] && break
    entries+=("$word")
  done < <(printf '%s\n' "$words" | tail -n +2)
  local names=()
  mapfile -t names < <(printf '%s\n' "${entries[@]}" | name_functions "$symbols")
  check_entries_are_runtime "the constructor list" "${names[@]}"
}

check_pe_version() {
  local file="$1" rc numbers
  : "${EXPECTED_VERSION:?EXPECTED_VERSION must name the version}"
  rc="$("$WINDRES" -i "$file" -O rc 2>/dev/null)"
  # Here-strings, not pipes: under pipefail, grep -q leaving early would fail the pipe.
  grep -q 'VERSIONINFO' <<<"$rc" || { fail "no version resource"; return; }
  numbers="${EXPECTED_VERSION//./, }, 0"
  local expected trimmed
  trimmed="$(sed 's/^[[:space:]]*//' <<<"$rc")"
  for expected in "FILEVERSION $numbers" "PRODUCTVERSION $numbers" \
      "VALUE \"FileVersion\", \"$EXPECTED_VERSION\"" "VALUE \"ProductVersion\", \"$EXPECTED_VERSION\"" \
      'VALUE "ProductName", "Quorvantine"' "VALUE \"LegalCopyright\", \"${EXPECTED_COPYRIGHT:-}\""; do
    grep -qxF "$expected" <<<"$trimmed" ||
      fail "version resource lacks '$expected'"
  done
}

check_pe_timestamp() {
  local file="$1" pe stamp
  pe="$(pe_header_offset "$file")" || return
  stamp="$(read_uint "$file" $((pe + 8)) 4)"
  [ "$stamp" = 0 ] || fail "link time stamp $stamp in the header, expected 0"
}

check_stripped() {
  local file="$1" debug="$1.debug" sections
  sections="$("$OBJDUMP" -h "$file")" || { fail "$OBJDUMP cannot read the file"; return; }
  if grep -qE '^ *[0-9]+ \.debug_' <<<"$sections"; then
    fail "has debug sections"
  fi
  grep -qE '^ *[0-9]+ \.gnu_debuglink ' <<<"$sections" || { fail "no debug link"; return; }
  [ -f "$debug" ] || { fail "no debug file $debug beside it"; return; }
  grep -qE '^ *[0-9]+ \.debug_info ' <<<"$("$OBJDUMP" -h "$debug")" || fail "$debug holds no debug information"
  # The link holds the debug file's name and checksum: linking a copy afresh must give the file.
  local scratch
  scratch="$(mktemp -d)"
  cp "$file" "$scratch/linked"
  ( cd "$(dirname "$debug")" &&
    SOURCE_DATE_EPOCH=0 "$OBJCOPY" --remove-section=.gnu_debuglink "$scratch/linked" &&
    SOURCE_DATE_EPOCH=0 "$OBJCOPY" --add-gnu-debuglink="$(basename "$debug")" "$scratch/linked" ) ||
    fail "$OBJCOPY cannot relink the debug file"
  cmp -s "$scratch/linked" "$file" || fail "debug link does not name $(basename "$debug") with its checksum"
  rm -rf "$scratch"
}

check_elf_machine() {
  local file="$1" magic class type machine
  magic="$(head -c 4 "$file" | od -An -tx1 | tr -d ' \n')"
  [ "$magic" = "7f454c46" ] || { fail "not an ELF file"; return; }
  class="$(read_uint "$file" 4 1)"
  type="$(read_uint "$file" 16 2)"
  machine="$(read_uint "$file" 18 2)"
  [ "$class" = 1 ] || fail "ELF class $class, not 32-bit"
  [ "$type" = 3 ] || fail "ELF type $type, not a shared object"
  [ "$machine" = 3 ] || fail "machine $machine, not i386 (3)"
}

check_elf_exports() {
  local file="$1" names
  names="$("$NM" -D --defined-only "$file" 2>/dev/null | awk 'NF == 3 && $2 ~ /^[A-Zui]$/ { print $3 }' | sed 's/@.*//' | tr '\n' ' ' | sorted_words)"
  [ "$names" = "$EXPECTED_EXPORTS" ] || fail "exported names are '$names', expected '$EXPECTED_EXPORTS'"
}

check_elf_constructors() {
  local file="$1" symbols section
  symbols="$(text_symbols "$file")"
  [ -n "$symbols" ] || { fail "no symbol table to name the constructors"; return; }
  check_no_initialiser_symbols "$symbols"
  for section in .init_array .ctors; do
    local words names=()
    # .ctors, where present, carries -1 and 0 as its end markers.
    words="$("$OBJDUMP" -s -j "$section" "$file" 2>/dev/null | dump_words |
      grep -vxE '00000000|ffffffff')"
    if [ -z "$words" ]; then
      # Every library that the C runtime starts has an .init_array (frame_dummy at least): an
      # empty one means the dump failed, not that the library is clean.
      [ "$section" = .ctors ] || fail "cannot read $section"
      continue
    fi
    mapfile -t names < <(printf '%s\n' "$words" | name_functions "$symbols")
    check_entries_are_runtime "$section" "${names[@]}"
  done
}

patch_machine() {
  local in="$1" out="$2"
  cp "$in" "$out" || exit 1
  if [ "$(head -c 2 "$in")" = "MZ" ]; then
    local pe
    pe="$(read_uint "$in" 60 4)"
    printf '\x64\x86' | dd of="$out" bs=1 seek=$((pe + 4)) conv=notrunc status=none  # x86-64
  else
    printf '\x3e\x00' | dd of="$out" bs=1 seek=18 conv=notrunc status=none          # x86-64
  fi
}

run_check() {
  check="$1"
  local file="$2"
  [ -f "$file" ] || { fail "no such file: $file"; return; }
  case "$check" in
    pe-machine) check_pe_machine "$file" ;;
    pe-exports) check_pe_exports "$file" ;;
    pe-imports) check_pe_imports "$file" ;;
    pe-constructors) check_pe_constructors "$file" ;;
    pe-version) check_pe_version "$file" ;;
    pe-timestamp) check_pe_timestamp "$file" ;;
    stripped) check_stripped "$file" ;;
    elf-machine) check_elf_machine "$file" ;;
    elf-exports) check_elf_exports "$file" ;;
    elf-constructors) check_elf_constructors "$file" ;;
    *) echo "unknown check: $check" >&2; exit 2 ;;
  esac
}

case "${1:-}" in
  --patch-machine)
    patch_machine "$2" "$3"
    ;;
  --expect-failure)
    pattern="$2"
    output="$(bash "${BASH_SOURCE[0]}" "$3" "$4")"
    status=$?
    printf '%s\n' "$output"
    if [ "$status" -eq 0 ]; then
      echo "FAIL: '$3' passed on $4, which it must reject"
      exit 1
    fi
    if ! grep -qE "$pattern" <<<"$output"; then
      echo "FAIL: '$3' rejected $4, but not with /$pattern/"
      exit 1
    fi
    echo "ok: '$3' rejects $4 as expected"
    ;;
  *)
    [ $# -eq 2 ] || { sed -n '2,24p' "$0" >&2; exit 2; }
    run_check "$1" "$2"
    if [ "$failures" -eq 0 ]; then
      echo "ok: $1 $(basename "$2")"
      exit 0
    fi
    exit 1
    ;;
esac
