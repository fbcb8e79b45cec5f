// make_material DIR: the host tests' material as 32-bit float WAV files at 48 kHz.
//   mono.wav     silence, a logarithmic sweep at full scale, a full-scale square and held ±1,
//                a sweep far past full scale, DC, subnormals, the float extremes, noise
//   stereo.wav   the same on the left; on the right the same at -0.7 and three samples later
//   clip-cv.wav  a clip factor for the CV plug-in that moves every sample, across the whole range
//   mono-cv.wav  mono.wav and clip-cv.wav as two channels, for hosts that feed CV from a file
//   alias-sine.wav  a full-scale sine of a whole number of cycles (alias_measure.h), for aliasing
//   low-sine.wav    a 500 Hz sine at -6 dBFS, mono, and on the right at -12 dBFS, as stereo
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "lv2/tests/alias_measure.h"
#include "lv2/tests/float_wav.h"

namespace {

constexpr int kRate = 48000;
constexpr double kPi = 3.14159265358979323846;

// A fixed linear congruential sequence in [-1, 1): the same noise on every machine.
class Noise {
 public:
  float next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<float>(static_cast<double>(state_ >> 11) / 4503599627370496.0 - 1.0);
  }

 private:
  uint64_t state_ = 0x5157414e54494e45ull;
};

void sweep(std::vector<float>& out, int frames, double amplitude) {
  const double f0 = 20.0;
  const double f1 = 20000.0;
  const double seconds = static_cast<double>(frames) / kRate;
  const double rate = std::log(f1 / f0) / seconds;
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    out.push_back(static_cast<float>(amplitude *
                                     std::sin(2.0 * kPi * f0 * (std::exp(rate * t) - 1.0) / rate)));
  }
}

void hold(std::vector<float>& out, int frames, float value) {
  out.insert(out.end(), frames, value);
}

std::vector<float> monoMaterial() {
  std::vector<float> out;
  hold(out, 2000, 0.0f);
  sweep(out, 24000, 1.0);
  for (int i = 0; i < 4800; ++i) out.push_back((i / 240) % 2 == 0 ? 1.0f : -1.0f);
  hold(out, 1000, 1.0f);
  hold(out, 1000, -1.0f);
  sweep(out, 4800, 8.0);
  hold(out, 2000, 0.5f);
  hold(out, 2000, -0.25f);
  const float subnormals[] = {FLT_TRUE_MIN, -FLT_TRUE_MIN, FLT_MIN / 2, -FLT_MIN / 2, 1e-40f,
                              -1e-40f,      FLT_MIN,       -FLT_MIN,    0.0f,         -0.0f};
  for (int i = 0; i < 2000; ++i) out.push_back(subnormals[i % 10]);
  for (int i = 0; i < 2000; ++i)
    out.push_back(static_cast<float>(1e-39 * std::sin(2.0 * kPi * i / 48.0)));
  const float extremes[] = {FLT_MAX, -FLT_MAX, 3e38f, -3e38f, 1e30f, -1e30f, 188.982239f, 1000.0f};
  for (int i = 0; i < 400; ++i) out.push_back(extremes[i % 8]);
  Noise noise;
  for (int i = 0; i < 8000; ++i) out.push_back(noise.next());
  hold(out, 1000, 0.0f);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  using quorvantine_lv2::FloatWav;

  FloatWav mono;
  mono.samples = monoMaterial();
  const size_t frames = mono.samples.size();

  FloatWav stereo;
  stereo.channels = 2;
  for (size_t i = 0; i < frames; ++i) {
    stereo.samples.push_back(mono.samples[i]);
    stereo.samples.push_back(i >= 3 ? -0.7f * mono.samples[i - 3] : 0.0f);
  }

  // Exponential from 0.01 to 100 with a per-sample jitter of up to ±10 %, held inside the range.
  FloatWav clip;
  Noise jitter;
  for (size_t i = 0; i < frames; ++i) {
    const double k = 0.01 * std::pow(1e4, static_cast<double>(i) / static_cast<double>(frames - 1));
    const double value = std::fmin(100.0, std::fmax(0.01, k * (1.0 + 0.1 * jitter.next())));
    clip.samples.push_back(static_cast<float>(value));
  }

  FloatWav withClip;
  withClip.channels = 2;
  for (size_t i = 0; i < frames; ++i) {
    withClip.samples.push_back(mono.samples[i]);
    withClip.samples.push_back(clip.samples[i]);
  }

  FloatWav aliasSine;
  aliasSine.samples = quorvantine_lv2::coherentSine(quorvantine_lv2::kAliasTestBin, 1.0);

  FloatWav lowSine, lowSineStereo;
  lowSineStereo.channels = 2;
  for (int i = 0; i < kRate; ++i) {
    const double x = std::sin(2.0 * kPi * 500.0 * i / kRate);
    lowSine.samples.push_back(static_cast<float>(0.5 * x));
    lowSineStereo.samples.push_back(static_cast<float>(0.5 * x));
    lowSineStereo.samples.push_back(static_cast<float>(-0.25 * x));
  }

  const bool written =
      writeFloatWav(dir + "/mono.wav", mono) && writeFloatWav(dir + "/stereo.wav", stereo) &&
      writeFloatWav(dir + "/clip-cv.wav", clip) && writeFloatWav(dir + "/mono-cv.wav", withClip) &&
      writeFloatWav(dir + "/alias-sine.wav", aliasSine) &&
      writeFloatWav(dir + "/low-sine.wav", lowSine) &&
      writeFloatWav(dir + "/low-sine-stereo.wav", lowSineStereo);
  return written ? 0 : 1;
}
