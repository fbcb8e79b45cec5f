// daw_take: the known audio of the DAW test and the check of its export.
//   daw_take fill TAKE MATERIAL STEP
//       writes the known audio over the whole of TAKE, a recorded take's mono float source file,
//       in place (its header and length stay as the DAW wrote them), and the same samples to
//       MATERIAL for the module's renders. Around STEP, where the clip factor steps, the audio
//       holds a DC level, so that the glide shows as a ramp; elsewhere it sweeps the curve
//       (quiet and loud, up to 1.6 and past the peak).
//   daw_take check EXPORT BEFORE AFTER STEP GLIDE LEAD
//       EXPORT is the DAW's export (every channel the same): LEAD frames of silence, then the
//       take. BEFORE and AFTER are the module's renders of MATERIAL at the clip factor before and
//       after the step. Up to STEP - kMargin the take must be BEFORE bit for bit, from
//       STEP + GLIDE + kMargin on AFTER; between them, on the DC level, it must move from one to
//       the other in a glide: no step larger than an eighth of the way, and at least GLIDE / 2
//       samples on the way. (The lead lets the DAW's own fade-in at the start of playback fall
//       on silence.)
//   daw_take aligned EXPORT BEFORE STEP LEAD
//       EXPORT is the DAW's export of the session with oversampling on: it must be finite, and
//       the take (after LEAD frames) must follow BEFORE, the module's render at the clip factor
//       before the step, without delay: of every shift up to kLargestShift frames either way,
//       none shifted is nearer to BEFORE (root mean square) up to STEP - kMargin. The oversampled
//       output is not the module's bits (its aliases are gone), so the nearness is measured, and
//       must be within a tenth of BEFORE's own level.
// Exit 0 when the check passes, 1 when the export is not what the module renders (one line names
// the first fault), 2 when the files cannot be compared at all.
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lv2/tests/float_wav.h"

namespace {

using quorvantine_lv2::FloatWav;

constexpr double kPi = 3.14159265358979323846;
constexpr int64_t kDcHalfWidth = 6000;
constexpr float kDcLevel = 0.5f;
// How far from the step the DAW may apply an automation change: a process cycle or two.
constexpr int64_t kMargin = 2048;

std::vector<float> knownAudio(int64_t frames, int64_t step) {
  std::vector<float> audio(static_cast<size_t>(frames));
  double phase = 0.0;
  for (int64_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 48000.0;
    // A chirp between 40 Hz and 5 kHz under an envelope that goes from -60 dB to +4 dB and back.
    const double frequency = 40.0 * std::pow(125.0, 0.5 - 0.5 * std::cos(2.0 * kPi * t / 1.3));
    phase += 2.0 * kPi * frequency / 48000.0;
    const double envelope = std::pow(10.0, (-60.0 + 64.0 * std::fabs(std::sin(kPi * t / 0.7))) / 20.0);
    audio[static_cast<size_t>(i)] = static_cast<float>(envelope * std::sin(phase));
    if (std::llabs(i - step) < kDcHalfWidth) audio[static_cast<size_t>(i)] = kDcLevel;
  }
  return audio;
}

int fill(const char* takePath, const char* materialPath, int64_t step) {
  SF_INFO info = {};
  SNDFILE* take = sf_open(takePath, SFM_RDWR, &info);
  if (take == nullptr) {
    std::fprintf(stderr, "daw_take: cannot open %s: %s\n", takePath, sf_strerror(nullptr));
    return 1;
  }
  if (info.channels != 1 || (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT ||
      info.frames <= step + kDcHalfWidth) {
    std::fprintf(stderr, "daw_take: %s is not a mono float take longer than %lld frames\n",
                 takePath, static_cast<long long>(step + kDcHalfWidth));
    sf_close(take);
    return 1;
  }
  const std::vector<float> audio = knownAudio(info.frames, step);
  const bool written = sf_seek(take, 0, SEEK_SET) == 0 &&
                       sf_writef_float(take, audio.data(), info.frames) == info.frames;
  sf_close(take);
  FloatWav material;
  material.sampleRate = info.samplerate;
  material.samples = audio;
  if (!written || !writeFloatWav(materialPath, material)) {
    std::fprintf(stderr, "daw_take: cannot write the known audio\n");
    return 1;
  }
  std::printf("daw_take: %lld frames of known audio in %s\n", static_cast<long long>(info.frames),
              takePath);
  return 0;
}

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

int check(const char* exportPath, const char* beforePath, const char* afterPath, int64_t step,
          int64_t glide, int64_t lead) {
  FloatWav exported, before, after;
  if (!readFloatWav(exportPath, exported) || !readFloatWav(beforePath, before) ||
      !readFloatWav(afterPath, after)) {
    return 2;
  }
  const size_t channels = static_cast<size_t>(exported.channels);
  const int64_t exportedFrames = static_cast<int64_t>(exported.samples.size() / channels);
  const int64_t frames = exportedFrames - lead;
  if (before.channels != 1 || after.channels != 1 ||
      before.samples.size() != static_cast<size_t>(frames) ||
      after.samples.size() != static_cast<size_t>(frames)) {
    std::fprintf(stderr,
                 "daw_take: %s has %lld frames, the renders %zu and %zu mono ones after a lead of "
                 "%lld\n",
                 exportPath, static_cast<long long>(exportedFrames), before.samples.size(),
                 after.samples.size(), static_cast<long long>(lead));
    return 2;
  }
  for (int64_t i = 0; i < exportedFrames; ++i) {
    const float first = exported.samples[static_cast<size_t>(i) * channels];
    for (size_t c = 1; c < channels; ++c) {
      if (!sameBits(exported.samples[static_cast<size_t>(i) * channels + c], first)) {
        std::fprintf(stderr, "daw_take: channel %zu differs from channel 0 at frame %lld\n", c,
                     static_cast<long long>(i));
        return 1;
      }
    }
    if (i < lead && first != 0.0f) {
      std::fprintf(stderr, "daw_take: frame %lld of the lead is %.9g, not silence\n",
                   static_cast<long long>(i), static_cast<double>(first));
      return 1;
    }
  }
  // The take's frame i is the export's frame lead + i.
  auto at = [&](int64_t frame) {
    return exported.samples[static_cast<size_t>(lead + frame) * channels];
  };
  const int64_t heldUntil = step - kMargin;
  const int64_t heldFrom = step + glide + kMargin;
  for (int64_t i = 0; i < frames; ++i) {
    if (i >= heldUntil && i < heldFrom) continue;
    const float want = i < heldUntil ? before.samples[static_cast<size_t>(i)]
                                     : after.samples[static_cast<size_t>(i)];
    if (!sameBits(at(i), want)) {
      std::fprintf(stderr,
                   "daw_take: frame %lld of the take is %.9g, the module's %.9g (clip factor %s)\n",
                   static_cast<long long>(i), static_cast<double>(at(i)),
                   static_cast<double>(want), i < heldUntil ? "before the step" : "after it");
      return 1;
    }
  }
  const float from = before.samples[static_cast<size_t>(step)];
  const float to = after.samples[static_cast<size_t>(step)];
  const float way = std::fabs(to - from);
  float largestStep = 0.0f;
  int64_t onTheWay = 0;
  for (int64_t i = heldUntil; i < heldFrom; ++i) {
    largestStep = std::fmax(largestStep, std::fabs(at(i) - at(i - 1)));
    if (std::fabs(at(i) - from) > 0.0f && std::fabs(at(i) - to) > 0.0f &&
        std::fabs(at(i) - from) < way && std::fabs(at(i) - to) < way) {
      ++onTheWay;
    }
  }
  if (!(way > 0.0f) || largestStep > way / 8 || onTheWay < glide / 2) {
    std::fprintf(stderr,
                 "daw_take: no glide at the step: from %.9g to %.9g, largest step %.9g, %lld "
                 "samples on the way\n",
                 static_cast<double>(from), static_cast<double>(to),
                 static_cast<double>(largestStep), static_cast<long long>(onTheWay));
    return 1;
  }
  std::printf(
      "daw_take: %s is the module's render bit for bit where the clip factor holds (%lld "
      "frames), and glides at the step (%lld samples on the way, largest step %.3g of %.3g)\n",
      exportPath, static_cast<long long>(frames - (heldFrom - heldUntil)),
      static_cast<long long>(onTheWay), static_cast<double>(largestStep),
      static_cast<double>(way));
  return 0;
}

constexpr int64_t kLargestShift = 256;

int aligned(const char* exportPath, const char* beforePath, int64_t step, int64_t lead) {
  FloatWav exported, before;
  if (!readFloatWav(exportPath, exported) || !readFloatWav(beforePath, before)) return 2;
  const size_t channels = static_cast<size_t>(exported.channels);
  const int64_t exportedFrames = static_cast<int64_t>(exported.samples.size() / channels);
  const int64_t end = step - kMargin;
  if (before.channels != 1 || static_cast<int64_t>(before.samples.size()) < end ||
      exportedFrames < lead + end + kLargestShift || lead < kLargestShift) {
    std::fprintf(stderr, "daw_take: %s or %s is too short to compare\n", exportPath, beforePath);
    return 2;
  }
  for (size_t i = 0; i < exported.samples.size(); ++i) {
    if (!std::isfinite(exported.samples[i])) {
      std::fprintf(stderr, "daw_take: sample %zu of %s is %g\n", i, exportPath,
                   static_cast<double>(exported.samples[i]));
      return 1;
    }
  }
  auto distance = [&](int64_t shift) {
    double sum = 0.0;
    for (int64_t i = 0; i < end; ++i) {
      const double d = exported.samples[static_cast<size_t>(lead + i + shift) * channels] -
                       before.samples[static_cast<size_t>(i)];
      sum += d * d;
    }
    return std::sqrt(sum / static_cast<double>(end));
  };
  double level = 0.0;
  for (int64_t i = 0; i < end; ++i) level += before.samples[static_cast<size_t>(i)] * before.samples[static_cast<size_t>(i)];
  level = std::sqrt(level / static_cast<double>(end));
  int64_t nearest = 0;
  double nearestDistance = distance(0);
  const double unshifted = nearestDistance;
  for (int64_t shift = -kLargestShift; shift <= kLargestShift; ++shift) {
    const double d = distance(shift);
    if (d < nearestDistance) {
      nearest = shift;
      nearestDistance = d;
    }
  }
  std::printf("daw_take: %s follows the module's render %lld frames later at a root mean square "
              "distance of %.3g (level %.3g); unshifted %.3g, one frame either way %.3g and %.3g\n",
              exportPath, static_cast<long long>(nearest), nearestDistance, level, unshifted,
              distance(-1), distance(1));
  if (nearest != 0 || !(unshifted < 0.1 * level)) {
    std::fprintf(stderr, "daw_take: %s is not aligned with the module's render\n", exportPath);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "fill") == 0) {
    return fill(argv[2], argv[3], std::atoll(argv[4]));
  }
  if (argc == 8 && std::strcmp(argv[1], "check") == 0) {
    return check(argv[2], argv[3], argv[4], std::atoll(argv[5]), std::atoll(argv[6]),
                 std::atoll(argv[7]));
  }
  if (argc == 6 && std::strcmp(argv[1], "aligned") == 0) {
    return aligned(argv[2], argv[3], std::atoll(argv[4]), std::atoll(argv[5]));
  }
  std::fprintf(stderr,
               "usage: daw_take fill TAKE MATERIAL STEP\n"
               "       daw_take check EXPORT BEFORE AFTER STEP GLIDE LEAD\n"
               "       daw_take aligned EXPORT BEFORE STEP LEAD\n");
  return 2;
}
