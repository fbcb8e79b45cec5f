// The WAV reader of both builds. It reads forward only, so that a pipe, a FIFO or a process
// substitution reads like a file: the chunks are walked in order and skipped by reading where
// the source cannot seek. A file's sizes are checked against the file before any audio is read,
// and its chunks after the audio are read then too; a stream's are known only when it ends.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/hostlib/audio_files/wav_bytes.h"
#include "tools/hostlib/audio_files/wav_file.h"
#include "tools/hostlib/audio_files/wav_metadata.h"
#include "tools/hostlib/system/system_error.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace qvhost {

using namespace wav;

int32_t wav::bytesPerSample(const std::string& encoding) {
  if (encoding == "float") return 4;
  if (encoding == "double") return 8;
  return pcmBits(encoding) / 8;
}

namespace {

// sox, writing to a pipe, declares 0x7FFFF000 bytes of audio, rounded down to whole frames.
constexpr uint32_t kSoxPipeLength = 0x7FFFF000u;

// The size of a file that can seek; -1 for a pipe, a FIFO, a terminal or a socket.
int64_t seekableSize(std::FILE* file) {
#if !defined(_WIN32)
  struct stat status {};
  if (fileno(file) >= 0 && (fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode))) return -1;
  const bool ended = fseeko(file, 0, SEEK_END) == 0;
  const int64_t size = ended ? static_cast<int64_t>(ftello(file)) : -1;
#else
  if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)))) != FILE_TYPE_DISK) return -1;
  const bool ended = _fseeki64(file, 0, SEEK_END) == 0;
  const int64_t size = ended ? _ftelli64(file) : -1;
#endif
  return size;
}

// Sequential bytes from a file or a stream, after the bytes already taken from it (`prefix`).
class ByteSource {
 public:
  ByteSource(std::FILE* file, std::string prefix, int64_t size)
      : file_(file), prefix_(std::move(prefix)), size_(size) {}
  ~ByteSource() {
    if (file_ != stdin) std::fclose(file_);
  }
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // Reads until `count` bytes are in or the source ends; answers how many came.
  size_t read(void* to, size_t count) {
    auto* out = static_cast<unsigned char*>(to);
    size_t got = 0;
    if (used_ < prefix_.size()) {
      got = std::min(count, prefix_.size() - used_);
      std::memcpy(out, prefix_.data() + used_, got);
      used_ += got;
    }
    if (got < count) got += std::fread(out + got, 1, count - got, file_);
    position_ += static_cast<int64_t>(got);
    return got;
  }
  // Moves `count` bytes on; false if the source ends first.
  bool skip(int64_t count) {
    if (size_ >= 0 && used_ >= prefix_.size()) {
      if (position_ + count > size_ || !seekTo(file_, position_ + count)) return false;
      position_ += count;
      return true;
    }
    unsigned char scratch[4096];
    while (count > 0) {
      const size_t step = count < static_cast<int64_t>(sizeof scratch) ? static_cast<size_t>(count) : sizeof scratch;
      if (read(scratch, step) != step) return false;
      count -= static_cast<int64_t>(step);
    }
    return true;
  }
  // A file only: goes to `offset` (past the bytes taken before), for a look at what lies
  // after the audio and back.
  bool moveTo(int64_t offset) {
    if (size_ < 0 || offset < static_cast<int64_t>(prefix_.size()) || !seekTo(file_, offset)) return false;
    used_ = prefix_.size();
    position_ = offset;
    return true;
  }
  int64_t position() const { return position_; }
  int64_t size() const { return size_; }  // -1: a stream
  bool failed() const { return std::ferror(file_) != 0; }

 private:
  std::FILE* file_;
  std::string prefix_;
  size_t used_ = 0;
  int64_t size_;
  int64_t position_ = 0;
};

std::string chunkName(const unsigned char* id) {
  std::string name;
  for (int i = 0; i < 4; ++i) name += id[i] >= 0x20 && id[i] < 0x7F ? static_cast<char>(id[i]) : '?';
  return name;
}

std::string encodingFor(uint16_t tag, uint16_t bits) {
  if (tag == kTagPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) {
    return "pcm" + std::to_string(bits);
  }
  if (tag == kTagFloat && bits == 32) return "float";
  if (tag == kTagFloat && bits == 64) return "double";
  return "";
}

// What the chunks say.
struct WavHeader {
  std::string encoding;  // empty: not one this code reads
  uint16_t formatTag = 0;
  uint16_t bits = 0;
  uint16_t validBits = 0;
  uint16_t blockAlign = 0;
  int32_t channels = 0;
  uint32_t sampleRate = 0;
  bool extensible = false;
  bool rf64 = false;
  AudioMetadata metadata;
  int64_t declaredBytes = -1;  // -1: the writer left the length open; the audio runs to the end
  // A file whose data chunk says 0 bytes with more than chunks after it: read to the end.
  bool zeroSizedData = false;
};

// What the walk over the chunks has found so far.
struct ChunkWalk {
  WavHeader* header;
  MetadataCollector metadata;
  std::vector<unsigned char> format;  // the first format chunk's bytes, for any later one
  int64_t formatAt = -1;
  uint64_t ds64Data = 0;
  bool haveDs64 = false;
  bool refused = false;  // the file contradicts itself: no reading past it
};

bool readFormat(const std::vector<unsigned char>& fmt, uint32_t size, WavHeader* header, std::string* why) {
  header->formatTag = le16(&fmt[0]);
  header->channels = le16(&fmt[2]);
  header->sampleRate = le32(&fmt[4]);
  header->blockAlign = le16(&fmt[12]);
  header->bits = le16(&fmt[14]);
  // The extensible format names the real one in the first word of its sub-format.
  if (header->formatTag == kTagExtensible) {
    if (size < 40 || le16(&fmt[16]) < 22) {
      *why = "damaged WAV format chunk (an extensible format without its extension)";
      return false;
    }
    header->extensible = true;
    header->validBits = le16(&fmt[18]);
    header->metadata.channelMask = le32(&fmt[20]);
    header->formatTag = le16(&fmt[24]);
  }
  header->encoding = encodingFor(header->formatTag, header->bits);
  return true;
}

// One chunk other than the audio, whose header (at `at`) has just been read: its body read where
// it says something, else skipped. False, with the reason, if it runs past the end of a file or
// is damaged; a second format chunk that says something else refuses the file.
bool readChunk(ByteSource& source, const unsigned char* chunk, int64_t at, ChunkWalk* walk, std::string* why) {
  const uint32_t size = le32(chunk + 4);
  if (source.size() >= 0 && at + 8 + static_cast<int64_t>(size) > source.size()) {
    *why = "chunk '" + chunkName(chunk) + "' at byte " + std::to_string(at) + " declares " +
           std::to_string(size) + " bytes, past the end of the file (" + std::to_string(source.size()) +
           " bytes)";
    return false;
  }
  WavHeader* header = walk->header;
  int64_t consumed = 0;
  if (std::memcmp(chunk, "fmt ", 4) == 0) {
    std::vector<unsigned char> fmt(40, 0);
    consumed = size < fmt.size() ? size : static_cast<int64_t>(fmt.size());
    if (size < 16 || source.read(fmt.data(), static_cast<size_t>(consumed)) != static_cast<size_t>(consumed)) {
      *why = "damaged WAV format chunk";
      return false;
    }
    if (walk->formatAt >= 0) {
      if (fmt != walk->format) {
        *why = "two format chunks disagree (at bytes " + std::to_string(walk->formatAt) + " and " +
               std::to_string(at) + "): which one describes the audio is unclear";
        walk->refused = true;
        return false;
      }
    } else {
      if (!readFormat(fmt, size, header, why)) return false;
      walk->format = fmt;
      walk->formatAt = at;
    }
  } else if (isMetadataChunk(chunk) && size <= kMaxMetadataChunk) {
    std::vector<unsigned char> body(size);
    consumed = size;
    if (source.read(body.data(), size) != size) {
      *why = "damaged WAV '" + chunkName(chunk) + "' chunk";
      return false;
    }
    walk->metadata.take(chunk, body);
  } else if (std::memcmp(chunk, "ds64", 4) == 0 && header->rf64) {
    unsigned char ds64[16];
    consumed = sizeof ds64;
    if (size < 16 || source.read(ds64, sizeof ds64) != sizeof ds64) {
      *why = "damaged RF64 ds64 chunk";
      return false;
    }
    walk->ds64Data = le64(ds64 + 8);
    walk->haveDs64 = true;
  }
  // The last chunk's pad byte may be missing at the end of a file.
  if (!source.skip(static_cast<int64_t>(size) - consumed) ||
      ((size & 1u) != 0 && !source.skip(1) && source.position() != source.size())) {
    *why = "WAV file without audio data";
    return false;
  }
  return true;
}

// The bytes of a file after its audio, from `from` to its end, read as chunks: their metadata
// counts only if they are chunks all the way (each named in printable characters, its size
// inside the file, the last one's pad byte allowed to be missing). Whether they are; false as
// well when they refuse the file. The source is left where it was.
bool readTrailingChunks(ByteSource& source, int64_t from, ChunkWalk* walk, std::string* why) {
  const int64_t audioAt = source.position();
  ChunkWalk trial = *walk;
  bool chunks = source.moveTo(std::min(from, source.size()));
  while (chunks && source.size() - source.position() >= 8) {
    const int64_t at = source.position();
    unsigned char chunk[8];
    chunks = source.read(chunk, sizeof chunk) == sizeof chunk &&
             chunkName(chunk).find('?') == std::string::npos;
    if (!chunks) break;
    std::string ignored;
    chunks = readChunk(source, chunk, at, &trial, &ignored);
    if (trial.refused) {
      *why = ignored;
      walk->refused = true;
      chunks = false;
    }
  }
  chunks = chunks && source.position() == source.size();
  if (chunks) *walk = std::move(trial);
  source.moveTo(audioAt);
  return chunks;
}

// Walks the chunks up to the audio, which the source is then at, and in a file those after it.
// False, with the reason, when the bytes are no WAV file, a chunk runs past the end of a file,
// or the header contradicts itself. Every step moves forward by at least a chunk header: the
// walk ends on any input.
bool readHeader(ByteSource& source, WavHeader* header, std::string* why) {
  unsigned char riff[12];
  if (source.read(riff, sizeof riff) != sizeof riff ||
      (std::memcmp(riff, "RIFF", 4) != 0 && std::memcmp(riff, "RF64", 4) != 0) ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    *why = "not a WAV file";
    return false;
  }
  const bool rf64 = std::memcmp(riff, "RF64", 4) == 0;
  header->rf64 = rf64;
  const uint32_t riffSize = le32(riff + 4);
  ChunkWalk walk{header, {}, {}, -1, 0, false, false};
  for (;;) {
    const int64_t at = source.position();
    unsigned char chunk[8];
    if (source.read(chunk, sizeof chunk) != sizeof chunk) {
      *why = "WAV file without audio data";
      return false;
    }
    if (std::memcmp(chunk, "data", 4) != 0) {
      if (!readChunk(source, chunk, at, &walk, why)) return false;
      continue;
    }
    if (walk.formatAt < 0) {
      *why = "WAV data before its format chunk";
      return false;
    }
    const uint32_t size = le32(chunk + 4);
    const bool stream = source.size() < 0;
    const uint32_t frameBytes = header->blockAlign > 0 ? header->blockAlign : 1;
    if (rf64 && size == kOpenLength) {
      if (!walk.haveDs64) {
        *why = "RF64 file without its ds64 chunk";
        return false;
      }
      header->declaredBytes = walk.ds64Data > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(walk.ds64Data);
    } else if (size == kOpenLength || (size <= kSoxPipeLength && size > kSoxPipeLength - frameBytes) ||
               (size == 0 && (stream || riffSize == 0 || riffSize == kOpenLength))) {
      // The lengths that writers put into a header they cannot go back to: the audio runs to
      // the end of the stream (or of the file it was saved into).
      header->declaredBytes = -1;
    } else {
      header->declaredBytes = size;
    }
    // A file's chunks after its audio: metadata where a writer put it at the end. An empty
    // data chunk followed by what are no chunks is audio whose length was never written.
    const int64_t audioAt = source.position();
    const int64_t declared = header->declaredBytes;
    if (!stream && declared >= 0 && declared <= source.size() - audioAt) {
      const bool chunksAfter = readTrailingChunks(source, audioAt + declared + (declared & 1), &walk, why);
      if (walk.refused) return false;
      if (declared == 0 && !chunksAfter) {
        header->declaredBytes = -1;
        header->zeroSizedData = true;
      }
    }
    walk.metadata.finish(&header->metadata);
    return true;
  }
}

// The reason a header this code cannot read gives, or "" if it can read it.
std::string refusal(const WavHeader& header) {
  char text[160];
  if (header.encoding.empty()) {
    std::snprintf(text, sizeof text, "unsupported WAV encoding (format 0x%04X, %u bits)",
                  static_cast<unsigned>(header.formatTag), static_cast<unsigned>(header.bits));
    return text;
  }
  if (header.channels == 0 || header.sampleRate == 0) return "WAV file with no channels or no sample rate";
  if (header.sampleRate > kMaxSampleRate) {
    return "a sample rate of " + std::to_string(header.sampleRate) + " Hz, above the " +
           std::to_string(static_cast<uint32_t>(kMaxSampleRate)) + " Hz that qvhost reads and writes";
  }
  const int64_t frameBytes = static_cast<int64_t>(bytesPerSample(header.encoding)) * header.channels;
  if (header.blockAlign != frameBytes) {
    std::snprintf(text, sizeof text, "the WAV header contradicts itself: frames of %u bytes for %d channels of %u bits",
                  static_cast<unsigned>(header.blockAlign), static_cast<int>(header.channels),
                  static_cast<unsigned>(header.bits));
    return text;
  }
  if (header.validBits > header.bits) {
    std::snprintf(text, sizeof text, "the WAV header contradicts itself: %u valid bits in samples of %u bits",
                  static_cast<unsigned>(header.validBits), static_cast<unsigned>(header.bits));
    return text;
  }
  return "";
}

std::string plural(int64_t count, const char* what) {
  return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

class WavReader final : public AudioReader {
 public:
  WavReader(std::unique_ptr<ByteSource> source, const WavHeader& header, std::string name)
      : source_(std::move(source)), name_(std::move(name)), kind_(kindOf(header.encoding)),
        sampleBytes_(bytesPerSample(header.encoding)), declaredBytes_(header.declaredBytes) {
    frameBytes_ = static_cast<int64_t>(sampleBytes_) * header.channels;
    info_.sampleRate = header.sampleRate;
    info_.channels = header.channels;
    info_.metadata = header.metadata;
    info_.format = AudioFormat{header.rf64 ? "rf64" : header.extensible ? "wavex" : "wav", header.encoding};
    info_.stream = source_->size() < 0;
    if (info_.stream) {
      info_.frames = declaredBytes_ < 0 ? -1 : declaredBytes_ / frameBytes_;
      remaining_ = declaredBytes_ < 0 ? INT64_MAX : declaredBytes_;
      return;
    }
    // A file: what it holds is known now, and so is what is missing.
    const int64_t held = source_->size() - source_->position();
    const int64_t audioBytes = declaredBytes_ < 0 || declaredBytes_ > held ? held : declaredBytes_;
    if (header.zeroSizedData) {
      warnings_.push_back("'" + name_ + "': its data chunk declares 0 bytes, yet " + plural(held, "byte") +
                          " follow it: read as audio to the end of the file");
    }
    if (declaredBytes_ > held) {
      warnings_.push_back(cutShort("the file", held));
    } else if (audioBytes % frameBytes_ != 0) {
      warnings_.push_back(partialFrame(audioBytes % frameBytes_));
    }
    info_.frames = audioBytes / frameBytes_;
    remaining_ = info_.frames * frameBytes_;
  }

  int64_t read(float* interleaved, int64_t frames) override {
    const int64_t wanted = std::min(frames, remaining_ / frameBytes_);
    if (wanted <= 0) {
      if (!ended_) end(0);
      return 0;
    }
    const size_t samples = static_cast<size_t>(wanted) * static_cast<size_t>(info_.channels);
    const size_t bytes = samples * static_cast<size_t>(sampleBytes_);
    // Both targets are x86, little-endian like the file: float samples are read straight into
    // place, the other encodings into the staging buffer and converted from there.
    void* into = interleaved;
    if (kind_ != Kind::kFloat) {
      raw_.resize(bytes);
      into = raw_.data();
    }
    const size_t got = source_->read(into, bytes);
    if (got < bytes && source_->failed()) return -1;
    const int64_t whole = static_cast<int64_t>(got) / frameBytes_;
    totalBytes_ += whole * frameBytes_;
    remaining_ -= whole * frameBytes_;
    if (got < bytes && !ended_) end(static_cast<int64_t>(got % static_cast<size_t>(frameBytes_)));
    if (kind_ != Kind::kFloat) convert(interleaved, static_cast<size_t>(whole) * static_cast<size_t>(info_.channels));
    return whole;
  }

 private:
  // An encoding as the sample loop tests it: once per file, not once per sample.
  enum class Kind { kPcm8, kPcm16, kPcm24, kPcm32, kFloat, kDouble };

  static Kind kindOf(const std::string& encoding) {
    if (encoding == "float") return Kind::kFloat;
    if (encoding == "double") return Kind::kDouble;
    const int32_t bits = pcmBits(encoding);
    return bits == 8 ? Kind::kPcm8 : bits == 16 ? Kind::kPcm16 : bits == 24 ? Kind::kPcm24 : Kind::kPcm32;
  }

  std::string cutShort(const char* holder, int64_t heldBytes) const {
    const int64_t declaredFrames = declaredBytes_ / frameBytes_;
    const int64_t heldFrames = heldBytes / frameBytes_;
    if (declaredFrames == heldFrames) {
      return "'" + name_ + "' is cut short: its header declares " + plural(declaredBytes_, "byte") +
             " of audio, " + holder + " holds " + std::to_string(heldBytes) + " (" +
             plural(declaredBytes_ - heldBytes, "byte") + " missing, less than a frame)";
    }
    return cutShortWarning(name_, holder, declaredFrames, heldFrames, info_.sampleRate);
  }
  std::string partialFrame(int64_t bytes) const {
    return "'" + name_ + "': the audio ends in a partial frame of " + plural(bytes, "byte") + ", which is left out";
  }

  // The end of a stream: what it lacked of its declared length, or a partial last frame.
  void end(int64_t partialBytes) {
    ended_ = true;
    if (!info_.stream) return;
    const int64_t held = totalBytes_ + partialBytes;
    if (declaredBytes_ >= 0 && held < declaredBytes_) {
      warnings_.push_back(cutShort("the stream", held));
    } else if (partialBytes > 0) {
      warnings_.push_back(partialFrame(partialBytes));
    } else if (declaredBytes_ >= 0) {
      readTrailingMetadata();
    }
  }

  // A stream's chunks after its audio, read to its end: the metadata a writer put there.
  void readTrailingMetadata() {
    MetadataCollector collector;
    bool more = (declaredBytes_ & 1) == 0 || source_->skip(1);
    for (unsigned char chunk[8]; more && source_->read(chunk, sizeof chunk) == sizeof chunk;) {
      const uint32_t size = le32(chunk + 4);
      if (isMetadataChunk(chunk) && size <= kMaxMetadataChunk) {
        std::vector<unsigned char> body(size);
        more = source_->read(body.data(), size) == size;
        if (more) collector.take(chunk, body);
        more = more && ((size & 1u) == 0 || source_->skip(1));
      } else {
        more = source_->skip(static_cast<int64_t>(size) + (size & 1u));
      }
    }
    collector.finish(&trailing_);
  }

  void convert(float* interleaved, size_t samples) const {
    const unsigned char* p = raw_.data();
    switch (kind_) {
      case Kind::kFloat:  // read in place: nothing to convert
        return;
      case Kind::kPcm8:
        for (size_t i = 0; i < samples; ++i) interleaved[i] = pcmToFloat(static_cast<int32_t>(p[i]) - 128, 8);
        return;
      case Kind::kPcm16:
        for (size_t i = 0; i < samples; ++i) interleaved[i] = pcmToFloat(static_cast<int16_t>(le16(p + 2 * i)), 16);
        return;
      case Kind::kPcm24:
        for (size_t i = 0; i < samples; ++i, p += 3) {
          const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 |
                                                     static_cast<uint32_t>(p[1]) << 16 |
                                                     static_cast<uint32_t>(p[2]) << 24) >> 8;
          interleaved[i] = pcmToFloat(value, 24);
        }
        return;
      case Kind::kPcm32:
        for (size_t i = 0; i < samples; ++i) interleaved[i] = pcmToFloat(static_cast<int32_t>(le32(p + 4 * i)), 32);
        return;
      case Kind::kDouble:
        for (size_t i = 0; i < samples; ++i) {
          const uint64_t bits = le64(p + 8 * i);
          double value;
          std::memcpy(&value, &bits, 8);
          interleaved[i] = static_cast<float>(value);
        }
        return;
    }
  }

  std::unique_ptr<ByteSource> source_;
  std::string name_;
  Kind kind_;
  int32_t sampleBytes_;
  int64_t frameBytes_ = 1;
  int64_t declaredBytes_;
  int64_t remaining_ = 0;  // bytes of audio still to read
  int64_t totalBytes_ = 0;
  bool ended_ = false;
  std::vector<unsigned char> raw_;
};

}  // namespace

bool startsAsWav(const std::string& prefix) {
  return prefix.size() >= 12 && (prefix.compare(0, 4, "RIFF") == 0 || prefix.compare(0, 4, "RF64") == 0) &&
         prefix.compare(8, 4, "WAVE") == 0;
}

std::unique_ptr<AudioReader> openWavReader(std::FILE* file, const std::string& name, std::string prefix,
                                           std::string* error, bool* otherEncoding) {
  if (otherEncoding != nullptr) *otherEncoding = false;
  const int64_t size = seekableSize(file);
  if (size >= 0 && !seekTo(file, static_cast<int64_t>(prefix.size()))) {
    *error = "'" + name + "': cannot seek: " + errnoText(errno);
    if (file != stdin) std::fclose(file);
    return nullptr;
  }
  auto source = std::make_unique<ByteSource>(file, std::move(prefix), size);
  WavHeader header;
  std::string why;
  if (!readHeader(*source, &header, &why)) {
    if (source->failed()) why = "cannot read it: " + errnoText(errno);
    *error = "'" + name + "': " + (why == "not a WAV file" ? why + " (this build reads WAV only)" : why);
    return nullptr;
  }
  why = refusal(header);
  if (!why.empty()) {
    // PCM or float of an odd width is no other encoding: no reader makes sense of it.
    if (otherEncoding != nullptr) {
      *otherEncoding = header.encoding.empty() && header.formatTag != kTagPcm &&
                       header.formatTag != kTagFloat && size >= 0;
    }
    *error = "'" + name + "': " + why;
    return nullptr;
  }
  return std::make_unique<WavReader>(std::move(source), header, name);
}

std::unique_ptr<AudioReader> openWavReader(std::FILE* file, const std::string& name, std::string* error) {
  return openWavReader(file, name, std::string(), error, nullptr);
}

std::unique_ptr<AudioReader> openWavReader(const std::string& path, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot open '" + path + "': " + errnoText(errno);
    return nullptr;
  }
  return openWavReader(file, path, error);
}

}  // namespace qvhost
