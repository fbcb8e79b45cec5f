// The audio file backend of the Linux build: libsndfile, for every container but WAV (which
// the project's own code reads and writes on both builds) and for WAV in encodings that code
// does not handle. PCM is read and written as integers and converted here, with the same
// rounding as the WAV code, so that a PCM file goes through unchanged.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "tools/hostlib/audio_files/audio_file.h"
#include "tools/hostlib/audio_files/flac_channel_mask.h"
#include "tools/hostlib/audio_files/sndfile_metadata.h"
#include "tools/hostlib/audio_files/wav_file.h"
#include "tools/hostlib/system/posix_write.h"
#include "tools/hostlib/system/system_error.h"

namespace qvhost {

namespace {

// libsndfile's codes of the containers named in kContainerNames; the first name of a code is
// the one a file read is given ("opus" is Ogg holding Opus).
constexpr SndfileName kContainers[] = {
    {"wav", SF_FORMAT_WAV},   {"aiff", SF_FORMAT_AIFF}, {"flac", SF_FORMAT_FLAC},
    {"ogg", SF_FORMAT_OGG},   {"caf", SF_FORMAT_CAF},   {"w64", SF_FORMAT_W64},
    {"rf64", SF_FORMAT_RF64}, {"au", SF_FORMAT_AU},     {"wavex", SF_FORMAT_WAVEX},
    {"mp3", SF_FORMAT_MPEG},  {"opus", SF_FORMAT_OGG},
};

constexpr SndfileName kEncodings[] = {
    {"pcm16", SF_FORMAT_PCM_16}, {"pcm24", SF_FORMAT_PCM_24},  {"pcm32", SF_FORMAT_PCM_32},
    {"pcm8", SF_FORMAT_PCM_S8},  {"pcm8", SF_FORMAT_PCM_U8},   {"float", SF_FORMAT_FLOAT},
    {"double", SF_FORMAT_DOUBLE}, {"vorbis", SF_FORMAT_VORBIS}, {"opus", SF_FORMAT_OPUS},
    {"ulaw", SF_FORMAT_ULAW},    {"alaw", SF_FORMAT_ALAW},     {"mp3", SF_FORMAT_MPEG_LAYER_III},
    {"mp2", SF_FORMAT_MPEG_LAYER_II}, {"mp1", SF_FORMAT_MPEG_LAYER_I},
};

// Encodings this code reads through libsndfile but never writes, by name for messages.
constexpr SndfileName kReadOnlyEncodings[] = {
    {"ms-adpcm", SF_FORMAT_MS_ADPCM}, {"ima-adpcm", SF_FORMAT_IMA_ADPCM}, {"gsm610", SF_FORMAT_GSM610},
    {"g721", SF_FORMAT_G721_32},      {"g723", SF_FORMAT_G723_24},        {"g723", SF_FORMAT_G723_40},
    {"vox-adpcm", SF_FORMAT_VOX_ADPCM}, {"dwvw", SF_FORMAT_DWVW_12},      {"dwvw", SF_FORMAT_DWVW_16},
    {"dwvw", SF_FORMAT_DWVW_24},
};

// Whether an MP3 file says how long it is: a Xing, Info or VBRI header in its first frame. Without
// one, libsndfile's frame count is an estimate from the file's size and bit rate.
bool mp3DeclaresItsLength(int fd) {
  unsigned char head[1 << 16];
  const ssize_t got = pread(fd, head, sizeof head, 0);
  if (got < 10) return false;
  const size_t size = static_cast<size_t>(got);
  size_t at = 0;
  if (std::memcmp(head, "ID3", 3) == 0) {  // an ID3v2 tag first, its size in 7-bit bytes
    at = 10 + (static_cast<size_t>(head[6] & 0x7F) << 21 | static_cast<size_t>(head[7] & 0x7F) << 14 |
               static_cast<size_t>(head[8] & 0x7F) << 7 | static_cast<size_t>(head[9] & 0x7F));
    if ((head[5] & 0x10) != 0) at += 10;  // and its footer
  }
  while (at + 1 < size && !(head[at] == 0xFF && (head[at + 1] & 0xE0) == 0xE0)) ++at;
  const std::string frame(reinterpret_cast<const char*>(head) + std::min(at, size), std::min<size_t>(size - std::min(at, size), 64));
  return frame.find("Xing") != std::string::npos || frame.find("Info") != std::string::npos ||
         frame.find("VBRI") != std::string::npos;
}

// What libsndfile found of a header that declares more than the file holds (an AIFF, AU, W64
// or CAF copy cut short), whose length it then cuts to the file's: the line of its log that
// says so ("SSND : 1536008 (should be 767964)"), or "". A size smaller than it should be (a WAV
// file with bytes after its RIFF size) is no loss, and other figures it corrects (a byte rate)
// say nothing of the length.
std::string claimBeyondTheFile(SNDFILE* file) {
  std::vector<char> log(1 << 14, '\0');
  sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size() - 1));
  for (const char* line = log.data(); *line != '\0';) {
    const char* end = std::strchr(line, '\n');
    const std::string text(line, end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line));
    line = end != nullptr ? end + 1 : line + text.size();
    const size_t should = text.find("(should be ");
    const size_t colon = text.rfind(':', should);
    if (should == std::string::npos || colon == std::string::npos) continue;
    // Sizes only: a chunk's (its four-letter name) or a header's "Data Size", not a byte rate.
    const size_t start = text.find_first_not_of(' ');
    const std::string label = text.substr(start, text.find_last_not_of(' ', colon - 1) + 1 - start);
    if (label.size() != 4 && label.find("Size") == std::string::npos) continue;
    const unsigned long long declared = std::strtoull(text.c_str() + colon + 1, nullptr, 10);
    const unsigned long long held = std::strtoull(text.c_str() + should + 11, nullptr, 10);
    if (declared > held) return text.substr(start);
  }
  return "";
}

// Whether an Ogg file ends with its stream's last page, whole: a copy cut short ends inside a
// page, or after one that is not the last. A file whose tail holds no page cannot tell.
bool oggEndsWhole(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return true;
  const off_t size = status.st_size;
  std::vector<unsigned char> tail(static_cast<size_t>(std::min<off_t>(size, 1 << 16)));
  const off_t from = size - static_cast<off_t>(tail.size());
  if (pread(fd, tail.data(), tail.size(), from) != static_cast<ssize_t>(tail.size())) return true;
  if (tail.size() < 27) return true;
  for (size_t at = tail.size() - 27 + 1; at-- > 0;) {  // the last page's header, from the end back
    if (std::memcmp(&tail[at], "OggS", 4) != 0) continue;
    const size_t segments = tail[at + 26];
    size_t bytes = 27 + segments;
    for (size_t i = 0; i < segments && at + 27 + i < tail.size(); ++i) bytes += tail[at + 27 + i];
    const bool lastPage = (tail[at + 5] & 0x04) != 0;
    return lastPage && at + bytes == tail.size();
  }
  return true;
}

// Containers whose sizes are 32-bit, with no 64-bit form libsndfile writes for them.
bool has32BitSizes(int container) {
  return container == SF_FORMAT_AIFF || container == SF_FORMAT_AU || container == SF_FORMAT_WAV ||
         container == SF_FORMAT_WAVEX;
}

template <size_t N>
const char* nameOf(const SndfileName (&table)[N], int code) {
  for (const SndfileName& entry : table) {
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
  for (const SndfileName& entry : kContainers) {
    if (format.container == entry.name) container = entry.code;
  }
  if (container == 0 || availableContainers().count(container) == 0) return 0;
  if (format.container == "opus" && format.encoding != "opus") return 0;
  for (const SndfileName& entry : kEncodings) {
    if (format.encoding != entry.name) continue;
    // libsndfile's format check allows MPEG audio in WAV, which it then cannot write.
    const bool mpeg = entry.code == SF_FORMAT_MPEG_LAYER_I || entry.code == SF_FORMAT_MPEG_LAYER_II ||
                      entry.code == SF_FORMAT_MPEG_LAYER_III;
    if (mpeg != (container == SF_FORMAT_MPEG)) return 0;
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
  SndfileReader(SNDFILE* file, int fd, const SF_INFO& sfInfo, std::string name)
      : file_(file), fd_(fd), name_(std::move(name)) {
    info_.sampleRate = sfInfo.samplerate;
    info_.channels = sfInfo.channels;
    // A stream's FLAC or Ogg may not say its length: libsndfile then answers its largest count.
    // Such a file, like an MP3 that only lets libsndfile estimate it, reads as a stream does.
    info_.frames = sfInfo.frames >= 0 && sfInfo.frames < SF_COUNT_MAX / 2 ? sfInfo.frames : -1;
    if ((sfInfo.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG && !mp3DeclaresItsLength(fd)) info_.frames = -1;
    info_.stream = info_.frames < 0;
    const char* container = nameOf(kContainers, sfInfo.format & SF_FORMAT_TYPEMASK);
    const char* encoding = nameOf(kEncodings, sfInfo.format & SF_FORMAT_SUBMASK);
    if (encoding == nullptr) encoding = nameOf(kReadOnlyEncodings, sfInfo.format & SF_FORMAT_SUBMASK);
    info_.format.container = container != nullptr ? container : "other";
    info_.format.encoding = encoding != nullptr ? encoding : "other";
    bits_ = pcmBits(info_.format.encoding);
    readSndfileMetadata(file_, fd, sfInfo.format & SF_FORMAT_TYPEMASK, info_.channels, &info_.metadata);
    // libsndfile reads a file cut short as if it were whole: the length it answers is the file's.
    const std::string claim = claimBeyondTheFile(file_);
    if (!claim.empty()) {
      warnings_.push_back("'" + name_ + "' is cut short: its header declares more than the file holds (" + claim +
                          "); the " + std::to_string(info_.frames) + " frames it holds are kept");
    } else if ((sfInfo.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG && !oggEndsWhole(fd)) {
      warnings_.push_back("'" + name_ + "' is cut short: it ends without the last page of its stream; "
                          "what it holds is kept");
    }
  }
  ~SndfileReader() override {
    sf_close(file_);
    close(fd_);
  }

  // A decoder's error ends the audio where it stopped, with a warning, as does an end before
  // the length the file declares: what was decoded is kept.
  int64_t read(float* interleaved, int64_t frames) override {
    if (ended_) return 0;
    sf_count_t got = 0;
    if (bits_ == 0) {
      got = sf_readf_float(file_, interleaved, frames);
    } else {
      // libsndfile hands PCM to integers left-justified in 32 bits.
      words_.resize(static_cast<size_t>(frames) * static_cast<size_t>(info_.channels));
      got = sf_readf_int(file_, words_.data(), frames);
      const size_t samples = static_cast<size_t>(std::max<sf_count_t>(got, 0)) * static_cast<size_t>(info_.channels);
      for (size_t i = 0; i < samples; ++i) {
        interleaved[i] = pcmToFloat(words_[i] >> (32 - bits_), bits_);
      }
    }
    got = std::max<sf_count_t>(got, 0);
    decoded_ += got;
    const int failure = sf_error(file_);
    if (failure != SF_ERR_NO_ERROR) {
      end("the decoder stopped with an error (" + std::string(sf_error_number(failure)) + ")");
    } else if (got == 0) {
      end("");
    }
    return got;
  }

 private:
  void end(const std::string& failure) {
    ended_ = true;
    const int64_t declared = info_.frames;
    if (!failure.empty()) {
      warnings_.push_back("'" + name_ + "' is damaged: " + failure + " after " + std::to_string(decoded_) +
                          (declared >= 0 ? " of the " + std::to_string(declared) + " frames its header declares" : " frames") +
                          "; what was decoded is kept");
    } else if (declared >= 0 && decoded_ < declared) {
      warnings_.push_back(cutShortWarning(name_, "the file", declared, decoded_, info_.sampleRate));
    }
  }

  SNDFILE* file_;
  int fd_;
  std::string name_;
  int32_t bits_ = 0;
  int64_t decoded_ = 0;
  bool ended_ = false;
  std::vector<int> words_;
};

class SndfileWriter final : public AudioWriter {
 public:
  // `flacMaskFile`: the FLAC file that gets `flacMask`'s tag once it is complete, or "".
  SndfileWriter(SNDFILE* file, std::string name, const AudioFormat& format, int32_t channels,
                std::vector<std::string> leftOut, std::string flacMaskFile = "", uint32_t flacMask = 0)
      : file_(file), path_(std::move(name)), flacMaskFile_(std::move(flacMaskFile)), flacMask_(flacMask),
        bits_(pcmBits(format.encoding)), channels_(channels) {
    written_ = format;
    leftOut_ = std::move(leftOut);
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
    std::string why;
    if (!flacMaskFile_.empty() && !writeFlacChannelMask(flacMaskFile_, flacMask_, &why)) {
      *error = "cannot write '" + path_ + "': " + why;
      return false;
    }
    return true;
  }

 private:
  SNDFILE* file_;
  std::string path_;
  std::string flacMaskFile_;
  uint32_t flacMask_;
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
// would make two renders of the same audio differ), and the metadata as far as the container
// holds it; answers what it cannot hold.
std::vector<std::string> prepareForWriting(SNDFILE* file, int container, bool toFile, int32_t channels,
                                           const AudioWriteOptions& options) {
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  return writeSndfileMetadata(file, container, toFile, channels, options.metadata);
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
  return std::make_unique<SndfileReader>(sound, fd, info, name);
}

std::unique_ptr<AudioWriter> openAudioWriter(const std::string& path, const AudioFormat& format,
                                             double sampleRate, int32_t channels,
                                             std::string* error,
                                             const AudioWriteOptions& options) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(sampleRate);
  info.channels = channels;
  info.format = codeOf(format, channels, sampleRate);
  const std::string& name = options.name.empty() ? path : options.name;
  if (info.format == 0) {
    *error = "cannot write '" + name + "' as " + format.describe() + " with " + std::to_string(channels) +
             (channels == 1 ? " channel at " : " channels at ") + hertzText(sampleRate);
    return nullptr;
  }
  const int container = info.format & SF_FORMAT_TYPEMASK;
  const int bytesPerSample = pcmBits(format.encoding) > 0 ? pcmBits(format.encoding) / 8
                             : format.encoding == "double" ? 8 : 4;
  const uint64_t expectedBytes = options.expectedFrames < 0 ? 0 :
      static_cast<uint64_t>(options.expectedFrames) * static_cast<uint64_t>(channels) *
      static_cast<uint64_t>(bytesPerSample);
  if (has32BitSizes(container) && expectedBytes > kPlainWavLimit - 4096) {
    *error = "cannot write '" + name + "': " + std::to_string(expectedBytes) + " bytes of audio do "
             "not fit a " + format.container + " file (4 GiB at most); choose wav, rf64, w64, caf or flac";
    return nullptr;
  }
  // WAV in the encodings the project's own code writes goes through it, as in the Windows
  // build: the same bytes from both builds, RF64 past 4 GiB, and streams.
  if (isWavContainer(format.container) && wavCanWrite(format.encoding)) {
    return openWavWriter(path, format, sampleRate, channels, error, options);
  }
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    *error = "cannot create '" + name + "': " + sf_strerror(nullptr);
    return nullptr;
  }
  std::vector<std::string> leftOut = prepareForWriting(file, container, true, channels, options);
  // A layout beyond mono or stereo goes into the tag once the file is whole, even FLAC's own for
  // the channel count: readers differ on what that one means.
  const uint32_t mask = options.metadata.channelMask;
  const bool tagged = container == SF_FORMAT_FLAC && mask != 0 && mask != usualChannelMask(channels);
  return std::make_unique<SndfileWriter>(file, name, format, channels, std::move(leftOut), tagged ? path : "",
                                         mask);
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
  std::vector<std::string> leftOut = prepareForWriting(file, info.format & SF_FORMAT_TYPEMASK, false, channels, options);
  return std::make_unique<SndfileWriter>(file, name, format, channels, std::move(leftOut));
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
