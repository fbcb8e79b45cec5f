#!/usr/bin/env bash
# The bundle in Debian's LV2 hosts, one host per call:
#   real_hosts.sh reference   makes the material and the module's own renders of it (qvhost
#                             with the Linux i386 Quorvantine.so), once, before the others
#   real_hosts.sh HOST        renders the material through HOST and compares every sample of the
#                             float WAV result with the module's render (validate, lv2apply,
#                             lv2proc, lv2file, ffmpeg, ecasound, gstreamer, jalv, valgrind;
#                             oversampling: lv2apply with the oversampling control on;
#                             presets: each preset's loudness against its input's)
# Set by CTest: LV2_PATH, QV_LV2_BUNDLE, QV_LV2_URIS (the build's lv2-uris.sh), QV_LV2_TOOLS
# (make_material, wav_compare), QV_LV2_REFERENCE_BIN (qvhost, Quorvantine.so) and QV_LV2_WORK. Exit status 0 only when every
# check of the host passed; each failure is one line naming the host and the file.
set -euo pipefail

host="${1:?usage: real_hosts.sh reference|HOST}"
: "${LV2_PATH:?}" "${QV_LV2_BUNDLE:?}" "${QV_LV2_URIS:?}" "${QV_LV2_TOOLS:?}" "${QV_LV2_REFERENCE_BIN:?}" "${QV_LV2_WORK:?}"

# shellcheck source=/dev/null
source "$QV_LV2_URIS"
uri="$QV_LV2_URI_BASE"
eg_amp=http://lv2plug.in/plugins/eg-amp
material="$QV_LV2_WORK/material"
reference="$QV_LV2_WORK/reference"
out="$QV_LV2_WORK/$host"
# Clip factors of the renders: the mono one drives the sweep past the curve's peak, the stereo
# one keeps every output inside ±1 (some hosts clip their output there).
k_mono=4
k_stereo=1.5
# The oversampled renders' clip factor: hard enough that a 7 kHz sine's harmonics fold back.
k_oversampled=8
# The plug-ins' own default clip factor, as the bundle declares it to hosts.
k_default="$(lv2info "$uri#mono" 2>/dev/null | awk '/Symbol:/ {s = $2} s == "clip" && /Default:/ {print $2; exit}')"
[ -n "$k_default" ] || { echo "FAIL [$host]: lv2info shows no default clip factor" >&2; exit 1; }

fail() {
  echo "FAIL [$host]: $*" >&2
  exit 1
}

# The module's render of IN with clip factor K (or a clip-factor file) into OUT.
module_render() {
  local in="$1" result="$2"
  shift 2
  "$QV_LV2_REFERENCE_BIN/qvhost" render "$QV_LV2_REFERENCE_BIN/Quorvantine.so" "$in" "$result" "$@" >/dev/null ||
    fail "qvhost could not render $in"
}

same() {
  "$QV_LV2_TOOLS/wav_compare" "$1" "$2" || fail "$2 differs from the module's render $1"
}

# Hosts that change samples on their way out (lv2file writes -0 as +0; ecasound limits its
# output to ±1 and flushes subnormals) are compared with the module's render as the same host
# carries it: through eg-amp at 0 dB, a gain of exactly 1, in the same host.
report_carried() {
  local name="$1" original="$2" carried="$3"
  if "$QV_LV2_TOOLS/wav_compare" "$original" "$carried" >/dev/null 2>&1; then
    echo "$name carries the module's render $(basename "$original") unchanged"
  else
    echo "$name changes samples of the module's render $(basename "$original") on their way out;" \
      "comparing with the render as $name carries it"
  fi
}

if [ "$host" = reference ]; then
  for tool in "$QV_LV2_REFERENCE_BIN/qvhost" "$QV_LV2_REFERENCE_BIN/Quorvantine.so"; do
    [ -e "$tool" ] || fail "$tool is missing: build the linux preset first"
  done
  rm -rf "$QV_LV2_WORK"
  mkdir -p "$material" "$reference"
  "$QV_LV2_TOOLS/make_material" "$material" || fail "make_material"
  "$QV_LV2_REFERENCE_BIN/qvhost" signal "$material/test-signal.wav" >/dev/null || fail "qvhost signal"
  module_render "$material/mono.wav" "$reference/mono.wav" --clip "$k_mono"
  module_render "$material/stereo.wav" "$reference/stereo.wav" --clip "$k_stereo"
  module_render "$material/mono.wav" "$reference/mono-default.wav" --clip "$k_default"
  module_render "$material/mono.wav" "$reference/mono-cv.wav" --clip-file "$material/clip-cv.wav"
  for sine in alias-sine low-sine low-sine-stereo; do
    module_render "$material/$sine.wav" "$reference/$sine.wav" --clip "$k_oversampled"
  done
  echo "material and the module's renders in $QV_LV2_WORK"
  exit 0
fi

[ -f "$reference/mono.wav" ] || fail "no reference renders: run 'real_hosts.sh reference' first"
rm -rf "$out"
mkdir -p "$out"
cd "$out"
# gst-launch keeps a registry of elements; a private one sees the bundle as built now.
export GST_REGISTRY="$out/gst-registry.bin"

case "$host" in
  validate)
    lv2_validate "$QV_LV2_BUNDLE"/*.ttl >validate.log 2>&1 || true
    # lv2_validate's exit status says nothing: its last line does.
    grep -q '^Found 0 errors' validate.log || { cat validate.log >&2; fail "lv2_validate: $(tail -n 1 validate.log)"; }
    echo "lv2_validate: $(grep '^Found' validate.log)"
    for ttl in "$QV_LV2_BUNDLE"/*.ttl; do
      serdi -q "$ttl" >/dev/null || fail "serdi cannot parse $ttl"
    done
    echo "serdi parses $(ls "$QV_LV2_BUNDLE"/*.ttl | wc -l) Turtle files"
    # The binary exports lv2_descriptor alone: a template of the standard library instantiated
    # with default visibility would be exported too, and could bind to another plug-in's copy.
    exported="$(nm -D --defined-only "$QV_LV2_BUNDLE/quorvantine.so" | awk '{print $3}' | tr '\n' ' ')"
    [ "$exported" = "lv2_descriptor " ] || fail "quorvantine.so exports $exported"
    echo "quorvantine.so exports lv2_descriptor alone"
    while read -r plugin symbols; do
      lv2info "$uri#$plugin" >"info-$plugin.txt" 2>/dev/null || fail "lv2info does not find $uri#$plugin"
      found="$(awk '/Symbol:/ {printf "%s%s", sep, $2; sep=","}' "info-$plugin.txt")"
      [ "$found" = "$symbols" ] || fail "$plugin: ports $found, expected $symbols"
      # The latency port is the last one, where the oversampled path reports its delay.
      latency_port=$(($(echo "$symbols" | tr ',' '\n' | wc -l) - 1))
      grep -q "Has latency: *yes, reported by port $latency_port\$" "info-$plugin.txt" ||
        fail "$plugin: lv2info shows '$(grep 'Has latency' "info-$plugin.txt")', expected port $latency_port"
      ! grep -q 'Required Features' "info-$plugin.txt" || fail "$plugin requires a feature"
      echo "lv2info $plugin: ports $found, latency reported by port $latency_port, no required feature"
    done <<'EOF'
mono in,out,clip,level,oversampling,latency
stereo in_l,in_r,out_l,out_r,clip,level,oversampling,latency
mono-cv in,clip,out,level,oversampling,latency
EOF
    # Presets: a handful for the mono and the stereo plug-in, each value within its port's range.
    for plugin in mono stereo; do
      presets="$(awk '/Presets:/ {on = 1; next} on && /^\t         / {n++; next} {on = 0} END {print n + 0}' "info-$plugin.txt")"
      [ "$presets" -ge 3 ] || fail "$plugin lists $presets presets, expected at least 3"
      echo "lv2info $plugin: $presets presets"
    done
    serdi -q -o ntriples "$QV_LV2_BUNDLE/presets.ttl" >presets.nt || fail "serdi cannot read presets.ttl"
    awk -v info="info-mono.txt" '
      BEGIN {
        while ((getline line < info) > 0) {
          split(line, f, " ")
          if (f[1] == "Symbol:") s = f[2]
          if (f[1] == "Minimum:") low[s] = f[2]
          if (f[1] == "Maximum:") high[s] = f[2]
        }
      }
      $2 ~ /#symbol>$/ { gsub(/"/, "", $3); symbol[$1] = $3 }
      $2 ~ /presets#value>$/ { v = $3; gsub(/"|\^\^.*/, "", v); value[$1] = v }
      END {
        for (node in value) {
          s = symbol[node]
          if (!(s in low) || value[node] + 0 < low[s] + 0 || value[node] + 0 > high[s] + 0) {
            print "preset value " value[node] " of port " s " is outside its range"; bad = 1
          }
          n++
        }
        if (n == 0) { print "no preset values found"; bad = 1 }
        exit bad
      }' presets.nt >&2 || fail "presets.ttl holds a value outside its port's range"
    echo "presets.ttl: every value within its port's range"
    ;;

  lv2apply)
    lv2apply -i "$material/mono.wav" -o mono.wav -c clip "$k_mono" "$uri#mono"
    same "$reference/mono.wav" mono.wav
    lv2apply -i "$material/stereo.wav" -o stereo.wav -c clip "$k_stereo" "$uri#stereo"
    same "$reference/stereo.wav" stereo.wav
    ;;

  oversampling)
    # Off is the module's bits. At each factor the output is finite, the module's render of a
    # low sine delayed by the latency that the plug-in reports (lv2apply compensates nothing),
    # and a 7 kHz sine at full scale aliases less than at the factor below: by at least 6 dB
    # from off to 2x, 15 dB from 2x to 4x and 30 dB from 4x to 8x, where the figures measured
    # are 12, 29 and 57 dB (-6, -18, -47 and -104 dB against the fundamental).
    lv2apply -i "$material/alias-sine.wav" -o alias-x1.wav -c clip "$k_oversampled" -c oversampling 1 "$uri#mono"
    same "$reference/alias-sine.wav" alias-x1.wav
    below=1
    for factor in 2 4 8; do
      margin=$(( factor == 2 ? 6 : (factor == 4 ? 15 : 30) ))
      latency="$("$QV_LV2_TOOLS/oversampling_check" latency "$uri#mono" 48000 "$factor")" ||
        fail "the plug-in reports no latency at ${factor}x"
      lv2apply -i "$material/low-sine.wav" -o "low-x$factor.wav" -c clip "$k_oversampled" \
        -c oversampling "$factor" "$uri#mono"
      "$QV_LV2_TOOLS/oversampling_check" delay "$reference/low-sine.wav" "low-x$factor.wav" "$latency" ||
        fail "low-x$factor.wav is not delayed by the reported latency $latency"
      lv2apply -i "$material/alias-sine.wav" -o "alias-x$factor.wav" -c clip "$k_oversampled" \
        -c oversampling "$factor" "$uri#mono"
      "$QV_LV2_TOOLS/oversampling_check" alias "alias-x$below.wav" "alias-x$factor.wav" "$margin" ||
        fail "alias-x$factor.wav aliases less than $margin dB below alias-x$below.wav"
      below=$factor
    done
    latency="$("$QV_LV2_TOOLS/oversampling_check" latency "$uri#stereo" 48000 4)"
    lv2apply -i "$material/low-sine-stereo.wav" -o low-stereo-x4.wav -c clip "$k_oversampled" \
      -c oversampling 4 "$uri#stereo"
    "$QV_LV2_TOOLS/oversampling_check" delay "$reference/low-sine-stereo.wav" low-stereo-x4.wav "$latency" ||
      fail "low-stereo-x4.wav is not delayed by the reported latency $latency"
    ;;

  lv2proc)
    for block in 1 7 512 4096; do
      lv2proc -i "$material/mono.wav" -o "mono-$block.wav" -n "$block" -c "clip:$k_mono" "$uri#mono"
      same "$reference/mono.wav" "mono-$block.wav"
      lv2proc -i "$material/stereo.wav" -o "stereo-$block.wav" -n "$block" -c "clip:$k_stereo" "$uri#stereo"
      same "$reference/stereo.wav" "stereo-$block.wav"
    done
    ;;

  lv2file)
    # --ignore-clipping: otherwise lv2file limits its output to ±1. Mono only: lv2file runs the
    # mono eg-amp on one channel of a stereo file, so it cannot carry the stereo render.
    lv2file --ignore-clipping -i "$reference/mono.wav" -o carried-mono.wav -p gain:0 "$eg_amp" 2>/dev/null
    report_carried lv2file "$reference/mono.wav" carried-mono.wav
    lv2file --ignore-clipping -i "$material/mono.wav" -o mono.wav -p "clip:$k_mono" "$uri#mono" 2>/dev/null
    same carried-mono.wav mono.wav
    ;;

  ffmpeg)
    # The filter's option syntax needs the URI's colon escaped.
    escaped="${uri/:/\\\\:}"
    ffmpeg -nostdin -hide_banner -loglevel error -y -i "$material/mono.wav" \
      -af "lv2=p=$escaped#mono:c=clip=$k_mono" -c:a pcm_f32le mono.wav
    same "$reference/mono.wav" mono.wav
    ffmpeg -nostdin -hide_banner -loglevel error -y -i "$material/stereo.wav" \
      -af "lv2=p=$escaped#stereo:c=clip=$k_stereo" -c:a pcm_f32le stereo.wav
    same "$reference/stereo.wav" stereo.wav
    # ffmpeg's filter leaves a CV port unconnected: the plug-in then uses the clip factor's default.
    ffmpeg -nostdin -hide_banner -loglevel error -y -i "$material/mono.wav" \
      -af "lv2=p=$escaped#mono-cv" -c:a pcm_f32le mono-cv.wav
    same "$reference/mono-default.wav" mono-cv.wav
    ;;

  ecasound)
    for layout in mono stereo; do
      k="$k_mono" channels=1
      [ "$layout" = stereo ] && k="$k_stereo" channels=2
      timeout 120 ecasound -q -f:f32_le,$channels,48000 -i "$reference/$layout.wav" -o "carried-$layout.wav" \
        "-elv2:$eg_amp,0" >/dev/null
      report_carried ecasound "$reference/$layout.wav" "carried-$layout.wav"
      timeout 120 ecasound -q -f:f32_le,$channels,48000 -i "$material/$layout.wav" -o "$layout.wav" \
        "-elv2:$uri#$layout,$k" >/dev/null
      same "carried-$layout.wav" "$layout.wav"
    done
    ;;

  gstreamer)
    # GStreamer names a plug-in's element after its URI: scheme dropped, '.' and '/' as '-'.
    element="$(echo "${uri#*://}" | tr './' '--')"
    gst() {
      timeout 120 gst-launch-1.0 -q filesrc location="$1" ! wavparse ! audioconvert ! "$element-$2" clip="$3" \
        ! audioconvert ! audio/x-raw,format=F32LE ! wavenc ! filesink location="$4"
    }
    gst "$material/mono.wav" mono "$k_mono" mono.wav
    same "$reference/mono.wav" mono.wav
    gst "$material/stereo.wav" stereo "$k_stereo" stereo.wav
    same "$reference/stereo.wav" stereo.wav
    # GStreamer offers a CV port as a property, one value a block.
    gst "$material/mono.wav" mono-cv "$k_mono" mono-cv.wav
    same "$reference/mono.wav" mono-cv.wav
    ;;

  presets)
    # Every preset within 1 dB RMS of its input on the project's test signal, read through lilv.
    "$QV_LV2_TOOLS/preset_loudness" "$material/test-signal.wav" || fail "the presets are not loudness-matched"
    ;;

  jalv)
    bash "$(dirname "${BASH_SOURCE[0]}")/jalv_dummy.sh" "$uri" "$out"
    ;;

  valgrind)
    # lv2apply has no CV ports: the mono and the stereo plug-in.
    for plugin in mono stereo; do
      k="$k_mono"
      [ "$plugin" = stereo ] && k="$k_stereo"
      args=(-i "$material/$plugin.wav" -c clip "$k")
      want="$reference/$plugin.wav"
      valgrind -q --error-exitcode=3 --leak-check=full --errors-for-leak-kinds=definite \
        --log-file="valgrind-$plugin.log" lv2apply "${args[@]}" -o "$plugin.wav" "$uri#$plugin" ||
        { cat "valgrind-$plugin.log" >&2; fail "valgrind finds errors in lv2apply with $plugin"; }
      [ ! -s "valgrind-$plugin.log" ] || { cat "valgrind-$plugin.log" >&2; fail "valgrind reports on $plugin"; }
      same "$want" "$plugin.wav"
      echo "valgrind: no error in lv2apply with $plugin"
    done
    # The oversampled path at its deepest cascade, 8x, on the mono plug-in.
    valgrind -q --error-exitcode=3 --leak-check=full --errors-for-leak-kinds=definite \
      --log-file=valgrind-oversampled.log lv2apply -i "$material/low-sine.wav" -c clip "$k_oversampled" \
      -c oversampling 8 -o oversampled.wav "$uri#mono" ||
      { cat valgrind-oversampled.log >&2; fail "valgrind finds errors in lv2apply with mono at 8x"; }
    [ ! -s valgrind-oversampled.log ] || { cat valgrind-oversampled.log >&2; fail "valgrind reports on mono at 8x"; }
    latency="$("$QV_LV2_TOOLS/oversampling_check" latency "$uri#mono" 48000 8)"
    "$QV_LV2_TOOLS/oversampling_check" delay "$reference/low-sine.wav" oversampled.wav "$latency" ||
      fail "oversampled.wav under valgrind is not the module's render delayed by $latency"
    echo "valgrind: no error in lv2apply with mono at 8x"
    ;;

  *)
    fail "unknown host"
    ;;
esac
echo "PASS [$host]"
