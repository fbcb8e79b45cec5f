// Sample conversions and messages shared by every audio file backend.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "tools/hostlib/audio_files/audio_file.h"

namespace qvhost {

std::string hertzText(double rate) {
  char text[48];
  std::snprintf(text, sizeof text, "%.12g Hz", rate);
  return text;
}

int32_t pcmBits(const std::string& encoding) {
  if (encoding == "pcm8") return 8;
  if (encoding == "pcm16") return 16;
  if (encoding == "pcm24") return 24;
  if (encoding == "pcm32") return 32;
  return 0;
}

namespace {

// 2^(bits-1): full scale of a PCM encoding, exact in a double.
double fullScale(int32_t bits) { return static_cast<double>(1u << (bits - 2)) * 2.0; }

// Adding and taking away 1.5 * 2^52 rounds to the nearest integer, ties to even, in the
// double's own arithmetic: exact for every |scaled| below 2^51, and far cheaper than a call.
double roundToInteger(double scaled) {
  constexpr double kRounder = 6755399441055744.0;
  const volatile double shifted = scaled + kRounder;
  return shifted - kRounder;
}

}  // namespace

int32_t quantisePcm(float sample, int32_t bits) {
  if (std::isnan(sample)) return 0;
  const double full = fullScale(bits);
  const double scaled = static_cast<double>(sample) * full;
  if (scaled >= full) return static_cast<int32_t>(full - 1.0);
  if (scaled <= -full) return static_cast<int32_t>(-full);
  const double rounded = roundToInteger(scaled);
  return static_cast<int32_t>(rounded > full - 1.0 ? full - 1.0 : rounded);
}

bool pcmClips(float sample, int32_t bits) {
  if (std::isnan(sample)) return false;
  const double full = fullScale(bits);
  const double scaled = static_cast<double>(sample) * full;
  if (scaled >= full || scaled < -full - 1.0) return true;
  const double rounded = roundToInteger(scaled);
  return rounded > full - 1.0 || rounded < -full;
}

std::string cutShortWarning(const std::string& name, const char* holder, int64_t declaredFrames,
                            int64_t heldFrames, double sampleRate) {
  const int64_t missing = declaredFrames - heldFrames;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f s", static_cast<double>(missing) / sampleRate);
  return "'" + name + "' is cut short: its header declares " + std::to_string(declaredFrames) +
         (declaredFrames == 1 ? " frame, " : " frames, ") + holder + " holds " + std::to_string(heldFrames) +
         " (" + std::to_string(missing) + (missing == 1 ? " frame, " : " frames, ") + seconds + ", missing)";
}

float pcmToFloat(int32_t value, int32_t bits) {
  return static_cast<float>(static_cast<double>(value) / fullScale(bits));
}

}  // namespace qvhost
