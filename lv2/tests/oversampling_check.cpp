// oversampling_check: the checks of the oversampled renders that the host tests make.
//   oversampling_check latency URI RATE FACTOR
//       prints the latency that the plug-in URI reports on its latency port at RATE and FACTOR,
//       driven through its descriptor as a host drives it
//   oversampling_check delay REFERENCE OUTPUT LATENCY
//       OUTPUT (a host's render with oversampling on) must be finite and follow REFERENCE (the
//       module's render of the same input, a low sine) LATENCY samples later, within 1 % of its
//       peak, where one sample more or less is at least five times as far off
//   oversampling_check alias OFF OUTPUT MARGIN_DB
//       OFF and OUTPUT are renders of the sine at kAliasTestBin (make_material's alias-sine.wav):
//       OUTPUT must be finite and its aliasing at least MARGIN_DB below OFF's
// Exit 0 when the check passes, 1 when it fails (one line says why), 2 on a usage or file error.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lv2/tests/alias_measure.h"
#include "lv2/tests/float_wav.h"
#include "lv2/tests/plugin_under_test.h"

namespace {

using quorvantine_lv2::FloatWav;

int latency(const char* uri, double rate, float factor) {
  quorvantine_lv2::PluginInstance plugin(uri, rate);
  if (!plugin.valid()) {
    std::fprintf(stderr, "oversampling_check: no plug-in %s\n", uri);
    return 2;
  }
  // Every signal port (audio, and the CV clip factor) reads or writes one scratch buffer; the
  // controls are found by their symbols.
  std::vector<float> audio(64, 0.0f);
  float clip = 1.0f, level = 0.0f, reported = -1.0f;
  const quorvantine_lv2::PluginDescription& description = plugin.description();
  for (uint32_t i = 0; i < description.portCount; ++i) {
    if (description.ports[i].type != quorvantine_lv2::PortType::kControl)
      plugin.connect(description.ports[i].index, audio.data());
  }
  if (quorvantine_lv2::findPort(description, "clip")->type == quorvantine_lv2::PortType::kControl)
    plugin.connect("clip", &clip);
  plugin.connect("level", &level);
  plugin.connect("oversampling", &factor);
  plugin.connect("latency", &reported);
  plugin.run(64);
  std::printf("%.0f\n", static_cast<double>(reported));
  return reported >= 0.0f ? 0 : 1;
}

bool finite(const FloatWav& wav, const char* path) {
  for (size_t i = 0; i < wav.samples.size(); ++i) {
    if (!std::isfinite(wav.samples[i])) {
      std::fprintf(stderr, "oversampling_check: %s: sample %zu is %g\n", path, i,
                   static_cast<double>(wav.samples[i]));
      return false;
    }
  }
  return true;
}

int delay(const char* referencePath, const char* outputPath, long latency) {
  FloatWav reference, output;
  if (!readFloatWav(referencePath, reference) || !readFloatWav(outputPath, output)) return 2;
  if (reference.channels != output.channels || reference.samples.size() != output.samples.size()) {
    std::fprintf(stderr, "oversampling_check: %s and %s differ in shape\n", referencePath,
                 outputPath);
    return 2;
  }
  if (!finite(output, outputPath)) return 1;
  const long channels = reference.channels;
  const long frames = static_cast<long>(reference.samples.size()) / channels;
  double peak = 0.0;
  for (float x : reference.samples) peak = std::fmax(peak, std::fabs(x));
  // The largest difference at each lag from latency - 1 to latency + 1, past the first
  // latency + 2 frames, where the delayed reference exists at all three.
  double worst[3] = {0.0, 0.0, 0.0};
  for (long lag = -1; lag <= 1; ++lag) {
    for (long n = latency + 2; n < frames; ++n) {
      for (long c = 0; c < channels; ++c) {
        const double want = reference.samples[static_cast<size_t>((n - latency - lag) * channels + c)];
        const double got = output.samples[static_cast<size_t>(n * channels + c)];
        worst[lag + 1] = std::fmax(worst[lag + 1], std::fabs(got - want));
      }
    }
  }
  std::printf("oversampling_check: %s against the module's render %ld samples earlier: largest "
              "difference %.3g of a peak of %.3g (%.3g and %.3g one sample either side)\n",
              outputPath, latency, worst[1], peak, worst[0], worst[2]);
  if (!(worst[1] < 0.01 * peak) || !(worst[0] > 5.0 * worst[1]) || !(worst[2] > 5.0 * worst[1])) {
    std::fprintf(stderr, "oversampling_check: %s is not the module's render delayed by %ld\n",
                 outputPath, latency);
    return 1;
  }
  return 0;
}

int alias(const char* offPath, const char* outputPath, double marginDb) {
  const int32_t bin = quorvantine_lv2::kAliasTestBin;
  FloatWav off, output;
  if (!readFloatWav(offPath, off) || !readFloatWav(outputPath, output)) return 2;
  const size_t needed = quorvantine_lv2::kAliasWarmUp + quorvantine_lv2::kAliasFrames;
  if (off.channels != 1 || output.channels != 1 || off.samples.size() < needed ||
      output.samples.size() < needed) {
    std::fprintf(stderr, "oversampling_check: the renders must be mono, %zu frames or more\n",
                 needed);
    return 2;
  }
  if (!finite(output, outputPath)) return 1;
  const double offDb =
      quorvantine_lv2::measureAliasing(off.samples.data() + quorvantine_lv2::kAliasWarmUp, bin)
          .relativeDb();
  const double outputDb =
      quorvantine_lv2::measureAliasing(output.samples.data() + quorvantine_lv2::kAliasWarmUp, bin)
          .relativeDb();
  std::printf("oversampling_check: aliasing %.1f dB against the fundamental in %s, %.1f dB in %s\n",
              outputDb, outputPath, offDb, offPath);
  if (!(outputDb <= offDb - marginDb)) {
    std::fprintf(stderr, "oversampling_check: %s aliases less than %.0f dB below %s\n", outputPath,
                 marginDb, offPath);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "latency") == 0) {
    return latency(argv[2], std::atof(argv[3]), static_cast<float>(std::atof(argv[4])));
  }
  if (argc == 5 && std::strcmp(argv[1], "delay") == 0) {
    return delay(argv[2], argv[3], std::atol(argv[4]));
  }
  if (argc == 5 && std::strcmp(argv[1], "alias") == 0) {
    return alias(argv[2], argv[3], std::atof(argv[4]));
  }
  std::fprintf(stderr,
               "usage: oversampling_check latency URI RATE FACTOR\n"
               "       oversampling_check delay REFERENCE OUTPUT LATENCY\n"
               "       oversampling_check alias OFF OUTPUT MARGIN_DB\n");
  return 2;
}
