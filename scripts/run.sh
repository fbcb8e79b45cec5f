#!/usr/bin/env bash
# The main job: sets up the machine, builds Quorvantine.sem (and the Linux build with qvhost),
# then describes the Windows module, renders the project's test signal through it for real (under
# wine, through qvhost's module server) and plots its measured transfer curve. Results: dist/.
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
# qvhost finds the Windows build of itself and the wine launcher next to it.
cp build/linux/bin/qvhost build/linux/bin/qvhost.exe build/linux/bin/wine-run.sh \
   build/linux/bin/Quorvantine.so dist/
echo "built dist/Quorvantine.sem"
i686-w64-mingw32-objdump -p dist/Quorvantine.sem | grep -E 'DLL Name|^\s+\[ *[0-9]+\] [a-zA-Z]'

echo "=== qvhost info dist/Quorvantine.sem"
dist/qvhost info dist/Quorvantine.sem | tee dist/info.txt
echo "=== test signal and render through the Windows module"
dist/qvhost signal dist/test-signal.wav
dist/qvhost render dist/Quorvantine.sem dist/test-signal.wav dist/test-signal-clipped.wav --clip 4
echo "=== transfer curve"
dist/qvhost curve dist/Quorvantine.sem dist/transfer-curve.svg
echo "=== before/after examples for the user guide (docs/user-guide.md)"
mkdir -p dist/examples
dist/qvhost signal dist/examples/before.wav --seconds 4 --format wav:float
for k in 1 4 16; do
  dist/qvhost render dist/Quorvantine.sem dist/examples/before.wav "dist/examples/after-k$k.wav" --clip "$k" --quiet
done

echo "=== LV2 bundle, and the test signal through it in lv2apply beside the Windows module"
cmake --preset lv2 >/dev/null
cmake --build --preset lv2 -j "$jobs"
rm -rf dist/quorvantine.lv2 build/lv2/run
cp -r build/lv2/quorvantine.lv2 dist/quorvantine.lv2
mkdir -p build/lv2/run/lv2-path
ln -s "$PWD/dist/quorvantine.lv2" build/lv2/run/lv2-path/quorvantine.lv2
# Float samples throughout (24-bit to float is exact), so that the comparison sees the plug-in's
# bits and not two writers' rounding to 24 bits.
ffmpeg -nostdin -hide_banner -loglevel error -i dist/test-signal.wav -c:a pcm_f32le build/lv2/run/signal.wav
dist/qvhost render dist/Quorvantine.sem build/lv2/run/signal.wav build/lv2/run/module.wav --clip 4 --quiet
# shellcheck source=/dev/null
source build/lv2/lv2-uris.sh
LV2_PATH="$PWD/build/lv2/run/lv2-path" lv2apply -i build/lv2/run/signal.wav \
  -o dist/test-signal-clipped-lv2.wav -c clip 4 "$QV_LV2_URI_STEREO"
build/lv2/bin/wav_compare build/lv2/run/module.wav dist/test-signal-clipped-lv2.wav

echo "=== results in dist/"
echo "  dist/Quorvantine.sem            the module (PE32 DLL)"
echo "  dist/info.txt                   what it declares"
echo "  dist/test-signal.wav            the test signal (silent and steady stretches included)"
echo "  dist/test-signal-clipped.wav    the test signal through the module, clip factor 4"
echo "  dist/transfer-curve.svg         its measured transfer curve"
echo "  dist/examples/                  before.wav and after-k1/k4/k16.wav, for the user guide"
echo "  dist/quorvantine.lv2/           the LV2 plug-ins (copy to ~/.lv2; docs/lv2.md)"
echo "  dist/test-signal-clipped-lv2.wav the test signal (as float) through the stereo LV2 plug-in, clip 4"
echo "  dist/qvhost                     the host: qvhost --help; qvhost validate dist/Quorvantine.sem"
