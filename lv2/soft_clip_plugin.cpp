// The LV2 plug-ins: the module's soft clip on mono, on stereo with one shared clip factor, and on
// mono with the clip factor as a CV port. Every sample goes through one of the core's selected
// block kernels, in the default floating-point environment, so a held clip factor renders the
// module's bits in any host: a chunk without a glide through the held-clip-factor kernel (one
// division a sample), a glide and the CV port through the per-sample one. run() takes no lock,
// allocates nothing and does no I/O: the instance carries its scratch buffers, and blocks of any
// length are processed in chunks of ClipFactorRamp::kChunk samples, so the host need offer no
// feature.
#include <lv2/core/lv2.h>

#include <cmath>
#include <cstdint>
#include <new>

#include "clipper/clip_kernels.h"
#include "clipper/held_clip_kernels.h"
#include "lv2/clip_factor_ramp.h"
#include "lv2/clip_factor_range.h"
#include "lv2/ieee_environment.h"
#include "lv2/plugin_uris.h"
#include "lv2/sample_passes.h"

namespace quorvantine_lv2 {

namespace {

constexpr int32_t kChunk = ClipFactorRamp::kChunk;
// Length of the de-click ramp of a control change, at any sample rate.
constexpr double kRampSeconds = 0.005;

enum class Layout { kMono, kStereo, kMonoCv };

// Port indices, as the plug-ins' Turtle declares them.
namespace mono_port {
enum : uint32_t { kIn = 0, kOut = 1, kClip = 2 };
}
namespace stereo_port {
enum : uint32_t { kInLeft = 0, kInRight = 1, kOutLeft = 2, kOutRight = 3, kClip = 4 };
}
namespace cv_port {
enum : uint32_t { kIn = 0, kClip = 1, kOut = 2 };
}

struct SoftClip {
  Layout layout = Layout::kMono;
  int32_t rampLength = 1;
  clipper::ClipKernel kernel = nullptr;
  clipper::HeldClipKernel heldKernel = nullptr;
  const float* in[2] = {nullptr, nullptr};
  float* out[2] = {nullptr, nullptr};
  const float* clipControl = nullptr;  // control port (mono, stereo)
  const float* clipSignal = nullptr;   // CV port (mono CV)
  ClipFactorRamp ramp;
  float clampedSignal[kChunk] = {};  // the CV port's chunk, within the range
  float rightCopy[kChunk] = {};      // the right input, when it is the left output's buffer
};

LV2_Handle instantiate(Layout layout, double sampleRate) noexcept {
  SoftClip* plugin = new (std::nothrow) SoftClip;
  if (plugin == nullptr) return nullptr;
  plugin->layout = layout;
  const double samples = std::round(sampleRate * kRampSeconds);
  plugin->rampLength =
      samples >= 1.0 ? (samples < 1e6 ? static_cast<int32_t>(samples) : 1000000) : 1;
  plugin->kernel = clipper::selectedClipKernel();
  plugin->heldKernel = clipper::selectedHeldClipKernel();
  plugin->ramp.reset(plugin->rampLength);
  return plugin;
}

LV2_Handle instantiateMono(const LV2_Descriptor*, double rate, const char*,
                           const LV2_Feature* const*) {
  return instantiate(Layout::kMono, rate);
}
LV2_Handle instantiateStereo(const LV2_Descriptor*, double rate, const char*,
                             const LV2_Feature* const*) {
  return instantiate(Layout::kStereo, rate);
}
LV2_Handle instantiateCv(const LV2_Descriptor*, double rate, const char*,
                         const LV2_Feature* const*) {
  return instantiate(Layout::kMonoCv, rate);
}

void connectPort(LV2_Handle instance, uint32_t port, void* data) {
  SoftClip* p = static_cast<SoftClip*>(instance);
  float* buffer = static_cast<float*>(data);
  switch (p->layout) {
    case Layout::kMono:
      if (port == mono_port::kIn) p->in[0] = buffer;
      if (port == mono_port::kOut) p->out[0] = buffer;
      if (port == mono_port::kClip) p->clipControl = buffer;
      break;
    case Layout::kStereo:
      if (port == stereo_port::kInLeft) p->in[0] = buffer;
      if (port == stereo_port::kInRight) p->in[1] = buffer;
      if (port == stereo_port::kOutLeft) p->out[0] = buffer;
      if (port == stereo_port::kOutRight) p->out[1] = buffer;
      if (port == stereo_port::kClip) p->clipControl = buffer;
      break;
    case Layout::kMonoCv:
      if (port == cv_port::kIn) p->in[0] = buffer;
      if (port == cv_port::kClip) p->clipSignal = buffer;
      if (port == cv_port::kOut) p->out[0] = buffer;
      break;
  }
}

void activate(LV2_Handle instance) {
  SoftClip& p = *static_cast<SoftClip*>(instance);
  p.ramp.reset(p.rampLength);
}

void clipChannel(const SoftClip& p, const float* in, const float* clip, float* out,
                 int32_t count) noexcept {
  p.kernel(in, clip, out, count);
  silenceNonFinite(out, count);
}

void clipChannelHeld(const SoftClip& p, const float* in, float clip, float* out,
                     int32_t count) noexcept {
  p.heldKernel(in, clip, out, count);
  silenceNonFinite(out, count);
}

// Some hosts run a plug-in with ports they do not know left unconnected (a CV port, for one),
// although every port should be connected: a missing audio port makes run() do nothing, and a
// missing clip factor is the port's default, as an unconnected input of a modular patch.
bool audioConnected(const SoftClip& p, int32_t channels) noexcept {
  for (int32_t c = 0; c < channels; ++c) {
    if (p.in[c] == nullptr || p.out[c] == nullptr) return false;
  }
  return true;
}

void runControl(LV2_Handle instance, uint32_t sampleCount) {
  const IeeeEnvironment environment;
  SoftClip& p = *static_cast<SoftClip*>(instance);
  const int32_t channels = p.layout == Layout::kStereo ? 2 : 1;
  if (!audioConnected(p, channels)) return;
  p.ramp.setTarget(p.clipControl != nullptr ? clampClipFactor(*p.clipControl) : kClipFactorDefault);
  for (uint32_t done = 0; done < sampleCount;) {
    const uint32_t left = sampleCount - done;
    const int32_t count =
        left < static_cast<uint32_t>(kChunk) ? static_cast<int32_t>(left) : kChunk;
    const float* right = channels == 2 ? p.in[1] + done : nullptr;
    // Writing the left output first must not change the right input under the kernel's feet.
    if (channels == 2 && p.out[0] == p.in[1]) {
      for (int32_t i = 0; i < count; ++i) p.rightCopy[i] = right[i];
      right = p.rightCopy;
    }
    if (p.ramp.holds()) {
      const float clip = p.ramp.target();
      clipChannelHeld(p, p.in[0] + done, clip, p.out[0] + done, count);
      if (channels == 2) clipChannelHeld(p, right, clip, p.out[1] + done, count);
    } else {
      const float* clip = p.ramp.next(count);
      clipChannel(p, p.in[0] + done, clip, p.out[0] + done, count);
      if (channels == 2) clipChannel(p, right, clip, p.out[1] + done, count);
    }
    done += static_cast<uint32_t>(count);
  }
}

void runCv(LV2_Handle instance, uint32_t sampleCount) {
  const IeeeEnvironment environment;
  SoftClip& p = *static_cast<SoftClip*>(instance);
  if (!audioConnected(p, 1)) return;
  for (uint32_t done = 0; done < sampleCount;) {
    const uint32_t left = sampleCount - done;
    const int32_t count =
        left < static_cast<uint32_t>(kChunk) ? static_cast<int32_t>(left) : kChunk;
    if (p.clipSignal == nullptr) {
      for (int32_t i = 0; i < count; ++i) p.clampedSignal[i] = kClipFactorDefault;
    } else {
      clampClipFactors(p.clipSignal + done, p.clampedSignal, count);
    }
    clipChannel(p, p.in[0] + done, p.clampedSignal, p.out[0] + done, count);
    done += static_cast<uint32_t>(count);
  }
}

void cleanup(LV2_Handle instance) { delete static_cast<SoftClip*>(instance); }

const void* extensionData(const char*) { return nullptr; }

const LV2_Descriptor kDescriptors[] = {
    {kMonoUri, instantiateMono, connectPort, activate, runControl, nullptr, cleanup, extensionData},
    {kStereoUri, instantiateStereo, connectPort, activate, runControl, nullptr, cleanup,
     extensionData},
    {kMonoCvUri, instantiateCv, connectPort, activate, runCv, nullptr, cleanup, extensionData},
};

}  // namespace

}  // namespace quorvantine_lv2

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  using quorvantine_lv2::kDescriptors;
  return index < sizeof(kDescriptors) / sizeof(kDescriptors[0]) ? &kDescriptors[index] : nullptr;
}
