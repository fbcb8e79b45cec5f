// The presets of the mono and the stereo plug-in, from gentle to extreme. Each sets the clip
// factor, which gives it its sound, and an output level that brings the result back to the
// loudness of its input on the project's test signal (within 1 dB RMS, which
// lv2/tests/preset_loudness.cpp measures), so that switching presets, or a preset and bypass,
// compares sounds rather than loudness. lv2/make_turtle.cpp writes them into presets.ttl.
#pragma once

#include <cstddef>

#include "lv2/plugin_uris.h"

namespace quorvantine_lv2 {

struct PresetDescription {
  const char* uri;
  const char* label;
  const char* comment;
  float clipFactor;
  float levelDb;
};

constexpr PresetDescription kPresets[] = {
    {kWarmGlowPresetUri, "Warm glow",
     "The plug-in's default clip factor: a touch of roundness, full scale stays below 0 dBFS.",
     1.0f, -1.8f},
    {kTapeGluePresetUri, "Tape glue",
     "Peaks rounded off and the quiet parts lifted, for a bus or a mix.", 2.5f, -3.6f},
    {kCrunchPresetUri, "Crunch", "Clear overdrive for drums, bass and guitars.", 6.0f, -5.3f},
    {kFuzzPresetUri, "Fuzz", "Dense distortion; loud parts fold back below quiet ones.", 24.0f,
     -5.0f},
    {kFoldBackPresetUri, "Fold-back",
     "The clip factor at its top: whispers brought forward, loud notes folded into grit.", 100.0f,
     -1.0f},
};
constexpr size_t kPresetCount = sizeof kPresets / sizeof kPresets[0];

}  // namespace quorvantine_lv2
