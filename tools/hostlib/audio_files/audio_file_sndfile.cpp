// The audio file backend of the Linux build: libsndfile, for every container but WAV (which
// the project's own code reads and writes on both builds) and for WAV in encodings that code
// does not handle. PCM is read and written as integers and converted here, with the same
// rounding as the WAV code, so that a PCM file goes through unchanged.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "tools/hostlib/audio_files/audio_file.h"
#include "tools/hostlib/audio_files/wav_file.h"
#include "tools/hostlib/system/posix_write.h"
#include "tools/hostlib/system/system_error.h"

namespace qvhost {

namespace {

struct Named {
  const char* name;
  int code;
};

// libsndfile's codes of the containers named in kContainerNames; the first name of a code is
// the one a file read is given ("opus" is Ogg holding Opus).
constexpr Named kContainers[] = {
    {"wav", SF_FORMAT_WAV},   {"aiff", SF_FORMAT_AIFF}, {"flac", SF_FORMAT_FLAC},
    {"ogg", SF_FORMAT_OGG},   {"caf", SF_FORMAT_CAF},   {"w64", SF_FORMAT_W64},
    {"rf64", SF_FORMAT_RF64}, {"au", SF_FORMAT_AU},     {"wavex", SF_FORMAT_WAVEX},
    {"mp3", SF_FORMAT_MPEG},  {"opus", SF_FORMAT_OGG},
};

constexpr Named kEncodings[] = {
    {"pcm16", SF_FORMAT_PCM_16}, {"pcm24", SF_FORMAT_PCM_24},  {"pcm32", SF_FORMAT_PCM_32},
    {"pcm8", SF_FORMAT_PCM_S8},  {"pcm8", SF_FORMAT_PCM_U8},   {"float", SF_FORMAT_FLOAT},
    {"double", SF_FORMAT_DOUBLE}, {"vorbis", SF_FORMAT_VORBIS}, {"opus", SF_FORMAT_OPUS},
    {"ulaw", SF_FORMAT_ULAW},    {"alaw", SF_FORMAT_ALAW},     {"mp3", SF_FORMAT_MPEG_LAYER_III},
    {"mp2", SF_FORMAT_MPEG_LAYER_II}, {"mp1", SF_FORMAT_MPEG_LAYER_I},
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

// The containers this libsndfile was built with (Debian's has MP3 and Opus; others may not).
const std::set<int>& availableContainers() {
  static const std::set<int> available = [] {
    std::set<int> codes;
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
      SF_FORMAT_INFO info{};
      info.format = i;
      if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) == 0) codes.insert(info.format);
    }
    return codes;
  }();
  return available;
}

// The libsndfile code of a format; 0 if it has none or libsndfile cannot write it.
int codeOf(const AudioFormat& format, int32_t channels, double rate) {
  int container = 0;
  for (const Named& entry : kContainers) {
    if (format.container == entry.name) container = entry.code;
  }
  if (container == 0 || availableContainers().count(container) == 0) return 0;
  if (format.container == "opus" && format.encoding != "opus") return 0;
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
  SndfileReader(SNDFILE* file, int fd, const SF_INFO& sfInfo) : file_(file), fd_(fd) {
    info_.sampleRate = sfInfo.samplerate;
    info_.channels = sfInfo.channels;
    // A stream's FLAC or Ogg may not say its length: libsndfile then answers its largest count.
    info_.frames = sfInfo.frames >= 0 && sfInfo.frames < SF_COUNT_MAX / 2 ? sfInfo.frames : -1;
    info_.stream = info_.frames < 0;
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
  ~SndfileReader() override {
    sf_close(file_);
    close(fd_);
  }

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
  int fd_;
  int32_t bits_ = 0;
  std::vector<int> words_;
};

class SndfileWriter final : public AudioWriter {
 public:
  SndfileWriter(SNDFILE* file, std::string path, const AudioFormat& format, int32_t channels)
      : file_(file), path_(std::move(path)), bits_(pcmBits(format.encoding)), channels_(channels) {
    written_ = format;
  }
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

// Sets up a file libsndfile has opened for writing: clipping, no PEAK chunk (whose time stamp
// would make two renders of the same audio differ), the channel layout and the texts.
void prepareForWriting(SNDFILE* file, int32_t channels, const AudioWriteOptions& options) {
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
}

// A file that nobody else can see, for a stream that libsndfile must be able to seek in: the
// stream is copied into it whole first. O_TMPFILE where the file system has it, else a name
// removed at once.
int anonymousFile(std::string* error) {
  const char* dir = std::getenv("TMPDIR");
  const std::string directory = dir != nullptr && *dir != '\0' ? dir : "/tmp";
#if defined(O_TMPFILE)
  int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string pattern = directory + "/qvhost-stream-XXXXXX";
  fd = mkostemp(&pattern[0], O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot keep a copy of the stream in '" + directory + "': " + errnoText(errno);
    return -1;
  }
  unlink(pattern.c_str());
  return fd;
}

// The stream's bytes, `prefix` first, in an anonymous file at its start; -1 with the reason.
int spoolStream(std::FILE* file, const std::string& name, const std::string& prefix, std::string* error) {
  const int fd = anonymousFile(error);
  if (fd < 0) return -1;
  std::vector<char> buffer(1 << 16);
  bool ok = writeAllToFd(fd, prefix.data(), prefix.size());
  for (size_t got; ok && (got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;) {
    ok = writeAllToFd(fd, buffer.data(), got);
  }
  if (!ok || std::ferror(file) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
    *error = (ok ? "cannot read '" + name + "': " : "cannot keep a copy of '" + name + "' while reading it: ") +
             errnoText(errno);
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::unique_ptr<AudioReader> openOtherAudioReader(std::FILE* file, const std::string& name,
                                                  const std::string& prefix,
                                                  const std::string& wavRefusal, std::string* error) {
  // A file libsndfile reads through a descriptor of its own, from its start; a stream, which
  // it cannot seek in, from an anonymous copy.
  struct stat status {};
  const bool regular = fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode);
  const int fd = regular ? dup(fileno(file)) : spoolStream(file, name, prefix, error);
  if (file != stdin) std::fclose(file);
  if (fd < 0) {
    if (regular) *error = "cannot open '" + name + "': " + errnoText(errno);
    return nullptr;
  }
  SF_INFO info{};
  SNDFILE* sound = lseek(fd, 0, SEEK_SET) == 0 ? sf_open_fd(fd, SFM_READ, &info, SF_FALSE) : nullptr;
  if (sound == nullptr) {
    close(fd);
    *error = !wavRefusal.empty() ? wavRefusal : "cannot read '" + name + "' as audio: " + sf_strerror(nullptr);
    return nullptr;
  }
  return std::make_unique<SndfileReader>(sound, fd, info);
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
    *error = "cannot write '" + (options.name.empty() ? path : options.name) + "': " + std::to_string(expectedBytes) + " bytes of audio do "
             "not fit a " + format.container + " file (4 GiB at most); choose wav, rf64, w64, caf or flac";
    return nullptr;
  }
  // WAV in the encodings the project's own code writes goes through it, as in the Windows
  // build: the same bytes from both builds, RF64 past 4 GiB, and streams.
  if (isWavContainer(format.container) && wavCanWrite(format.encoding)) {
    return openWavWriter(path, format, sampleRate, channels, error, options);
  }
  const std::string& name = options.name.empty() ? path : options.name;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    *error = "cannot create '" + name + "': " + sf_strerror(nullptr);
    return nullptr;
  }
  prepareForWriting(file, channels, options);
  return std::make_unique<SndfileWriter>(file, name, format, channels);
}

std::unique_ptr<AudioWriter> openOtherStreamWriter(std::FILE* stream, const std::string& name,
                                                   const AudioFormat& format, double sampleRate,
                                                   int32_t channels, std::string* error,
                                                   const AudioWriteOptions& options) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(sampleRate);
  info.channels = channels;
  info.format = codeOf(format, channels, sampleRate);
  if (info.format == 0 || !canWriteToStream(format)) {
    *error = "'" + name + "' is a stream, and " + format.describe() +
             " needs to seek back; --format wav (or another format that streams) writes it";
    return nullptr;
  }
  std::fflush(stream);
  SNDFILE* file = sf_open_fd(fileno(stream), SFM_WRITE, &info, SF_FALSE);
  if (file == nullptr) {
    *error = "cannot write '" + name + "': " + sf_strerror(nullptr);
    return nullptr;
  }
  prepareForWriting(file, channels, options);
  return std::make_unique<SndfileWriter>(file, name, format, channels);
}

bool canWrite(const AudioFormat& format) { return codeOf(format, 1, 48000) != 0; }

// Whether libsndfile writes the format without seeking back: tried once per format on a pipe,
// which cannot seek, with nothing but the header going through it.
bool canWriteToStream(const AudioFormat& format) {
  if (isWavContainer(format.container)) return wavCanWrite(format.encoding) || canWrite(format);
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 1;
  info.format = codeOf(format, 1, 48000);
  int ends[2];
  if (info.format == 0 || pipe(ends) != 0) return false;
  fcntl(ends[1], F_SETFL, O_NONBLOCK);  // a header larger than the pipe fails, never blocks
  SNDFILE* file = sf_open_fd(ends[1], SFM_WRITE, &info, SF_FALSE);
  const bool streams = file != nullptr;
  if (file != nullptr) sf_close(file);
  close(ends[0]);
  close(ends[1]);
  return streams;
}

}  // namespace qvhost
