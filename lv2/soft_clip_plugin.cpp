// The LV2 plug-ins: the module's soft clip on mono, on stereo with one shared clip factor, and on
// mono with the clip factor as a CV port, each with an output level. Every sample goes through
// one of the core's bounded kernels in the default floating-point environment, so a held clip
// factor at 0 dB renders the module's bits in any host. A block with both controls held is one
// kernel call a channel (one division a sample); a glide and the CV port take the per-sample
// kernel in chunks of ControlRamp::kChunk samples. run() takes no lock, allocates nothing and
// does no I/O: the instance carries its scratch buffers, so the host need offer no feature.
// With oversampling on, each chunk takes the oversampled path instead (lv2/oversampler.h), and
// the plug-in reports the path's delay on its latency port.
#include <lv2/core/lv2.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "clipper/bounded_clip_kernels.h"
#include "lv2/control_ramp.h"
#include "lv2/flush_subnormals.h"
#include "lv2/ieee_environment.h"
#include "lv2/oversampler.h"
#include "lv2/plugin_controls.h"
#include "lv2/plugin_description.h"

namespace quorvantine_lv2 {

namespace {

constexpr int32_t kChunk = ControlRamp::kChunk;
// Length of the de-click glide of a control change, at any sample rate.
constexpr double kGlideSeconds = 0.005;

constexpr int32_t kTopChunk = kChunk * Oversampler::kMaxFactor;
static_assert(kChunk <= Oversampler::kMaxChunk, "a chunk fits the oversampler");

struct SoftClip {
  Layout layout = Layout::kMono;
  int32_t glideLength = 1;
  clipper::BoundedClipKernels kernels = {};
  const float* in[2] = {nullptr, nullptr};
  float* out[2] = {nullptr, nullptr};
  const float* clipControl = nullptr;  // control port (mono, stereo)
  const float* clipSignal = nullptr;   // CV port (mono CV)
  const float* levelControl = nullptr;
  ControlRamp clipRamp;
  ControlRamp levelRamp;  // the level as a gain, for its glide
  double level = 1.0;     // the level as a gain at double precision, while it holds
  float levelDb = kLevelDefaultDb;  // the control value that `level` was computed from
  float defaultClip[kChunk] = {};  // the CV port's default, for a host that leaves it unconnected
  float rightCopy[kChunk] = {};    // the right input, when it is the left output's buffer
  // Oversampling: the control, the latency output, the cascade, and for each chunk the inputs
  // read before any output is written, the clip factors and the gliding level's gains at the
  // oversampled rate.
  const float* oversamplingControl = nullptr;
  float* latencyOutput = nullptr;
  Oversampler oversampler;
  float oversampledInput[Oversampler::kMaxChannels][kChunk] = {};
  float oversampledClip[kTopChunk] = {};
  float oversampledGain[kTopChunk] = {};
  // A change of factor fades the level out on the old path, then restarts the filters at the
  // new factor and fades the level back in: 0 while no change is pending.
  int32_t pendingFactor = 0;
  bool factorTaken = false;  // the first run() after activation takes the factor at once
};

LV2_Handle instantiate(Layout layout, double sampleRate) noexcept {
  SoftClip* plugin = new (std::nothrow) SoftClip;
  if (plugin == nullptr) return nullptr;
  plugin->layout = layout;
  const double samples = std::round(sampleRate * kGlideSeconds);
  plugin->glideLength =
      samples >= 1.0 ? (samples < 1e6 ? static_cast<int32_t>(samples) : 1000000) : 1;
  {
    // The first instantiation in a process times the kernels: in the environment run() sets,
    // whatever the host's thread has, so that no mode of the host's can trap the timing.
    const IeeeEnvironment environment;
    plugin->kernels = clipper::selectedBoundedClipKernels();
  }
  for (float& k : plugin->defaultClip) k = kClipFactorDefault;
  plugin->clipRamp.reset(plugin->glideLength);
  plugin->levelRamp.reset(plugin->glideLength);
  plugin->oversampler.design(sampleRate);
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

// The port's job comes from the plug-in's port table, which the Turtle is written from.
void connectPort(LV2_Handle instance, uint32_t port, void* data) {
  SoftClip* p = static_cast<SoftClip*>(instance);
  const PluginDescription& plugin = pluginDescription(p->layout);
  if (port >= plugin.portCount) return;
  const PortDescription& description = plugin.ports[port];
  float* buffer = static_cast<float*>(data);
  switch (description.job) {
    case PortJob::kAudioIn:
      p->in[description.channel] = buffer;
      break;
    case PortJob::kAudioOut:
      p->out[description.channel] = buffer;
      break;
    case PortJob::kClipControl:
      p->clipControl = buffer;
      break;
    case PortJob::kClipSignal:
      p->clipSignal = buffer;
      break;
    case PortJob::kLevel:
      p->levelControl = buffer;
      break;
    case PortJob::kOversampling:
      p->oversamplingControl = buffer;
      break;
    case PortJob::kLatency:
      p->latencyOutput = buffer;
      break;
  }
}

void activate(LV2_Handle instance) {
  SoftClip& p = *static_cast<SoftClip*>(instance);
  p.clipRamp.reset(p.glideLength);
  p.levelRamp.reset(p.glideLength);
  p.oversampler.reset();
  p.pendingFactor = 0;
  p.factorTaken = false;
}

// Some hosts run a plug-in with ports they do not know left unconnected (a CV port, for one),
// although every port should be connected: a missing audio port makes run() do nothing, and a
// missing control is its default, as an unconnected input of a modular patch.
bool audioConnected(const SoftClip& p, int32_t channels) noexcept {
  for (int32_t c = 0; c < channels; ++c) {
    if (p.in[c] == nullptr || p.out[c] == nullptr) return false;
  }
  return true;
}

// Takes the level control's value as a gain: the kernels' level while it holds, and the level
// ramp's target. The power of ten is taken only when the value changes, since it is dear next
// to a block's work.
void followLevel(SoftClip& p) noexcept {
  const float db = p.levelControl != nullptr ? *p.levelControl : kLevelDefaultDb;
  // Compared as bits, so that a NaN, which never equals itself, is taken once too.
  if (std::memcmp(&db, &p.levelDb, sizeof db) != 0) {
    p.levelDb = db;
    p.level = levelGain(db);
  }
  p.levelRamp.setTarget(static_cast<float>(p.level));
}

// During a level glide: the chunk, clipped at a gain of 1, takes each sample's gain. Rounded
// twice, which only the glide's samples are.
void applyGlidingLevel(const float* gain, float* out, int32_t count) noexcept {
  for (int32_t i = 0; i < count; ++i) out[i] *= gain[i];
}

// The samples of the next chunk: at most kChunk, and a level glide's last sample ends a chunk,
// so that the samples after it take the held level at the kernels' one rounding.
int32_t nextChunk(const SoftClip& p, uint32_t left) noexcept {
  int32_t count = left < static_cast<uint32_t>(kChunk) ? static_cast<int32_t>(left) : kChunk;
  const int32_t glide = p.levelRamp.remaining();
  if (glide > 0 && glide < count) count = glide;
  return count;
}

// Each of `count` host-rate values held over `factor` samples of the oversampled rate.
const float* holdEach(const float* values, int32_t count, int32_t factor, float* out) noexcept {
  for (int32_t i = 0; i < count; ++i) {
    for (int32_t r = 0; r < factor; ++r) out[i * factor + r] = values[i];
  }
  return out;
}

void reportLatency(SoftClip& p) noexcept {
  if (p.latencyOutput != nullptr) *p.latencyOutput = static_cast<float>(p.oversampler.latency());
}

// Follows the oversampling control: a new or re-activated instance takes its factor at once,
// a later change is left pending for runOversampled() to make. True when the block takes the
// oversampled path: the factor is above 1 or about to change.
bool followOversampling(SoftClip& p) noexcept {
  const int32_t requested = p.oversamplingControl != nullptr
                                ? oversamplingFactor(*p.oversamplingControl)
                                : QV_LV2_OVERSAMPLING_OFF;
  if (!p.factorTaken) {
    p.oversampler.setFactor(requested);
    p.factorTaken = true;
  }
  p.pendingFactor = requested != p.oversampler.factor() ? requested : 0;
  reportLatency(p);
  return p.oversampler.factor() > 1 || p.pendingFactor != 0;
}

// The oversampled path, a chunk at a time: every channel raised to the factor's rate, clipped
// there with each host sample's clip factor and gain held over its factor samples, and brought
// back. `cv`: the clip factor is the CV port's signal, else the control's.
// A pending change of factor first glides the level to silence on the old path (factor 1 is
// the plain path, through the same kernels); where that glide ends, the filters restart at the
// new factor and the level glides back in, so that the change makes no step.
void runOversampled(SoftClip& p, int32_t channels, bool cv, uint32_t sampleCount) noexcept {
  Oversampler& oversampler = p.oversampler;
  if (p.pendingFactor != 0) p.levelRamp.setTarget(0.0f);
  for (uint32_t done = 0; done < sampleCount;) {
    if (p.pendingFactor != 0 && p.levelRamp.holds()) {
      oversampler.setFactor(p.pendingFactor);
      p.pendingFactor = 0;
      followLevel(p);
    }
    const int32_t factor = oversampler.factor();
    const int32_t count = nextChunk(p, sampleCount - done);
    // Every input is read before an output is written, since the host may share their buffers;
    // a non-finite sample enters the filters as the silence it becomes, so that it cannot
    // poison their state.
    for (int32_t c = 0; c < channels; ++c) {
      for (int32_t i = 0; i < count; ++i) {
        const float x = p.in[c][done + static_cast<uint32_t>(i)];
        p.oversampledInput[c][i] = std::isfinite(x) ? x : 0.0f;
      }
    }
    const bool levelHolds = p.levelRamp.holds();
    const double level = levelHolds ? p.level : 1.0;
    const float* gain =
        levelHolds ? nullptr
                   : holdEach(p.levelRamp.next(count), count, factor, p.oversampledGain);
    const float* clip = nullptr;  // null: the clip factor holds
    if (cv) {
      const float* signal = p.clipSignal != nullptr ? p.clipSignal + done : p.defaultClip;
      clip = holdEach(signal, count, factor, p.oversampledClip);
    } else if (!p.clipRamp.holds()) {
      clip = holdEach(p.clipRamp.next(count), count, factor, p.oversampledClip);
    }
    const int32_t top = count * factor;
    const FlushSubnormals flush(factor > 1);
    for (int32_t c = 0; c < channels; ++c) {
      float* x = oversampler.up(c, p.oversampledInput[c], count);
      if (clip == nullptr) {
        p.kernels.held(x, p.clipRamp.target(), level, x, top);
      } else {
        p.kernels.perSample(x, clip, level, x, top);
      }
      if (gain != nullptr) applyGlidingLevel(gain, x, top);
      oversampler.down(c, count, p.out[c] + done);
    }
    done += static_cast<uint32_t>(count);
  }
  reportLatency(p);
}

void runControl(LV2_Handle instance, uint32_t sampleCount) {
  const IeeeEnvironment environment;
  SoftClip& p = *static_cast<SoftClip*>(instance);
  const int32_t channels = p.layout == Layout::kStereo ? 2 : 1;
  const bool oversampled = followOversampling(p);
  if (!audioConnected(p, channels)) return;
  p.clipRamp.setTarget(p.clipControl != nullptr ? clampToClipFactorRange(*p.clipControl)
                                                : kClipFactorDefault);
  followLevel(p);
  if (oversampled) {
    runOversampled(p, channels, false, sampleCount);
    return;
  }
  const bool crossed = channels == 2 && p.out[0] == p.in[1];
  if (p.clipRamp.holds() && p.levelRamp.holds() && !crossed) {
    // The common case, a whole block at one clip factor and level: one call a channel.
    const double level = p.level;
    for (int32_t c = 0; c < channels; ++c) {
      for (uint32_t done = 0; done < sampleCount;) {
        // int32_t counts: a block longer than that is cut, never truncated.
        const uint32_t left = sampleCount - done;
        const int32_t count = left < 0x40000000u ? static_cast<int32_t>(left) : 0x40000000;
        p.kernels.held(p.in[c] + done, p.clipRamp.target(), level, p.out[c] + done, count);
        done += static_cast<uint32_t>(count);
      }
    }
    return;
  }
  for (uint32_t done = 0; done < sampleCount;) {
    const int32_t count = nextChunk(p, sampleCount - done);
    const float* right = channels == 2 ? p.in[1] + done : nullptr;
    // Writing the left output first must not change the right input under the kernel's feet.
    if (crossed) {
      for (int32_t i = 0; i < count; ++i) p.rightCopy[i] = right[i];
      right = p.rightCopy;
    }
    const bool levelHolds = p.levelRamp.holds();
    const double level = levelHolds ? p.level : 1.0;
    const float* gain = levelHolds ? nullptr : p.levelRamp.next(count);
    const bool clipHolds = p.clipRamp.holds();
    const float* clip = clipHolds ? nullptr : p.clipRamp.next(count);  // shared by the channels
    const float* source[2] = {p.in[0] + done, right};
    for (int32_t c = 0; c < channels; ++c) {
      float* target = p.out[c] + done;
      if (clipHolds) {
        p.kernels.held(source[c], p.clipRamp.target(), level, target, count);
      } else {
        p.kernels.perSample(source[c], clip, level, target, count);
      }
      if (gain != nullptr) applyGlidingLevel(gain, target, count);
    }
    done += static_cast<uint32_t>(count);
  }
}

void runCv(LV2_Handle instance, uint32_t sampleCount) {
  const IeeeEnvironment environment;
  SoftClip& p = *static_cast<SoftClip*>(instance);
  const bool oversampled = followOversampling(p);
  if (!audioConnected(p, 1)) return;
  followLevel(p);
  if (oversampled) {
    runOversampled(p, 1, true, sampleCount);
    return;
  }
  for (uint32_t done = 0; done < sampleCount;) {
    const int32_t count = nextChunk(p, sampleCount - done);
    const bool levelHolds = p.levelRamp.holds();
    const double level = levelHolds ? p.level : 1.0;
    const float* gain = levelHolds ? nullptr : p.levelRamp.next(count);
    // The kernel holds each CV sample to the range itself.
    const float* clip = p.clipSignal != nullptr ? p.clipSignal + done : p.defaultClip;
    p.kernels.perSample(p.in[0] + done, clip, level, p.out[0] + done, count);
    if (gain != nullptr) applyGlidingLevel(gain, p.out[0] + done, count);
    done += static_cast<uint32_t>(count);
  }
}

void cleanup(LV2_Handle instance) { delete static_cast<SoftClip*>(instance); }

const void* extensionData(const char*) { return nullptr; }

const LV2_Descriptor kDescriptors[] = {
    {pluginDescription(Layout::kMono).uri, instantiateMono, connectPort, activate, runControl,
     nullptr, cleanup, extensionData},
    {pluginDescription(Layout::kStereo).uri, instantiateStereo, connectPort, activate, runControl,
     nullptr, cleanup, extensionData},
    {pluginDescription(Layout::kMonoCv).uri, instantiateCv, connectPort, activate, runCv, nullptr,
     cleanup, extensionData},
};
static_assert(sizeof kDescriptors / sizeof kDescriptors[0] == kPluginCount,
              "a descriptor for every plug-in described");

}  // namespace

}  // namespace quorvantine_lv2

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  using quorvantine_lv2::kDescriptors;
  return index < sizeof(kDescriptors) / sizeof(kDescriptors[0]) ? &kDescriptors[index] : nullptr;
}
