// The project's own WAV code, which the Windows build relies on and which the Linux build
// holds against libsndfile: round trips of every encoding, malformed files, large files and RF64.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/qvhost/audio_metadata_fixture.h"
#include "tools/hostlib/audio_files/audio_file.h"
#include "tools/hostlib/audio_files/wav_file.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <sndfile.h>
#include <unistd.h>
#endif

namespace {

std::string tempPath(const std::string& name) {
#if defined(_WIN32)
  const char* dir = std::getenv("TEMP");
  return std::string(dir != nullptr ? dir : ".") + "\\qvwav-" + name;
#else
  return "/tmp/qvwav-" + std::to_string(getpid()) + "-" + name;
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

std::string word(uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fwrite(bytes.data(), bytes.size(), 1, file);
  std::fclose(file);
}

// A 16-bit format chunk (its block align and bits as given), and a RIFF header of any size word.
std::string fmtPcm16(int channels = 1, int blockAlign = 0, int bits = 16) {
  const uint64_t align = blockAlign != 0 ? static_cast<uint64_t>(blockAlign) : 2 * static_cast<uint64_t>(channels);
  return "fmt " + word(16, 4) + word(1, 2) + word(static_cast<uint64_t>(channels), 2) + word(8000, 4) +
         word(8000 * align, 4) + word(align, 2) + word(static_cast<uint64_t>(bits), 2);
}
std::string riff(const std::string& body) { return "RIFF" + word(body.size() + 4, 4) + "WAVE" + body; }

// Each malformed or odd file gets its own answer, the same from the WAV reader and from the
// reader of any audio file (one WAV reader on both builds): it never loops, never reads past
// the file, and renders what a cut-short file holds with a warning that says what is missing.
TEST(WavReader, AnswersEveryMalformedFile) {
  const std::string path = tempPath("bad.wav");
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;          // nullptr: the file opens
    int64_t frames = 0;         // when it opens
    const char* warning = nullptr;
  };
  // 4-bit ADPCM: a real WAV encoding that the reader does not handle.
  const std::string adpcm = riff("fmt " + word(16, 4) + word(2, 2) + word(1, 2) + word(44100, 4) +
                                 word(22050, 4) + word(2, 2) + word(4, 2) + "data" + word(0, 4));
  const std::string tenFrames(20, '\x01');
  const std::vector<Case> cases = {
      {"text", "plain text, not audio", "not a WAV file"},
      {"no data", "RIFF" + word(4, 4) + "WAVE", "without audio data"},
      {"adpcm", adpcm, "unsupported WAV encoding (format 0x0002, 4 bits)"},
      // 28 bytes: an empty JUNK chunk, then one whose size would wrap a 32-bit offset backwards.
      {"wrapping chunk", "RIFF" + word(20, 4) + "WAVE" + "JUNK" + word(0, 4) + "LIST" + word(0xFFFFFFF0u, 4),
       "chunk 'LIST' at byte 20 declares 4294967280 bytes, past the end of the file (28 bytes)"},
      {"chunk past the end", riff(fmtPcm16() + "JUNK" + word(100, 4) + "xx"), "chunk 'JUNK' at byte 36"},
      {"17-bit PCM", riff(fmtPcm16(1, 3, 17) + "data" + word(30, 4) + std::string(30, '\0')),
       "unsupported WAV encoding (format 0x0001, 17 bits)"},
      {"block align against channels", riff(fmtPcm16(1, 4) + "data" + word(20, 4) + tenFrames),
       "the WAV header contradicts itself: frames of 4 bytes for 1 channels of 16 bits"},
      {"rf64 without ds64", "RF64" + word(0xFFFFFFFFu, 4) + "WAVE" + fmtPcm16() + "data" + word(0xFFFFFFFFu, 4),
       "RF64 file without its ds64 chunk"},
      {"cut short", riff(fmtPcm16() + "data" + word(2000, 4) + tenFrames), nullptr, 10,
       "is cut short: its header declares 1000 frames, the file holds 10 (990 frames, 0.124 s, missing)"},
      {"one byte short", riff(fmtPcm16() + "data" + word(21, 4) + tenFrames), nullptr, 10,
       "its header declares 21 bytes of audio, the file holds 20 (1 byte missing, less than a frame)"},
      {"whole", riff(fmtPcm16() + "data" + word(20, 4) + tenFrames), nullptr, 10},
      {"empty", riff(fmtPcm16() + "data" + word(0, 4)), nullptr, 0},
      {"empty, texts after it", riff(fmtPcm16() + "data" + word(0, 4) + "LIST" + word(14, 4) + "INFO" + "INAM" +
                                     word(2, 4) + std::string("x\0", 2)), nullptr, 0},
      // A data size of 0 that what follows belies: a writer that never went back to its header.
      {"zero size, audio after it", riff(fmtPcm16() + "data" + word(0, 4) + tenFrames), nullptr, 10,
       "its data chunk declares 0 bytes, yet 20 bytes follow it: read as audio to the end of the file"},
      {"two format chunks that disagree", riff(fmtPcm16(1) + fmtPcm16(2) + "data" + word(20, 4) + tenFrames),
       "two format chunks disagree (at bytes 12 and 36)"},
      {"a format chunk after the audio that disagrees", riff(fmtPcm16(1) + "data" + word(20, 4) + tenFrames + fmtPcm16(2)),
       "two format chunks disagree (at bytes 12 and 64)"},
      {"the same format chunk twice", riff(fmtPcm16(1) + fmtPcm16(1) + "data" + word(20, 4) + tenFrames), nullptr, 10},
      {"4 GHz", riff("fmt " + word(16, 4) + word(1, 2) + word(1, 2) + word(4000000000u, 4) + word(0, 4) + word(2, 2) +
                     word(16, 2) + "data" + word(20, 4) + tenFrames),
       "a sample rate of 4000000000 Hz, above the 2147483647 Hz that qvhost reads and writes"},
      // The lengths stream writers leave in a header, saved into a file: the audio runs to its end.
      {"open length", riff(fmtPcm16() + "data" + word(0xFFFFFFFFu, 4) + tenFrames), nullptr, 10},
      {"sox's pipe length", riff(fmtPcm16() + "data" + word(0x7FFFF000u, 4) + tenFrames), nullptr, 10},
      {"zero with an open RIFF size", "RIFF" + word(0xFFFFFFFFu, 4) + "WAVE" + fmtPcm16() + "data" + word(0, 4) + tenFrames,
       nullptr, 10},
      {"partial frame", riff(fmtPcm16(2) + "data" + word(21, 4) + tenFrames + "x"), nullptr, 5,
       "partial frame of 1 byte, which is left out"},
  };
  for (const Case& c : cases) {
    writeBytes(path, c.bytes);
    std::string error, anyError;
    auto reader = qvhost::openWavReader(path, &error);
    auto anyReader = qvhost::openAudioReader(path, &anyError);
#if !defined(_WIN32)
    // libsndfile may read the encodings of its own that the WAV code leaves to it.
    if (std::string(c.name) == "adpcm") anyReader.reset(), anyError = error;
#endif
    if (c.error != nullptr) {
      EXPECT_EQ(reader, nullptr) << c.name;
      EXPECT_EQ(anyReader, nullptr) << c.name;
      EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
      EXPECT_NE(error.find(path), std::string::npos) << error;
      if (qvhost::startsAsWav(c.bytes)) {
        EXPECT_EQ(anyError, error) << c.name;
      }
      continue;
    }
    ASSERT_NE(reader, nullptr) << c.name << ": " << error;
    ASSERT_NE(anyReader, nullptr) << c.name << ": " << anyError;
    EXPECT_EQ(reader->info().frames, c.frames) << c.name;
    EXPECT_EQ(anyReader->info().frames, c.frames) << c.name;
    std::vector<float> samples(static_cast<size_t>(c.frames * reader->info().channels) + 1);
    EXPECT_EQ(reader->read(samples.data(), c.frames), c.frames) << c.name;
    EXPECT_EQ(reader->read(samples.data(), 1), 0) << c.name;
    const std::vector<std::string> warnings = reader->takeWarnings();
    if (c.warning != nullptr) {
      ASSERT_EQ(warnings.size(), 1u) << c.name;
      EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
      EXPECT_NE(warnings[0].find(path), std::string::npos) << warnings[0];
    } else {
      EXPECT_TRUE(warnings.empty()) << c.name << ": " << warnings[0];
    }
  }
  std::remove(path.c_str());
}

// A file past 2 GiB (sparse: its audio is a hole) opens with its whole length, and reads from
// the start of its audio.
TEST(WavReader, OpensFilesPastTwoGibibytes) {
  const std::string path = tempPath("large.wav");
  const uint64_t dataBytes = 0x90000000u;  // 2.25 GiB of 16-bit mono
  writeBytes(path, "RIFF" + word(dataBytes + 36, 4) + "WAVE" + fmtPcm16() + "data" + word(dataBytes, 4));
  {
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
#if defined(_WIN32)
    ASSERT_EQ(_chsize_s(_fileno(file), static_cast<int64_t>(44 + dataBytes)), 0);
    ASSERT_EQ(_fseeki64(file, static_cast<int64_t>(44 + dataBytes - 2), SEEK_SET), 0);
#else
    ASSERT_EQ(ftruncate(fileno(file), static_cast<off_t>(44 + dataBytes)), 0);
    ASSERT_EQ(fseeko(file, static_cast<off_t>(44 + dataBytes - 2), SEEK_SET), 0);
#endif
    const char last[2] = {0x00, 0x40};  // 0.5 in the very last frame
    ASSERT_EQ(std::fwrite(last, 2, 1, file), 1u);
#if defined(_WIN32)
    ASSERT_EQ(_fseeki64(file, 44, SEEK_SET), 0);
#else
    ASSERT_EQ(fseeko(file, 44, SEEK_SET), 0);
#endif
    ASSERT_EQ(std::fwrite(last, 2, 1, file), 1u);  // and in the first
    std::fclose(file);
  }
  std::string error;
  auto reader = qvhost::openAudioReader(path, &error);
  ASSERT_NE(reader, nullptr) << error;
  const int64_t frames = static_cast<int64_t>(dataBytes / 2);
  EXPECT_EQ(reader->info().frames, frames);
  std::vector<float> chunk(4);
  ASSERT_EQ(reader->read(chunk.data(), 4), 4);
  EXPECT_EQ(chunk[0], 0.5f);
  EXPECT_EQ(chunk[1], 0.0f);
  reader.reset();
  std::remove(path.c_str());
}

// WAV output that would pass 4 GiB becomes RF64: the file writer rewrites its header so (shown
// here with the limit lowered, since the tests cannot write 4 GiB), and a stream, which cannot
// rewrite it, announces RF64 from the length it is given.
TEST(WavWriter, SwitchesToRf64PastTheLimit) {
  const std::string path = tempPath("rf64.wav");
  std::vector<float> samples(3000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 100) / 128.0f;
  for (uint64_t limit : {uint64_t{2000}, qvhost::kPlainWavLimit}) {
    std::string error;
    auto writer = qvhost::openWavWriter(path, {"wav", "pcm16"}, 48000, 2, &error, {}, limit);
    ASSERT_NE(writer, nullptr) << error;
    ASSERT_TRUE(writer->write(samples.data(), 1500));
    ASSERT_TRUE(writer->finish(&error)) << error;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    char magic[4] = {};
    ASSERT_EQ(std::fread(magic, 4, 1, file), 1u);
    std::fclose(file);
    EXPECT_EQ(std::string(magic, 4), limit == 2000 ? "RF64" : "RIFF");
    auto reader = qvhost::openWavReader(path, &error);
    ASSERT_NE(reader, nullptr) << error;
    EXPECT_EQ(reader->info().frames, 1500);
    const std::vector<float> back = readAll(std::move(reader));
    EXPECT_TRUE(back == samples);
#if !defined(_WIN32)
    SF_INFO info{};
    SNDFILE* theirs = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(theirs, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, 1500);
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, limit == 2000 ? SF_FORMAT_RF64 : SF_FORMAT_WAV);
    sf_close(theirs);
#endif
  }
  // A stream of five hours of 48 kHz stereo float: 6.9 GB, announced as such in its ds64.
  std::FILE* stream = std::fopen(path.c_str(), "wb");
  ASSERT_NE(stream, nullptr);
  qvhost::AudioWriteOptions options;
  options.expectedFrames = int64_t{5} * 3600 * 48000;
  std::string error;
  auto writer = qvhost::openWavStreamWriter(stream, "stream", {"wav", "float"}, 48000, 2, &error, options);
  ASSERT_NE(writer, nullptr) << error;
  writer.reset();
  std::fclose(stream);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  unsigned char header[44] = {};
  ASSERT_EQ(std::fread(header, sizeof header, 1, file), 1u);
  std::fclose(file);
  auto at64 = [&](int offset) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | header[offset + i];
    return v;
  };
  EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 4), "RF64");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(header) + 12, 4), "ds64");
  const uint64_t dataBytes = static_cast<uint64_t>(options.expectedFrames) * 8;
  EXPECT_EQ(at64(28), dataBytes);
  EXPECT_EQ(at64(36), static_cast<uint64_t>(options.expectedFrames));
  EXPECT_EQ(at64(20), dataBytes + 86);  // RIFF size: the 94-byte header (with its fact chunk) less 8, and the data
  std::remove(path.c_str());
}

// The layout, the texts, the broadcast description, the cue points with their labels and the
// sampler's loops go into the file and come back, through the project's code and, on Linux, as
// libsndfile reads them; a text that WAV has no INFO id for is named as left out.
TEST(WavWriter, KeepsEveryKindOfMetadata) {
  const std::string path = tempPath("layout.wav");
  qvhost::AudioWriteOptions options;
  options.metadata = qvtest::everyKindOfMetadata();
  options.metadata.tags.push_back({"license", "none"});
  std::string error;
  std::vector<float> samples(40, 0.25f);
  auto writer = qvhost::openWavWriter(path, {"wav", "pcm24"}, 44100, 4, &error, options);
  ASSERT_NE(writer, nullptr) << error;
  ASSERT_EQ(writer->leftOut(), std::vector<std::string>{"the tag 'license'"});
  ASSERT_TRUE(writer->write(samples.data(), 10));
  ASSERT_TRUE(writer->finish(&error)) << error;
  auto reader = qvhost::openWavReader(path, &error);
  ASSERT_NE(reader, nullptr) << error;
  EXPECT_TRUE(reader->takeWarnings().empty());
  qvtest::expectSameMetadata(reader->info().metadata, qvtest::everyKindOfMetadata());
  EXPECT_TRUE(readAll(std::move(reader)) == samples);
#if !defined(_WIN32)
  SF_INFO info{};
  SNDFILE* theirs = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(theirs, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_WAVEX);
  const char* title = sf_get_string(theirs, SF_STR_TITLE);
  EXPECT_STREQ(title != nullptr ? title : "", "Quad test");
  SF_BROADCAST_INFO bext{};
  ASSERT_EQ(sf_command(theirs, SFC_GET_BROADCAST_INFO, &bext, sizeof bext), SF_TRUE);
  EXPECT_STREQ(bext.description, "A description");
  EXPECT_EQ(bext.time_reference_high, 1u);
  EXPECT_EQ(bext.time_reference_low, 12345u);
  EXPECT_EQ(std::string(bext.coding_history, bext.coding_history_size).find("W=24,M=quad"), 14u);
  SF_CUES cues{};
  ASSERT_EQ(sf_command(theirs, SFC_GET_CUE, &cues, sizeof cues), SF_TRUE);
  ASSERT_EQ(cues.cue_count, 2u);
  EXPECT_EQ(cues.cue_points[1].sample_offset, 9u);
  SF_INSTRUMENT instrument{};
  ASSERT_EQ(sf_command(theirs, SFC_GET_INSTRUMENT, &instrument, sizeof instrument), SF_TRUE);
  EXPECT_EQ(instrument.basenote, 57);
  ASSERT_EQ(instrument.loop_count, 2);
  EXPECT_EQ(instrument.loops[1].mode, SF_LOOP_ALTERNATING);
  EXPECT_EQ(instrument.loops[1].end, 6u);  // libsndfile's end is the frame after the loop's last
  EXPECT_EQ(instrument.loops[1].count, 4u);
  sf_close(theirs);
#endif
  std::remove(path.c_str());
}

// Metadata after the audio, where libsndfile and others write it, is read as well as metadata
// before it: after a data chunk of an odd size with its pad byte, with the last chunk's own pad
// byte missing. Bytes after the audio that are no chunks are passed over with the metadata in
// them, and the audio stays as it is.
TEST(WavReader, ReadsMetadataAfterTheAudio) {
  const std::string path = tempPath("trailing.wav");
  const std::string fmt8 = "fmt " + word(16, 4) + word(1, 2) + word(1, 2) + word(8000, 4) + word(8000, 4) +
                           word(1, 2) + word(8, 2);
  const std::string audio = "data" + word(3, 4) + "\x90\x70\x80" + std::string(1, '\0');  // three frames, a pad byte
  const std::string info = "LIST" + word(4 + 8 + 6, 4) + "INFO" + "INAM" + word(6, 4) + std::string("After\0", 6);
  std::string bext = std::string(602, '\0') + "hist";
  bext.replace(0, 4, "Late");
  const std::string cue = "cue " + word(28, 4) + word(1, 4) + word(5, 4) + word(2, 4) + "data" + word(0, 4) +
                          word(0, 4) + word(2, 4);
  const std::string label = "LIST" + word(4 + 8 + 7, 4) + "adtl" + "labl" + word(7, 4) + word(5, 4) + "end" +
                            std::string(1, '\0');  // odd, and the file's last byte: no pad
  struct Case {
    const char* name;
    std::string bytes;
    bool metadata;
  };
  const Case cases[] = {
      {"chunks after the audio", riff(fmt8 + audio + info + "bext" + word(bext.size(), 4) + bext + cue + label), true},
      {"no chunks after the audio", riff(fmt8 + audio + info + "\x01\x02\x03\x04\x05\x06\x07\x08\x09"), false},
  };
  for (const Case& c : cases) {
    writeBytes(path, c.bytes);
    std::string error;
    auto reader = qvhost::openWavReader(path, &error);
    ASSERT_NE(reader, nullptr) << c.name << ": " << error;
    const qvhost::AudioMetadata& m = reader->info().metadata;
    EXPECT_TRUE(reader->takeWarnings().empty()) << c.name;
    EXPECT_EQ(reader->info().frames, 3) << c.name;
    if (c.metadata) {
      ASSERT_EQ(m.tags.size(), 1u);
      EXPECT_EQ(m.tags[0].name, "title");
      EXPECT_EQ(m.tags[0].value, "After");
      ASSERT_TRUE(m.broadcast.has_value());
      EXPECT_EQ(m.broadcast->description, "Late");
      EXPECT_EQ(m.broadcast->codingHistory, "hist");
      ASSERT_EQ(m.cues.size(), 1u);
      EXPECT_EQ(m.cues[0].position, 2u);
      EXPECT_EQ(m.cues[0].label, "end");
    } else {
      EXPECT_TRUE(m.tags.empty() && m.cues.empty() && !m.broadcast) << c.name;
    }
    const std::vector<float> back = readAll(std::move(reader));
    EXPECT_EQ(back, (std::vector<float>{0.125f, -0.125f, 0.0f})) << c.name;
  }
  std::remove(path.c_str());
}

}  // namespace
