// The host library pieces under qvhost that the command line cannot isolate: the stream status
// that the render derives from the signals, and the project's own WAV code, which the Windows
// build relies on and which the Linux build holds against libsndfile.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "tools/hostlib/audio_file.h"
#include "tools/hostlib/render_engine.h"
#include "tools/hostlib/wav_file.h"

#if !defined(_WIN32)
#include <sndfile.h>
#include <unistd.h>
#endif

namespace {

using qvhost::StreamStatusTracker;

// Successive blocks of one pin and what the host announces before each.
TEST(StreamStatusTracker, AnnouncesEveryChangeOfTheSignalOnce) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Block {
    std::vector<float> samples;
    int32_t expected;  // -1: no event
  };
  const std::vector<Block> blocks = {
      {{0.5f, 0.5f}, PIN_STATUS_ONE_CHANGE},   // first block, constant: a value arrives
      {{0.5f, 0.5f}, -1},                      // continues: steady already
      {{0.5f, 0.7f}, PIN_STATUS_STREAMING},
      {{0.1f, 0.2f}, -1},                      // still streaming
      {{0.2f, 0.2f}, PIN_STATUS_STEADY},       // holds the last value: steady, not a change
      {{0.3f, 0.3f}, PIN_STATUS_ONE_CHANGE},   // a step at the block start
      {{0.4f, 0.4f}, PIN_STATUS_ONE_CHANGE},   // and another
      {{0.4f, 0.4f}, -1},
      {{-0.0f, -0.0f}, PIN_STATUS_ONE_CHANGE}, // bits differ: +0.4 to -0.0
      {{0.0f, 0.0f}, PIN_STATUS_ONE_CHANGE},   // -0.0 to +0.0 is a change of bits too
      {{nan, nan}, PIN_STATUS_ONE_CHANGE},
      {{nan, nan}, -1},                        // a NaN held is steady
  };
  StreamStatusTracker tracker;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const std::optional<int32_t> status =
        tracker.next(blocks[i].samples.data(), static_cast<int32_t>(blocks[i].samples.size()));
    EXPECT_EQ(status.value_or(-1), blocks[i].expected) << "block " << i;
  }
  EXPECT_FALSE(tracker.next(nullptr, 0).has_value());
}

std::string tempPath(const std::string& name) {
#if defined(_WIN32)
  const char* dir = std::getenv("TEMP");
  return std::string(dir != nullptr ? dir : ".") + "\\qvparts-" + name;
#else
  return "/tmp/qvparts-" + std::to_string(getpid()) + "-" + name;
#endif
}

// Values that show rounding, clipping and the ends of each encoding's range.
std::vector<float> probeSamples() {
  return {0.0f, -0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -1.5f, 0.999999f, -0.999999f,
          1.0f / 3.0f, -2.0f / 3.0f, 1e-9f, 0.25f + 1.0f / 65536.0f, std::numeric_limits<float>::quiet_NaN(),
          3.0517578125e-05f /* one 16-bit step */, 1.52587890625e-05f /* half a step: tie */};
}

std::vector<float> readAll(std::unique_ptr<qvhost::AudioReader> reader) {
  std::vector<float> samples(static_cast<size_t>(reader->info().frames * reader->info().channels));
  EXPECT_EQ(reader->read(samples.data(), reader->info().frames), reader->info().frames);
  return samples;
}

class WavRoundTrip : public testing::TestWithParam<const char*> {};

// What the writer stores is what the reader gives back, for every encoding: full-scale and
// out-of-range values clip, steps round to nearest, and reading a PCM file back and writing it
// again leaves its integers unchanged.
TEST_P(WavRoundTrip, StoresQuantisedSamplesAndReadsThemBack) {
  const std::string encoding = GetParam();
  const std::string path = tempPath(encoding + ".wav");
  const std::vector<float> samples = probeSamples();
  std::string error;
  {
    auto writer = qvhost::openWavWriter(path, {"wav", encoding}, 44100, 1, &error);
    ASSERT_NE(writer, nullptr) << error;
    ASSERT_TRUE(writer->write(samples.data(), static_cast<int64_t>(samples.size())));
    ASSERT_TRUE(writer->finish(&error)) << error;
  }
  auto reader = qvhost::openWavReader(path, &error);
  ASSERT_NE(reader, nullptr) << error;
  EXPECT_EQ(reader->info().format.encoding, encoding);
  EXPECT_EQ(reader->info().sampleRate, 44100);
  const std::vector<float> back = readAll(std::move(reader));
  ASSERT_EQ(back.size(), samples.size());
  const int32_t bits = qvhost::pcmBits(encoding);
  for (size_t i = 0; i < samples.size(); ++i) {
    if (bits == 0) {
      if (std::isnan(samples[i])) EXPECT_TRUE(std::isnan(back[i]));
      else EXPECT_EQ(back[i], samples[i]) << i;
      continue;
    }
    const float expected = qvhost::pcmToFloat(qvhost::quantisePcm(samples[i], bits), bits);
    EXPECT_EQ(back[i], expected) << encoding << " sample " << i;
    EXPECT_EQ(qvhost::quantisePcm(back[i], bits), qvhost::quantisePcm(samples[i], bits)) << i;
  }
  if (bits > 0) {
    EXPECT_EQ(back[4], qvhost::pcmToFloat(static_cast<int32_t>((int64_t{1} << (bits - 1)) - 1), bits));  // 1.0 clips to the top
    EXPECT_EQ(back[7], -1.0f);                                              // -1.5 to the bottom
  }
#if !defined(_WIN32)
  // libsndfile reads the same file the same way.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  std::vector<double> theirs(samples.size());
  sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
  EXPECT_EQ(sf_readf_double(file, theirs.data(), static_cast<sf_count_t>(theirs.size())),
            static_cast<sf_count_t>(theirs.size()));
  sf_close(file);
  for (size_t i = 0; i < samples.size(); ++i) {
    if (std::isnan(back[i])) continue;
    EXPECT_EQ(static_cast<float>(theirs[i]), back[i]) << encoding << " sample " << i;
  }
#endif
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Encodings, WavRoundTrip,
                         testing::Values("pcm8", "pcm16", "pcm24", "pcm32", "float", "double"));

TEST(WavReader, RejectsWhatItCannotRead) {
  const std::string path = tempPath("bad.wav");
  struct Case {
    std::string bytes;
    const char* message;
  };
  auto word = [](uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
  };
  // 4-bit ADPCM: a real WAV encoding that the reader does not handle.
  const std::string adpcm = "RIFF" + word(36, 4) + "WAVEfmt " + word(16, 4) + word(2, 2) + word(1, 2) +
                            word(44100, 4) + word(22050, 4) + word(2, 2) + word(4, 2) + "data" + word(0, 4);
  const std::vector<Case> cases = {
      {"plain text, not audio", "not a WAV file"},
      {"RIFF" + word(4, 4) + "WAVE", "without audio data"},
      {adpcm, "unsupported WAV encoding (format 0x0002, 4 bits)"},
  };
  for (const Case& c : cases) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(c.bytes.data(), c.bytes.size(), 1, file);
    std::fclose(file);
    std::string error;
    EXPECT_EQ(qvhost::openWavReader(path, &error), nullptr);
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
  std::remove(path.c_str());
}

}  // namespace
