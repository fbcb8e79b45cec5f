// The audio file backend of the Linux build: libsndfile. PCM is read and written as integers
// and converted here, with the same rounding as the WAV code of the Windows build, so that a
// PCM file goes through unchanged and both builds store the same samples.
#include <sndfile.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/hostlib/audio_file.h"
#include "tools/hostlib/system_error.h"
#include "tools/hostlib/wav_file.h"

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

constexpr Named kTags[] = {
    {"title", SF_STR_TITLE},   {"copyright", SF_STR_COPYRIGHT}, {"software", SF_STR_SOFTWARE},
    {"artist", SF_STR_ARTIST}, {"comment", SF_STR_COMMENT},     {"date", SF_STR_DATE},
    {"album", SF_STR_ALBUM},   {"license", SF_STR_LICENSE},     {"tracknumber", SF_STR_TRACKNUMBER},
    {"genre", SF_STR_GENRE},
};

// libsndfile's channel positions in the order of the WAV channel mask's bits.
constexpr int kMaskPositions[] = {
    SF_CHANNEL_MAP_FRONT_LEFT,   SF_CHANNEL_MAP_FRONT_RIGHT, SF_CHANNEL_MAP_FRONT_CENTER,
    SF_CHANNEL_MAP_LFE,          SF_CHANNEL_MAP_REAR_LEFT,   SF_CHANNEL_MAP_REAR_RIGHT,
    SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER, SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER,
    SF_CHANNEL_MAP_REAR_CENTER,  SF_CHANNEL_MAP_SIDE_LEFT,   SF_CHANNEL_MAP_SIDE_RIGHT,
    SF_CHANNEL_MAP_TOP_CENTER,   SF_CHANNEL_MAP_TOP_FRONT_LEFT, SF_CHANNEL_MAP_TOP_FRONT_CENTER,
    SF_CHANNEL_MAP_TOP_FRONT_RIGHT, SF_CHANNEL_MAP_TOP_REAR_LEFT, SF_CHANNEL_MAP_TOP_REAR_CENTER,
    SF_CHANNEL_MAP_TOP_REAR_RIGHT,
};

// The mask of a channel map whose positions all have a bit, in rising order; 0 otherwise.
uint32_t maskOfMap(const std::vector<int>& map) {
  uint32_t mask = 0;
  int lastBit = -1;
  for (int position : map) {
    int bit = -1;
    for (int b = 0; b < static_cast<int>(sizeof kMaskPositions / sizeof kMaskPositions[0]); ++b) {
      if (kMaskPositions[b] == position) bit = b;
    }
    if (bit <= lastBit) return 0;
    mask |= 1u << bit;
    lastBit = bit;
  }
  return mask;
}

std::vector<int> mapOfMask(uint32_t mask) {
  std::vector<int> map;
  for (int b = 0; b < static_cast<int>(sizeof kMaskPositions / sizeof kMaskPositions[0]); ++b) {
    if ((mask & (1u << b)) != 0) map.push_back(kMaskPositions[b]);
  }
  return map;
}

// Containers whose sizes are 32-bit, with no 64-bit form libsndfile writes for them.
bool has32BitSizes(int container) {
  return container == SF_FORMAT_AIFF || container == SF_FORMAT_AU || container == SF_FORMAT_WAV ||
         container == SF_FORMAT_WAVEX;
}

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
    for (const Named& tag : kTags) {
      if (const char* value = sf_get_string(file_, tag.code)) info_.tags.push_back({tag.name, value});
    }
    std::vector<int> map(static_cast<size_t>(info_.channels));
    if (sf_command(file_, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                   static_cast<int>(map.size() * sizeof(int))) == SF_TRUE) {
      info_.channelMask = maskOfMap(map);
    }
  }
  ~SndfileReader() override { sf_close(file_); }
  void setChannelMask(uint32_t mask) { info_.channelMask = mask; }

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
    if (bits_ == 0) return sf_writef_float(file_, interleaved, frames) == frames || remember();
    words_.resize(static_cast<size_t>(frames) * static_cast<size_t>(channels_));
    for (size_t i = 0; i < words_.size(); ++i) {
      words_[i] = static_cast<int>(static_cast<uint32_t>(quantisePcm(interleaved[i], bits_))
                                   << (32 - bits_));
    }
    return sf_writef_int(file_, words_.data(), frames) == frames || remember();
  }

  bool finish(std::string* error) override {
    const int result = sf_close(file_);
    file_ = nullptr;
    if (errno_ != 0 || result != 0) {
      // libsndfile's own text for a failed write is "Unspecified internal error": the system's
      // reason, kept when the write failed, says more.
      *error = "cannot write '" + path_ + "': " +
               (errno_ != 0 ? errnoText(errno_) : std::string(sf_error_number(result)));
      return false;
    }
    return true;
  }

 private:
  SNDFILE* file_;
  std::string path_;
  int32_t bits_;
  int32_t channels_;
  int errno_ = 0;
  std::vector<int> words_;

  bool remember() {
    errno_ = errno != 0 ? errno : EIO;
    return false;
  }
};

// A WAV file's declared length against what the file holds: libsndfile reads what is there
// without a word, so the project's own parser looks at the chunks first. It also answers the
// channel mask, which libsndfile does not report for every file that has one.
bool checkWavLength(const std::string& path, uint32_t* channelMask, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return true;
  WavLayout layout;
  std::string why;
  const int64_t size = fileSizeOf(file);
  const bool parsed = size >= 0 && readWavLayout(file, size, &layout, &why);
  std::fclose(file);
  if (!parsed) {
    *error = "'" + path + "': " + why;
    return false;
  }
  *channelMask = layout.channelMask;
  if (layout.declaredBytes > layout.availableBytes && !layout.encoding.empty() && layout.channels > 0) {
    const int64_t frameBytes = static_cast<int64_t>(layout.channels) * (layout.bits / 8);
    *error = "'" + path + "': the file is cut short: its header declares " +
             std::to_string(layout.declaredBytes / frameBytes) + " frames, it holds " +
             std::to_string(layout.availableBytes / frameBytes);
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<AudioReader> openAudioReader(const std::string& path, std::string* error) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    *error = "cannot read '" + path + "' as audio: " + sf_strerror(nullptr);
    return nullptr;
  }
  const int container = info.format & SF_FORMAT_TYPEMASK;
  uint32_t channelMask = 0;
  if ((container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64) &&
      !checkWavLength(path, &channelMask, error)) {
    sf_close(file);
    return nullptr;
  }
  auto reader = std::make_unique<SndfileReader>(file, info);
  if (channelMask != 0) reader->setChannelMask(channelMask);
  return reader;
}

std::unique_ptr<AudioWriter> openAudioWriter(const std::string& path, const AudioFormat& format,
                                             double sampleRate, int32_t channels,
                                             std::string* error,
                                             const AudioWriteOptions& options) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(sampleRate);
  info.channels = channels;
  info.format = codeOf(format, channels, sampleRate);
  if (info.format == 0) {
    *error = "cannot write " + format.describe() + " with " + std::to_string(channels) +
             " channels at " + std::to_string(info.samplerate) + " Hz";
    return nullptr;
  }
  const int container = info.format & SF_FORMAT_TYPEMASK;
  const int bytesPerSample = pcmBits(format.encoding) > 0 ? pcmBits(format.encoding) / 8
                             : format.encoding == "double" ? 8 : 4;
  const uint64_t expectedBytes = options.expectedFrames < 0 ? 0 :
      static_cast<uint64_t>(options.expectedFrames) * static_cast<uint64_t>(channels) *
      static_cast<uint64_t>(bytesPerSample);
  if (has32BitSizes(container) && expectedBytes > kPlainWavLimit - 4096) {
    *error = "cannot write '" + path + "': " + std::to_string(expectedBytes) + " bytes of audio do "
             "not fit a " + format.container + " file (4 GiB at most); choose wav, rf64, w64, caf or flac";
    return nullptr;
  }
  // WAV in the encodings the project's own code writes goes through it, as in the Windows
  // build: the same bytes from both builds, RF64 past 4 GiB, and streams.
  if ((container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX || container == SF_FORMAT_RF64) &&
      wavCanWrite(format.encoding)) {
    return openWavWriter(path, format, sampleRate, channels, error, options);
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
  std::vector<int> map = mapOfMask(options.channelMask);
  if (!map.empty() && static_cast<int32_t>(map.size()) == channels) {
    sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map.data(), static_cast<int>(map.size() * sizeof(int)));
  }
  for (const AudioTag& tag : options.tags) {
    for (const Named& known : kTags) {
      if (tag.name == known.name) sf_set_string(file, known.code, tag.value.c_str());
    }
  }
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
