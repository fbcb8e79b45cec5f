// Our plug-ins and the peers that a plain host can run, against eg-amp (one multiplication a
// sample), on music-like, subnormal and silent material: what lv2bench, which feeds silence
// only, cannot show. Each benchmark alternates short batches of the plug-in and of eg-amp on the
// same material and reports the ratio of their fastest batches ("ratio"; per frame, so the
// stereo plug-in does two channels' work in it) and the plug-in's nanoseconds per frame.
// LV2_PATH must reach the bundle and Debian's plug-ins.
#include <benchmark/benchmark.h>
#include <lilv/lilv.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lv2/bench/bench_args.h"
#include "lv2/bench/hosted_plugin.h"
#include "lv2/plugin_description.h"

namespace quorvantine_lv2 {
namespace {

constexpr double kRate = 48000.0;
constexpr uint32_t kBlock = 512;
constexpr uint32_t kFrames = 48000;  // one batch: a second of audio in blocks of 512
constexpr const char* kEgAmp = "http://lv2plug.in/plugins/eg-amp";

struct Peer {
  const char* name;
  const char* uri;
  const char* symbol;  // a control set for a typical setting, or null for the defaults
  float value;
};

const Peer kPeers[] = {
    {"quorvantine mono (clip 4)", kMonoUri, kClipSymbol, 4.0f},
    {"quorvantine stereo (clip 4)", kStereoUri, kClipSymbol, 4.0f},
    {"quorvantine mono CV (clip 4 held)", kMonoCvUri, kClipSymbol, 4.0f},
    {"SWH Fast overdrive", "http://plugin.org.uk/swh-plugins/foverdrive", nullptr, 0.0f},
    {"MDA Overdrive", "http://drobilla.net/plugins/mda/Overdrive", nullptr, 0.0f},
    {"x42 dpl (mono)", "http://gareus.org/oss/lv2/dpl#mono", nullptr, 0.0f},
    {"LSP Limiter (mono)", "http://lsp-plug.in/plugins/lv2/limiter_mono", nullptr, 0.0f},
    {"Calf Saturator", "http://calf.sourceforge.net/plugins/Saturator", nullptr, 0.0f},
};

std::vector<float> music() {
  // Plucked partials over a bass with a little noise, peaking near full scale.
  std::vector<float> out(kFrames);
  uint32_t noise = 12345;
  for (uint32_t i = 0; i < kFrames; ++i) {
    const double t = i / kRate;
    const double pluck = std::exp(-6.0 * std::fmod(t, 0.25));
    double v = 0.45 * std::sin(2 * M_PI * 55.0 * t);
    for (int h = 1; h <= 6; ++h) v += pluck * 0.5 / h * std::sin(2 * M_PI * 330.0 * h * t);
    noise = noise * 1664525u + 1013904223u;
    v += 0.02 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
    out[i] = static_cast<float>(v);
  }
  return out;
}

std::vector<float> subnormals() {
  std::vector<float> out(kFrames);
  for (uint32_t i = 0; i < kFrames; ++i)
    out[i] = static_cast<float>(1e-39 * std::sin(2 * M_PI * i / 48.0));
  return out;
}

struct Material {
  const char* name;
  std::vector<float> samples;
};

void processBatch(HostedPlugin& plugin, const std::vector<float>& material) {
  for (uint32_t done = 0; done < kFrames; done += kBlock)
    plugin.run(material.data() + done, kBlock);
}

void alternating(benchmark::State& state, HostedPlugin* plugin, HostedPlugin* amp,
                 const std::vector<float>* material) {
  using Clock = std::chrono::steady_clock;
  Clock::duration fastestPlugin = Clock::duration::max();
  Clock::duration fastestAmp = Clock::duration::max();
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    processBatch(*plugin, *material);
    benchmark::ClobberMemory();
    const Clock::time_point middle = Clock::now();
    processBatch(*amp, *material);
    benchmark::ClobberMemory();
    const Clock::time_point end = Clock::now();
    fastestPlugin = std::min(fastestPlugin, middle - start);
    fastestAmp = std::min(fastestAmp, end - middle);
  }
  const auto perFrame = [](Clock::duration batch) {
    return std::chrono::duration<double, std::nano>(batch).count() / kFrames;
  };
  state.counters["ns_per_frame"] = perFrame(fastestPlugin);
  state.counters["eg_amp_ns_per_frame"] = perFrame(fastestAmp);
  state.counters["ratio"] = perFrame(fastestPlugin) / perFrame(fastestAmp);
}

}  // namespace
}  // namespace quorvantine_lv2

int main(int argc, char** argv) {
  using namespace quorvantine_lv2;
  // Half a second per benchmark unless the command line asks for another time (the tests' smoke
  // run asks for a brief one): a time set on a benchmark overrides the flag.
  const bool timeGiven = minTimeGiven(argc, argv);
  benchmark::Initialize(&argc, argv);
  static std::vector<Material> materials;
  materials.push_back({"music", music()});
  materials.push_back({"subnormal", subnormals()});
  materials.push_back({"silence", std::vector<float>(kFrames, 0.0f)});

  std::string why;
  static std::unique_ptr<HostedPlugin> amp =
      HostedPlugin::load(sharedWorld(), kEgAmp, kRate, kBlock, why);
  if (!amp) {
    std::fprintf(stderr, "eg-amp %s: it is the baseline (lv2-examples, LV2_PATH)\n", why.c_str());
    return 1;
  }
  static std::vector<std::unique_ptr<HostedPlugin>> hosted;
  bool ours = true;
  for (const Peer& peer : kPeers) {
    std::unique_ptr<HostedPlugin> plugin =
        HostedPlugin::load(sharedWorld(), peer.uri, kRate, kBlock, why);
    const bool isOurs = std::string(peer.uri).find("quorvantine") != std::string::npos;
    if (!plugin) {
      std::printf("not run: %s (%s) %s; lv2bench covers it\n", peer.name, peer.uri, why.c_str());
      if (isOurs) ours = false;
      continue;
    }
    if (peer.symbol != nullptr) plugin->setControl(peer.symbol, peer.value);
    for (const Material& material : materials) {
      benchmark::internal::Benchmark* registered = benchmark::RegisterBenchmark(
          (std::string(peer.name) + " / " + material.name).c_str(), alternating, plugin.get(), amp.get(),
          &material.samples);
      registered->Unit(benchmark::kMillisecond);
      if (!timeGiven) registered->MinTime(0.5);
    }
    hosted.push_back(std::move(plugin));
  }
  if (!ours) {
    std::fprintf(stderr, "our bundle is not on LV2_PATH\n");
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
