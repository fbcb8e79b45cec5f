#!/usr/bin/env bash
# ardour_session.sh LV2_DIR WORK [--expect-rejection]
# The mono plug-in found in LV2_DIR, in a headless Ardour 7 session on the dummy backend (no
# display, no JACK): make_session.lua builds the session with a recorded take, daw_take writes
# known audio over the take, qvhost renders the same audio through the module (the Linux i386
# Quorvantine.so) at the clip factor before and after the automated step, ardour7-export exports
# the session, and daw_take checks the export against the renders: bit for bit where the clip
# factor holds, a glide at the step. Then reopen_session.lua reopens the session (the plug-in
# must keep its automation and level) and saves it, and a second export must be the first one
# bit for bit. With --expect-rejection the plug-in is a faulty copy: every step must still run,
# and the check must reject the export. A failure names the step it happened in.
# Set by CTest: QV_LV2_URIS (the build's lv2-uris.sh), QV_LV2_TOOLS (daw_take, wav_compare),
# QV_LV2_REFERENCE_BIN (qvhost, Quorvantine.so), QV_DAW_SCRIPTS (the Lua scripts).
set -euo pipefail
lv2_dir="${1:?usage: ardour_session.sh LV2_DIR WORK [--expect-rejection]}"
work="${2:?usage: ardour_session.sh LV2_DIR WORK [--expect-rejection]}"
expect_rejection=0
[ "${3:-}" = --expect-rejection ] && expect_rejection=1
: "${QV_LV2_URIS:?}" "${QV_LV2_TOOLS:?}" "${QV_LV2_REFERENCE_BIN:?}" "${QV_DAW_SCRIPTS:?}"

# shellcheck source=/dev/null
source "$QV_LV2_URIS"
uri="$QV_LV2_URI_MONO"
lead=8000      # session samples before the take: Ardour fades playback in over its start
step=64000     # session sample of the clip factor's step
before=4 after=20
glide=240      # 5 ms at 48 kHz
name=session
started=$SECONDS
doing="finding the tools"  # the step under way, which every failure names

fail() {
  echo "FAIL [ardour] in $doing: $*" >&2
  exit 1
}
# A command that fails outside fail() (set -e) names the step too.
trap 'echo "FAIL [ardour] in $doing: line $LINENO failed with status $?" >&2' ERR
for tool in ardour7-lua ardour7-export; do
  command -v "$tool" >/dev/null || fail "$tool is missing: run scripts/setup.sh (Debian's ardour package)"
done
[ -x "$QV_LV2_REFERENCE_BIN/qvhost" ] || fail "no qvhost in $QV_LV2_REFERENCE_BIN: build the lv2 preset, which makes it"

# Only the plug-in under test and Debian's own LV2 folder; Ardour's configuration and caches in
# the work folder, not in the user's home.
export LV2_PATH="$lv2_dir:/usr/lib/lv2"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
rm -rf "$work"
mkdir -p "$HOME"
cd "$work"

# Ardour's tools talk a lot; their output goes to a log, shown when a step fails.
ardour() {
  local log="$1"
  shift
  if ! timeout 300 "$@" >"$log" 2>&1 </dev/null; then
    tail -n 20 "$log" >&2
    fail "$* failed (log $work/$log)"
  fi
}

# ardour7-export of Debian's Ardour 7.3 now and then aborts in the teardown of its export graph
# ("double free or corruption" in ExportGraphBuilder::reset) or stops at 0 % and waits forever,
# with or without a plug-in in the session: a death by a signal (an abort is status 134) or a run past two minutes
# (status 124; a working export takes a few seconds) is tried again, up to six times in all:
# measured one run in four to one in three failing this way, three tries would still fail a few
# runs in a hundred. An export that reports success but leaves no file (seen after such an abort,
# on a disk that was full for a moment) is tried again the same way: it is no export to judge.
# Any other failure fails at once.
export_session() {
  local output="$1" log="$2" try status why
  for try in 1 2 3 4 5 6; do
    status=0
    rm -f "$work/$output"
    timeout 120 ardour7-export -b float -o "$work/$output" "$work/$name" "$name" >"$log" 2>&1 </dev/null || status=$?
    if [ "$status" -gt 128 ]; then
      why="died of signal $((status - 128))"
    elif [ "$status" = 124 ]; then
      why="hung"
    elif [ "$status" = 0 ] && [ ! -s "$work/$output" ]; then
      why="reported success but left no $output"
    else
      break
    fi
    echo "ardour: $doing: ardour7-export $why (try $try of 6, log $work/$log)"
  done
  if [ "$status" != 0 ] || [ ! -s "$work/$output" ]; then
    tail -n 20 "$log" >&2
    [ "$status" != 0 ] && fail "ardour7-export failed with status $status (log $work/$log)"
    fail "ardour7-export $why, six times (log $work/$log)"
  fi
}

doing="making the session (make_session.lua)"
ardour make.log ardour7-lua "$QV_DAW_SCRIPTS/make_session.lua" "$work/$name" "$name" "$uri" \
  "$lead" "$step" "$before" "$after"
grep '^presets' make.log | sed 's/^/ardour: /'
# Ardour 7 knows no CV ports: its scan marks the CV plug-in incompatible with the one warning
# that docs/lv2.md explains, and takes the mono and the stereo plug-in without a word.
scan="$(grep -F "LV2<$QV_LV2_URI_BASE" make.log | sort -u || true)"
known="[WARNING]: LV2<$QV_LV2_URI_MONO_CV>: Port 1 ('Clip factor') has no known data type"
[ "$scan" = "$known" ] || fail "Ardour's scan of the bundle says '${scan:-nothing}', expected only '$known'"
take="$(sed -n 's/^take //p' make.log)"
[ -f "$take" ] || fail "make_session.lua named no take ($take)"
doing="writing known audio over the take"
"$QV_LV2_TOOLS/daw_take" fill "$take" material.wav $((step - lead)) || fail "daw_take could not fill the take"
doing="rendering the known audio through the module"
for k in "$before" "$after"; do
  "$QV_LV2_REFERENCE_BIN/qvhost" render "$QV_LV2_REFERENCE_BIN/Quorvantine.so" material.wav \
    "module-k$k.wav" --clip "$k" >/dev/null || fail "qvhost could not render the known audio"
done
doing="the first export"
export_session export-1.wav export-1.log

doing="checking the first export against the module's renders"
verdict=0
"$QV_LV2_TOOLS/daw_take" check export-1.wav "module-k$before.wav" "module-k$after.wav" \
  $((step - lead)) "$glide" "$lead" || verdict=$?
# 1 is a verdict on the plug-in; anything else means the check could not compare (above).
[ "$verdict" -le 1 ] || fail "daw_take could not compare the export with the renders (status $verdict)"
if [ "$expect_rejection" = 1 ]; then
  [ "$verdict" = 1 ] || fail "the check did not reject the faulty plug-in in $lv2_dir"
  echo "ardour: the check rejects the faulty plug-in in $lv2_dir ($((SECONDS - started)) s)"
  exit 0
fi
[ "$verdict" = 0 ] || fail "the export differs from the module's render (above)"

doing="reopening the session (reopen_session.lua)"
ardour reopen.log ardour7-lua "$QV_DAW_SCRIPTS/reopen_session.lua" "$work/$name" "$name" \
  "$before" "$after"
grep '^reopened' reopen.log
doing="the export after the reload"
export_session export-2.wav export-2.log
doing="comparing the exports before and after the reload"
"$QV_LV2_TOOLS/wav_compare" export-1.wav export-2.wav ||
  fail "the export after a reload differs from the first"

# Oversampled: not the module's bits any more, but finite and in time with the module's render,
# since Ardour delays the other tracks (here, none) and shifts this one by the reported latency.
doing="oversampling the session (oversample_session.lua)"
ardour oversample.log ardour7-lua "$QV_DAW_SCRIPTS/oversample_session.lua" "$work/$name" "$name" 4
grep '^oversampling' oversample.log | sed 's/^/ardour: /'
reported="$("$QV_LV2_TOOLS/oversampling_check" latency "$uri" 48000 4)"
grep -q "^oversampling 4: the plug-in's latency $reported samples, the track's $reported\$" oversample.log ||
  fail "Ardour does not take the plug-in's latency of $reported samples at 4x"
doing="the oversampled export"
export_session export-3.wav export-3.log
doing="checking the oversampled export's alignment"
"$QV_LV2_TOOLS/daw_take" aligned export-3.wav "module-k$before.wav" $((step - lead)) "$lead" ||
  fail "the oversampled export is not aligned with the module's render"
echo "ardour: session made, exported, reopened, exported again and exported oversampled in $((SECONDS - started)) s"
