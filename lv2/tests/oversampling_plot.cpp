// oversampling_plot ALIASING_SVG FILTERS_SVG: measures the oversampled path and draws it.
//   ALIASING_SVG  stepped full-scale sines from 500 Hz to 19.5 kHz through the mono plug-in at
//                 48 kHz and a clip factor of 8, at each factor (off, 2x, 4x, 8x): the power of
//                 the alias components within 0 to 20 kHz together against the fundamental
//                 (alias_measure.h)
//   FILTERS_SVG   the magnitude response of the interpolating cascade at each factor, at 48 kHz
// and prints, at 44.1 and 48 kHz, each factor's latency, its passband ripple to 20 kHz through
// the plug-in (a quiet impulse in, at a clip factor where the curve is a plain gain), and the
// cascade's least attenuation over the bands that fold onto 0 to 20 kHz; and, as a benchmark,
// each factor's cost per host sample on full-scale and on subnormal input, timed in rounds that
// take turns. The renders go through
// lv2_descriptor as a host drives the plug-in; the cascade's response comes from the plug-in's own
// oversampler, fed an impulse.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "lv2/oversampler.h"
#include "lv2/plugin_uris.h"
#include "lv2/tests/alias_measure.h"
#include "lv2/tests/plugin_under_test.h"
#include "tools/svg_plot/svg_plot.h"

namespace {

using quorvantine_lv2::Oversampler;

constexpr const char* kMono = quorvantine_lv2::kMonoUri;
constexpr double kPi = 3.14159265358979323846;
constexpr int kFactors[] = {1, 2, 4, 8};

struct Render {
  std::vector<float> out;
  float latency = -1.0f;
  double runNanoseconds = 0.0;  // in the plug-in's run() and connect_port() alone
};

Render render(std::vector<float> in, double rate, float clip, int factor) {
  Render result;
  result.out.assign(in.size(), 0.0f);
  quorvantine_lv2::PluginInstance plugin(kMono, rate);
  if (!plugin.valid()) return result;
  float level = 0.0f, oversampling = static_cast<float>(factor);
  const uint32_t block = 512;
  const auto start = std::chrono::steady_clock::now();
  for (size_t done = 0; done < in.size(); done += block) {
    const uint32_t count = static_cast<uint32_t>(std::min<size_t>(block, in.size() - done));
    plugin.connect("in", in.data() + done);
    plugin.connect("out", result.out.data() + done);
    plugin.connect("clip", &clip);
    plugin.connect("level", &level);
    plugin.connect("oversampling", &oversampling);
    plugin.connect("latency", &result.latency);
    plugin.run(count);
  }
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  result.runNanoseconds = took.count();
  return result;
}

// |Σ h[n] e^(-iωn)| at `hz` for samples at `rate`.
double magnitude(const std::vector<double>& h, double hz, double rate) {
  std::complex<double> sum = 0.0;
  const double omega = 2.0 * kPi * hz / rate;
  for (size_t n = 0; n < h.size(); ++n) sum += h[n] * std::polar(1.0, -omega * static_cast<double>(n));
  return std::abs(sum);
}

double decibels(double gain) { return 20.0 * std::log10(std::fmax(gain, 1e-12)); }

// The plug-in's end-to-end passband: a quiet impulse at a clip factor of 0.01, where the curve
// is a gain of 1.0025 to within 1e-10, so the output is the filters' response times that gain.
// Returns the ripple, the largest minus the smallest gain from 10 Hz to 20 kHz, in dB.
double passbandRipple(double rate, int factor) {
  const size_t frames = 4096;
  std::vector<float> impulse(frames, 0.0f);
  impulse[0] = 1e-3f;
  const Render r = render(impulse, rate, 0.01f, factor);
  std::vector<double> h(r.out.begin(), r.out.end());
  double high = -1e9, low = 1e9;
  for (double hz = 10.0; hz <= 20000.0; hz += 10.0) {
    const double db = decibels(magnitude(h, hz, rate) / (1e-3 * 1.0025));
    high = std::fmax(high, db);
    low = std::fmin(low, db);
  }
  return high - low;
}

// The interpolating cascade's impulse response at the top rate, with a DC gain of 1.
std::vector<double> cascadeResponse(double rate, int factor) {
  static Oversampler oversampler;  // large: kept out of the stack
  oversampler.design(rate);
  oversampler.setFactor(factor);
  std::vector<double> h;
  for (int chunk = 0; chunk < 4; ++chunk) {
    float in[Oversampler::kMaxChunk] = {};
    if (chunk == 0) in[0] = 1.0f;
    const float* top = oversampler.up(0, in, Oversampler::kMaxChunk);
    for (int i = 0; i < Oversampler::kMaxChunk * factor; ++i) h.push_back(top[i]);
  }
  double dc = 0.0;
  for (double x : h) dc += x;
  for (double& x : h) x /= dc;
  return h;
}

// The least attenuation, in dB, over the bands within 20 kHz of a multiple of the host's rate
// below the top rate's Nyquist frequency: what the decimation folds onto the audio band.
double stopband(const std::vector<double>& h, double rate, int factor) {
  const double top = rate * factor;
  double worst = -1e9;
  for (int j = 1; j < factor; ++j) {
    for (double hz = j * rate - 20000.0; hz <= j * rate + 20000.0; hz += 25.0) {
      if (hz > top / 2) break;
      worst = std::fmax(worst, decibels(magnitude(h, hz, top)));
    }
  }
  return -worst;
}

// Nanoseconds per host sample of each factor (off, 2x, 4x, 8x) through the mono plug-in, on a
// second of a 1 kHz sine of `amplitude` at clip factor 4: the median of 9 rounds, each round
// timing every factor in turn, so that a change of the machine's load falls on all of them alike.
std::vector<double> costs(double amplitude) {
  std::vector<float> in(48000);
  for (size_t i = 0; i < in.size(); ++i) {
    in[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * 1000.0 * i / 48000.0));
  }
  std::vector<std::vector<double>> rounds(4);
  for (int round = 0; round < 9; ++round) {
    for (int f = 0; f < 4; ++f) {
      const Render r = render(in, 48000.0, 4.0f, kFactors[f]);
      rounds[f].push_back(r.runNanoseconds / static_cast<double>(in.size()));
    }
  }
  std::vector<double> medians;
  for (std::vector<double>& r : rounds) {
    std::sort(r.begin(), r.end());
    medians.push_back(r[r.size() / 2]);
  }
  return medians;
}

bool write(const std::string& path, const svg_plot::Plot& plot) {
  std::ofstream file(path, std::ios::binary);
  file << svg_plot::renderSvg(plot);
  return static_cast<bool>(file);
}

const char* name(int factor) {
  return factor == 1 ? "off" : factor == 2 ? "2x" : factor == 4 ? "4x" : "8x";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: oversampling_plot ALIASING_SVG FILTERS_SVG\n");
    return 2;
  }
  const double rate = 48000.0;
  svg_plot::Plot aliasing;
  aliasing.title = "Aliasing of a full-scale sine at clip factor 8, 48 kHz";
  aliasing.xLabel = "sine frequency (kHz)";
  aliasing.yLabel = "alias components within 0 to 20 kHz against the fundamental (dB)";
  std::printf("aliasing at 48 kHz, clip factor 8, full-scale sine (dB against the fundamental)\n");
  std::printf("%8s", "Hz");
  for (int factor : kFactors) std::printf(" %8s", name(factor));
  std::printf("\n");
  std::vector<svg_plot::PlotSeries> series(4);
  for (int f = 0; f < 4; ++f) series[f].label = name(kFactors[f]);
  for (double hz = 500.0; hz <= 19500.0; hz += 500.0) {
    const int32_t bin = quorvantine_lv2::coherentBin(hz, rate);
    const double actual = bin * rate / quorvantine_lv2::kAliasFrames;
    std::printf("%8.0f", actual);
    for (int f = 0; f < 4; ++f) {
      const Render r = render(quorvantine_lv2::coherentSine(bin, 1.0), rate, 8.0f, kFactors[f]);
      const double db =
          quorvantine_lv2::measureAliasing(r.out.data() + quorvantine_lv2::kAliasWarmUp, bin)
              .relativeDb();
      series[f].x.push_back(actual / 1000.0);
      series[f].y.push_back(db);
      std::printf(" %8.1f", db);
    }
    std::printf("\n");
  }
  aliasing.series = series;

  svg_plot::Plot filters;
  filters.title = "Interpolating cascade at 48 kHz (the decimating one is the same)";
  filters.xLabel = "frequency (kHz)";
  filters.yLabel = "magnitude (dB)";
  filters.references.push_back({"20 kHz", 20.0, -160.0, 20.0, 10.0, false});
  for (int factor : {2, 4, 8}) {
    const std::vector<double> h = cascadeResponse(rate, factor);
    svg_plot::PlotSeries s;
    s.label = name(factor);
    for (double hz = 0.0; hz <= rate * factor / 2; hz += 100.0) {
      s.x.push_back(hz / 1000.0);
      s.y.push_back(std::fmax(decibels(magnitude(h, hz, rate * factor)), -160.0));
    }
    filters.series.push_back(s);
  }

  std::printf("\n%8s %6s %8s %22s %26s\n", "rate", "factor", "latency", "passband ripple (dB)",
              "stopband attenuation (dB)");
  for (double r : {44100.0, 48000.0}) {
    for (int factor : {2, 4, 8}) {
      std::vector<float> silence(64, 0.0f);
      const float latency = render(silence, r, 1.0f, factor).latency;
      std::printf("%8.0f %6s %8.0f %22.5f %26.1f\n", r, name(factor),
                  static_cast<double>(latency), passbandRipple(r, factor),
                  stopband(cascadeResponse(r, factor), r, factor));
    }
  }
  const std::vector<double> cost = costs(1.0);
  const std::vector<double> subnormal = costs(1e-39);
  std::printf("\ncost at 48 kHz, mono, blocks of 512 (ns per host sample, median of 9 rounds)\n");
  std::printf("%6s %20s %24s\n", "", "full-scale sine", "subnormal sine (1e-39)");
  for (int f = 0; f < 4; ++f) {
    std::printf("%6s %8.2f (%5.1f x off) %10.2f (%5.1f x off)\n", name(kFactors[f]), cost[f],
                cost[f] / cost[0], subnormal[f], subnormal[f] / subnormal[0]);
  }
  if (!write(argv[1], aliasing) || !write(argv[2], filters)) {
    std::fprintf(stderr, "oversampling_plot: cannot write the pictures\n");
    return 1;
  }
  return 0;
}
