#!/usr/bin/env bash
# Sets up the machine, builds Quorvantine.sem into dist/ and runs the main job on it.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bash scripts/setup.sh
jobs="$(nproc)"
for p in windows linux; do
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" -j "$jobs"
done
mkdir -p dist
cp build/windows/bin/Quorvantine.sem dist/Quorvantine.sem
echo "built dist/Quorvantine.sem"
i686-w64-mingw32-objdump -p dist/Quorvantine.sem | grep -E 'DLL Name|^\s+\[ *[0-9]+\] [a-zA-Z]'
