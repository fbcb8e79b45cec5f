#!/usr/bin/env bash
# Installs everything the build, the tests and the tools need, on a bare Debian 12 as well as on
# a developer machine. Safe to run again: it installs only what is missing and keeps a prepared
# wine prefix.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: run as root (apt-get and dpkg need it)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive

# sox: qvhost's tests render streams from it and read what qvhost writes back with it (and ffmpeg).
# sndfile-programs: sndfile-metadata-set/-get make and read the BWF and tag fixtures of those tests.
# time: bench/render_vs_sox.sh reports a render's peak memory through GNU time.
native_packages=(
  ca-certificates git make cmake ninja-build g++ clang libclang-rt-14-dev zip
  googletest libcli11-dev nlohmann-json3-dev valgrind file binutils-mingw-w64-i686
  g++-mingw-w64-i686 g++-multilib
  wine
  sox libsox-fmt-all sndfile-programs time
)
# libc6-dbg:i386: valgrind cannot start a 32-bit program without the loader's symbols.
i386_packages=(
  wine32:i386 libgtest-dev:i386 libgmock-dev:i386 libbenchmark-dev:i386 libsndfile1-dev:i386
  libc6-dbg:i386
)
# The LV2 plug-in (native x86-64) and its tests in Debian's hosts. The headers and
# lv2_validate (lv2-dev, which needs sordi's sord_validate), the hosts with what their pipelines
# use (GStreamer's wavparse, audioconvert and wavenc; JACK's dummy server, sine client and
# recorder), eg-amp (lv2-examples) as the plain reference, the peer plug-ins of lv2bench, and
# Ardour 7 for the DAW test (ardour7-lua scripts a headless session, ardour7-export exports it),
# FFTW for the spectra of the oversampling measurements.
lv2_packages=(
  lv2-dev sordi serdi lilv-utils lv2proc lv2file ffmpeg ecasound jalv jackd2 lv2-examples
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  pkg-config libgtest-dev:amd64 libsndfile1-dev:amd64 libbenchmark-dev:amd64 liblilv-dev:amd64
  libfftw3-dev:amd64
  swh-lv2 mda-lv2 x42-plugins lsp-plugins-lv2 calf-plugins
  ardour
)

missing=()
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need_update=1
fi
for pkg in "${native_packages[@]}" "${i386_packages[@]}" "${lv2_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
elif [ "${need_update:-0}" = 1 ]; then
  apt-get update -q
fi

# The wine prefix is prepared once, headless; later runs find it ready.
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/../cmake/wine-run.sh" --prepare
echo "setup: done"
