// The plug-ins' URIs: published names, never to change meaning. The Turtle files carry the same.
#pragma once

namespace quorvantine_lv2 {

#define QV_LV2_URI_BASE "https://quorvantine.audio/plugins/soft-clip"
constexpr const char* kMonoUri = QV_LV2_URI_BASE "#mono";
constexpr const char* kStereoUri = QV_LV2_URI_BASE "#stereo";
constexpr const char* kMonoCvUri = QV_LV2_URI_BASE "#mono-cv";

}  // namespace quorvantine_lv2
