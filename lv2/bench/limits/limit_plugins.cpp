// Two throwaway plug-ins that mark the limits of the soft clip's speed on this machine, for
// lv2bench to run side by side with ours (lv2/bench/lv2bench_limits.sh). Each does only the work
// that the module's bits cannot do without, at double precision, and nothing else:
//   #one-division   widens each sample, divides it by a value held over the block and stores
//                   it: the floor of a held clip factor (the curve's own division, a / q);
//   #two-divisions  two independent divisions a sample, one of them by a signal: the floor of a
//                   clip factor that moves every sample (a / q and 1 / k).
// The loops are in limit_loops.cpp, at the width measured fastest on this processor (the first
// instantiation measures).
#include <lv2/core/lv2.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "lv2/bench/limits/limit_description.h"
#include "lv2/bench/limits/limit_loops.h"

namespace {

using quorvantine_limits::kLimitPlugins;
using quorvantine_limits::LimitPlugin;
using quorvantine_lv2::PortJob;

struct Limit {
  const LimitPlugin* plugin = nullptr;
  quorvantine_limits::LimitLoops loops = quorvantine_limits::fastestLimitLoops();
  const float* in = nullptr;
  const float* second = nullptr;  // the held control or the divisor signal
  float* out = nullptr;
};

LV2_Handle instantiate(const LV2_Descriptor* descriptor, double, const char*,
                       const LV2_Feature* const*) {
  Limit* limit = new (std::nothrow) Limit;
  if (limit == nullptr) return nullptr;
  for (const LimitPlugin& plugin : kLimitPlugins) {
    if (std::strcmp(plugin.uri, descriptor->URI) == 0) limit->plugin = &plugin;
  }
  if (limit->plugin == nullptr) {
    delete limit;
    return nullptr;
  }
  return limit;
}

// The port's job comes from the plug-in's port table, which the Turtle is written from.
void connectPort(LV2_Handle instance, uint32_t port, void* data) {
  Limit& limit = *static_cast<Limit*>(instance);
  if (port >= limit.plugin->portCount) return;
  const PortJob job = limit.plugin->ports[port].job;
  if (job == PortJob::kAudioIn) limit.in = static_cast<const float*>(data);
  if (job == PortJob::kClipControl || job == PortJob::kClipSignal)
    limit.second = static_cast<const float*>(data);
  if (job == PortJob::kAudioOut) limit.out = static_cast<float*>(data);
}

void runOneDivision(LV2_Handle instance, uint32_t count) {
  const Limit& limit = *static_cast<Limit*>(instance);
  // + 1, like the two-division limit's divisor: a control set to 0 divides by no zero.
  const double held = (limit.second != nullptr ? static_cast<double>(*limit.second) : 0.0) + 1.0;
  limit.loops.divideOnce(limit.in, held, limit.out, count);
}

void runTwoDivisions(LV2_Handle instance, uint32_t count) {
  const Limit& limit = *static_cast<Limit*>(instance);
  limit.loops.divideTwice(limit.in, limit.second, limit.out, count);
}

void cleanup(LV2_Handle instance) { delete static_cast<Limit*>(instance); }

const void* extensionData(const char*) { return nullptr; }

const LV2_Descriptor kDescriptors[] = {
    {kLimitPlugins[0].uri, instantiate, connectPort, nullptr,
     runOneDivision, nullptr, cleanup, extensionData},
    {kLimitPlugins[1].uri, instantiate, connectPort, nullptr,
     runTwoDivisions, nullptr, cleanup, extensionData},
};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index < sizeof(kDescriptors) / sizeof(kDescriptors[0]) ? &kDescriptors[index] : nullptr;
}
