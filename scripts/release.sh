#!/usr/bin/env bash
# Makes the release of this checkout in dist/release/, from its committed state's version:
#   Quorvantine-<version>-windows-x86.zip              the stripped Quorvantine.sem and
#                                                      qvhost.exe (renders and validates WAV),
#                                                      the user guide, the transfer curves,
#                                                      LICENSE, CHANGELOG.md
#   Quorvantine-<version>-windows-x86-debug.zip        Quorvantine.sem.debug and
#                                                      qvhost.exe.debug, their symbols
#   Quorvantine-<version>-linux-x86_64-lv2.tar.gz      the LV2 bundle (when the lv2 preset exists)
#   Quorvantine-<version>-linux-x86_64-lv2-debug.tar.gz
#   SHA256SUMS
# The builds are reproducible: the same commit gives the same bytes in any folder at any time
# (every time stamp is the last commit's, build paths are mapped away, archive entries are
# sorted). The shipped binaries are checked before they are packed. See docs/release.md.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh >/dev/null
jobs="${QV_JOBS:-$(nproc)}"

SOURCE_DATE_EPOCH="$(git log -1 --format=%ct)"
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C
umask 022

out="dist/release"
stage="build/release-stage"
rm -rf "$out" "$stage"
mkdir -p "$out" "$stage"

# A release build of a preset: the shipped targets only, with debug information to split off.
# TOOLS is ON where qvhost ships too.
release_build() {
  local preset="$1" dir="$2" tools="$3"; shift 3
  cmake --preset "$preset" -B "$dir" --fresh -DQV_BUILD_TESTS=OFF -DQV_BUILD_TOOLS="$tools" \
    -DQV_BUILD_BENCH=OFF -DQV_DEBUG_INFO=ON >/dev/null
  cmake --build "$dir" -j "$jobs" "$@"
}

# The checks of tests/artefact on a shipped file, with the target's binutils.
check_shipped() {
  local prefix="$1" file="$2" check; shift 2
  for check in "$@"; do
    OBJDUMP="${prefix}objdump" NM="${prefix}nm" OBJCOPY="${prefix}objcopy" WINDRES="${prefix}windres" \
      EXPECTED_VERSION="$version" EXPECTED_COPYRIGHT="$(sed -n 's/^\(Copyright (c) .*\)$/\1/p' LICENSE)" \
      bash tests/artefact/check_module_file.sh "$check" "$file"
  done
}

# The user guide as plain text: headings underlined, links and pictures spelled out.
plain_text() {
  sed -E -e 's/!\[([^]]*)\]\(([^)]*)\)/[Picture: \1, in the file \2]/g' \
         -e 's/\[([^]]*)\]\(#[^)]*\)/"\1"/g' -e 's/\[([^]]*)\]\(([^)]*)\)/\1 (\2)/g' \
         -e 's/`//g' -e 's/\*\*//g' -e 's/\*([^* ][^*]*)\*/\1/g' "$1" |
    awk '/^# / { t = substr($0, 3); print t; gsub(/./, "=", t); print t; next }
         /^##+ / { sub(/^#+ /, ""); t = $0; print t; gsub(/./, "-", t); print t; next }
         { print }'
}

# Fixed times and modes on everything, then entries in name order.
normalise() {
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  find "$1" -type d -exec chmod 755 {} +
  find "$1" -type f -exec chmod 644 {} +
}
pack_zip() {
  local name="$1" archive="$PWD/$out/$1.zip"
  normalise "$stage/$name"
  ( cd "$stage" && find "$name" -type f | sort | zip -X -D -q -9 -@ "$archive" )
}
pack_tar() {
  local name="$1"
  normalise "$stage/$name"
  tar -C "$stage" --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    --format=gnu -cf - "$name" | gzip -n -9 >"$out/$name.tar.gz"
}

# Files that every archive for users carries.
add_documents() {
  install -m 644 LICENSE CHANGELOG.md "$1/"
  plain_text docs/user-guide.md >"$1/user-guide.txt"
}

echo "=== release: Windows module and qvhost.exe"
release_build windows build/release-windows ON --target Quorvantine --target qvhost
version="$(cat build/release-windows/version.txt)"
# The documents name the version they describe: they must name this one.
grep -qF "## [$version] - " CHANGELOG.md || { echo "release: CHANGELOG.md has no entry for $version" >&2; exit 1; }
stale="$(grep -ohE '\b[0-9]+\.[0-9]+\.[0-9]+\b' docs/user-guide.md | { grep -vxF "$version" || true; } | sort -u | tr '\n' ' ')"
[ -z "$stale" ] || { echo "release: docs/user-guide.md names other versions than $version: $stale" >&2; exit 1; }
windows="Quorvantine-$version-windows-x86"
mkdir -p "$stage/$windows" "$stage/$windows-debug"
bash scripts/split-debug.sh i686-w64-mingw32-objcopy build/release-windows/bin/Quorvantine.sem \
  "$stage/$windows/Quorvantine.sem"
check_shipped i686-w64-mingw32- "$stage/$windows/Quorvantine.sem" \
  pe-machine pe-exports pe-imports pe-version pe-timestamp stripped
mv "$stage/$windows/Quorvantine.sem.debug" "$stage/$windows-debug/"
# qvhost.exe, for users of the zip to render and validate with: a program, not a module, so
# only the checks that do not look for a DLL's exports.
bash scripts/split-debug.sh i686-w64-mingw32-objcopy build/release-windows/bin/qvhost.exe "$stage/$windows/qvhost.exe"
check_shipped i686-w64-mingw32- "$stage/$windows/qvhost.exe" pe-imports pe-timestamp stripped
mv "$stage/$windows/qvhost.exe.debug" "$stage/$windows-debug/"
add_documents "$stage/$windows"
install -m 644 docs/transfer-curves.svg "$stage/$windows/"
install -m 644 LICENSE "$stage/$windows-debug/"
pack_zip "$windows"
pack_zip "$windows-debug"

if grep -qE '"name": *"lv2"' CMakePresets.json; then
  echo "=== release: LV2 bundle"
  release_build lv2 build/release-lv2 OFF
  bundle="build/release-lv2/quorvantine.lv2"
  [ -f "$bundle/manifest.ttl" ] || { echo "release: no LV2 bundle at $bundle" >&2; exit 1; }
  # The version hosts show, from the project's M.m.p by the bundle's rule (docs/lv2.md): minor
  # 2 * (m + 1), micro p. LV2 takes an odd minor version, or 0, for a development release that
  # hosts hide. Every plug-in of the bundle must declare exactly that.
  IFS=. read -r major minor micro <<<"$version"
  [ "$major" = 1 ] || { echo "release: version $version: the LV2 version rule is for major version 1" >&2; exit 1; }
  lv2_minor=$((2 * (minor + 1)))
  lv2_micro="$micro"
  declared="$(for ttl in "$bundle"/*.ttl; do serdi -q -o ntriples "$ttl"; done | awk -v want="$lv2_minor $lv2_micro" '
    $2 == "<http://www.w3.org/1999/02/22-rdf-syntax-ns#type>" && $3 == "<http://lv2plug.in/ns/lv2core#Plugin>" { plugin[$1] = 1 }
    $2 ~ /lv2core#minorVersion>$/ { v = $3; gsub(/"|\^\^.*/, "", v); minor[$1] = v }
    $2 ~ /lv2core#microVersion>$/ { v = $3; gsub(/"|\^\^.*/, "", v); micro[$1] = v }
    END {
      for (p in plugin) {
        n++
        got = minor[p] " " micro[p]
        split(got, m, " ")
        if (got != want || m[1] % 2 != 0 || m[1] == 0) { print p " declares " (got == " " ? "no version" : got); bad = 1 }
      }
      if (n == 0) { print "no plug-in"; bad = 1 }
      exit bad
    }')" || {
    echo "release: the bundle must declare lv2:minorVersion $lv2_minor and lv2:microVersion $lv2_micro for $version: $declared" >&2
    exit 1
  }
  lv2="Quorvantine-$version-linux-x86_64-lv2"
  mkdir -p "$stage/$lv2/quorvantine.lv2" "$stage/$lv2-debug"
  while read -r file; do
    install -D -m 644 "$bundle/$file" "$stage/$lv2/quorvantine.lv2/$file"
  done < <(cd "$bundle" && find . -type f ! -name '*.so' | sort)
  while read -r library; do
    shipped="$stage/$lv2/quorvantine.lv2/$library"
    bash scripts/split-debug.sh objcopy "$bundle/$library" "$shipped"
    check_shipped "" "$shipped" stripped
    mv "$shipped.debug" "$stage/$lv2-debug/"
  done < <(cd "$bundle" && find . -type f -name '*.so' | sort)
  add_documents "$stage/$lv2"
  install -m 644 LICENSE "$stage/$lv2-debug/"
  pack_tar "$lv2"
  pack_tar "$lv2-debug"
else
  echo "=== release: no lv2 preset in CMakePresets.json: no LV2 archive (skipped)"
fi

( cd "$out" && sha256sum -- $(ls | sort) >SHA256SUMS && sha256sum --quiet -c SHA256SUMS )
echo "=== release $version in $out/"
( cd "$out" && cat SHA256SUMS )
