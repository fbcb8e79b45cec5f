// The audio file backend of the Linux build: libsndfile. PCM is read and written as integers
// and converted here, with the same rounding as the WAV code of the Windows build, so that a
// PCM file goes through unchanged and both builds store the same samples.
#include <sndfile.h>

#include <cstring>
#include <vector>

#include "tools/hostlib/audio_file.h"

namespace qvhost {

namespace {

struct Named {
  const char* name;
  int code;
};

constexpr Named kContainers[] = {
    {"wav", SF_FORMAT_WAV},   {"aiff", SF_FORMAT_AIFF}, {"flac", SF_FORMAT_FLAC},
    {"ogg", SF_FORMAT_OGG},   {"caf", SF_FORMAT_CAF},   {"w64", SF_FORMAT_W64},
    {"rf64", SF_FORMAT_RF64}, {"au", SF_FORMAT_AU},     {"wavex", SF_FORMAT_WAVEX},
};

constexpr Named kEncodings[] = {
    {"pcm16", SF_FORMAT_PCM_16}, {"pcm24", SF_FORMAT_PCM_24},  {"pcm32", SF_FORMAT_PCM_32},
    {"pcm8", SF_FORMAT_PCM_S8},  {"pcm8", SF_FORMAT_PCM_U8},   {"float", SF_FORMAT_FLOAT},
    {"double", SF_FORMAT_DOUBLE}, {"vorbis", SF_FORMAT_VORBIS}, {"opus", SF_FORMAT_OPUS},
    {"ulaw", SF_FORMAT_ULAW},    {"alaw", SF_FORMAT_ALAW},
};

template <size_t N>
const char* nameOf(const Named (&table)[N], int code) {
  for (const Named& entry : table) {
    if (entry.code == code) return entry.name;
  }
  return nullptr;
}

// The libsndfile code of a format; 0 if it has none or libsndfile cannot write it.
int codeOf(const AudioFormat& format, int32_t channels, double rate) {
  int container = 0;
  for (const Named& entry : kContainers) {
    if (format.container == entry.name) container = entry.code;
  }
  if (container == 0) return 0;
  for (const Named& entry : kEncodings) {
    if (format.encoding != entry.name) continue;
    SF_INFO probe{};
    probe.samplerate = static_cast<int>(rate);
    probe.channels = channels;
    probe.format = container | entry.code;
    if (sf_format_check(&probe)) return probe.format;  // pcm8: signed or unsigned, as it fits
  }
  return 0;
}

class SndfileReader final : public AudioReader {
 public:
  SndfileReader(SNDFILE* file, const SF_INFO& sfInfo) : file_(file) {
    info_.sampleRate = sfInfo.samplerate;
    info_.channels = sfInfo.channels;
    info_.frames = sfInfo.frames;
    const char* container = nameOf(kContainers, sfInfo.format & SF_FORMAT_TYPEMASK);
    const char* encoding = nameOf(kEncodings, sfInfo.format & SF_FORMAT_SUBMASK);
    info_.format.container = container != nullptr ? container : "other";
    info_.format.encoding = encoding != nullptr ? encoding : "other";
    bits_ = pcmBits(info_.format.encoding);
  }
  ~SndfileReader() override { sf_close(file_); }

  int64_t read(float* interleaved, int64_t frames) override {
    if (bits_ == 0) return sf_readf_float(file_, interleaved, frames);
    // libsndfile hands PCM to integers left-justified in 32 bits.
    words_.resize(static_cast<size_t>(frames) * static_cast<size_t>(info_.channels));
    const sf_count_t got = sf_readf_int(file_, words_.data(), frames);
    const size_t samples = static_cast<size_t>(got) * static_cast<size_t>(info_.channels);
    for (size_t i = 0; i < samples; ++i) {
      interleaved[i] = pcmToFloat(words_[i] >> (32 - bits_), bits_);
    }
    return got;
  }

 private:
  SNDFILE* file_;
  int32_t bits_ = 0;
  std::vector<int> words_;
};

class SndfileWriter final : public AudioWriter {
 public:
  SndfileWriter(SNDFILE* file, std::string path, int32_t bits, int32_t channels)
      : file_(file), path_(std::move(path)), bits_(bits), channels_(channels) {}
  ~SndfileWriter() override {
    if (file_ != nullptr) sf_close(file_);
  }

  bool write(const float* interleaved, int64_t frames) override {
    if (bits_ == 0) return sf_writef_float(file_, interleaved, frames) == frames;
    words_.resize(static_cast<size_t>(frames) * static_cast<size_t>(channels_));
    for (size_t i = 0; i < words_.size(); ++i) {
      words_[i] = static_cast<int>(static_cast<uint32_t>(quantisePcm(interleaved[i], bits_))
                                   << (32 - bits_));
    }
    return sf_writef_int(file_, words_.data(), frames) == frames;
  }

  bool finish(std::string* error) override {
    const int result = sf_close(file_);
    file_ = nullptr;
    if (result != 0) *error = "cannot write '" + path_ + "': " + sf_error_number(result);
    return result == 0;
  }

 private:
  SNDFILE* file_;
  std::string path_;
  int32_t bits_;
  int32_t channels_;
  std::vector<int> words_;
};

}  // namespace

std::unique_ptr<AudioReader> openAudioReader(const std::string& path, std::string* error) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    *error = "cannot read '" + path + "' as audio: " + sf_strerror(nullptr);
    return nullptr;
  }
  return std::make_unique<SndfileReader>(file, info);
}

std::unique_ptr<AudioWriter> openAudioWriter(const std::string& path, const AudioFormat& format,
                                             double sampleRate, int32_t channels,
                                             std::string* error) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(sampleRate);
  info.channels = channels;
  info.format = codeOf(format, channels, sampleRate);
  if (info.format == 0) {
    *error = "cannot write " + format.describe() + " with " + std::to_string(channels) +
             " channels at " + std::to_string(info.samplerate) + " Hz";
    return nullptr;
  }
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    *error = "cannot create '" + path + "': " + sf_strerror(nullptr);
    return nullptr;
  }
  // Floats beyond full scale are clipped, not wrapped, where libsndfile converts them itself;
  // no PEAK chunk, whose time stamp would make two renders of the same audio differ.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  return std::make_unique<SndfileWriter>(file, path, pcmBits(format.encoding), channels);
}

bool resolveOutputFormat(const std::string& text, const AudioFormat& input, AudioFormat* output,
                         std::string* error) {
  AudioFormat chosen = input;
  const size_t colon = text.find(':');
  bool isContainer = false;
  for (const Named& entry : kContainers) isContainer = isContainer || text == entry.name;
  if (colon != std::string::npos) {
    chosen = AudioFormat{text.substr(0, colon), text.substr(colon + 1)};
  } else if (isContainer) {
    chosen.container = text;
    // A container that cannot hold the input's encoding gets its usual one.
    if (codeOf(chosen, 1, 48000) == 0) {
      chosen.encoding = text == "ogg" ? "vorbis" : text == "flac" ? "pcm24" : "pcm16";
    }
  } else {
    chosen.encoding = text;
  }
  if (codeOf(chosen, 1, 48000) == 0) {
    *error = "--format " + text + ": cannot write " + chosen.describe() + " (choose from " +
             supportedFormatsText() + ")";
    return false;
  }
  *output = chosen;
  return true;
}

std::string supportedFormatsText() {
  return "containers wav, aiff, flac, ogg, caf, w64, rf64, au, wavex; encodings pcm8, pcm16, "
         "pcm24, pcm32, float, double, vorbis, opus, ulaw, alaw";
}

}  // namespace qvhost
