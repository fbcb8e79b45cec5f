// Every URI the bundle publishes, in one place: the plug-ins, their presets, the stereo port
// groups, the project and its developers. Published names never change meaning; the Turtle,
// the tests and the benchmarks take them from here (lv2/make_turtle.cpp writes the Turtle, and
// the shell scripts read lv2-uris.sh, which it writes beside the bundle).
#pragma once

#define QV_LV2_URI_BASE "https://quorvantine.audio/plugins/soft-clip"

namespace quorvantine_lv2 {

constexpr const char* kUriBase = QV_LV2_URI_BASE;
constexpr const char* kMonoUri = QV_LV2_URI_BASE "#mono";
constexpr const char* kStereoUri = QV_LV2_URI_BASE "#stereo";
constexpr const char* kMonoCvUri = QV_LV2_URI_BASE "#mono-cv";

constexpr const char* kStereoInGroupUri = QV_LV2_URI_BASE "#stereo-in";
constexpr const char* kStereoOutGroupUri = QV_LV2_URI_BASE "#stereo-out";

constexpr const char* kProjectUri = QV_LV2_URI_BASE "#project";
constexpr const char* kDevelopersUri = QV_LV2_URI_BASE "#developers";
constexpr const char* kHomepageUri = "https://quorvantine.audio/";
constexpr const char* kDevelopersMailUri = "mailto:dev@quorvantine.audio";

constexpr const char* kWarmGlowPresetUri = QV_LV2_URI_BASE "#preset-warm-glow";
constexpr const char* kTapeGluePresetUri = QV_LV2_URI_BASE "#preset-tape-glue";
constexpr const char* kCrunchPresetUri = QV_LV2_URI_BASE "#preset-crunch";
constexpr const char* kFuzzPresetUri = QV_LV2_URI_BASE "#preset-fuzz";
constexpr const char* kFoldBackPresetUri = QV_LV2_URI_BASE "#preset-fold-back";

// The benchmark's bundle of limit loops (lv2/bench/limits), which is not shipped; its own Turtle
// is written by hand beside its code.
#define QV_LV2_BENCH_URI_BASE "https://quorvantine.audio/plugins/bench"
constexpr const char* kBenchUriBase = QV_LV2_BENCH_URI_BASE;
constexpr const char* kBenchOneDivisionUri = QV_LV2_BENCH_URI_BASE "#one-division";
constexpr const char* kBenchTwoDivisionsUri = QV_LV2_BENCH_URI_BASE "#two-divisions";

}  // namespace quorvantine_lv2
