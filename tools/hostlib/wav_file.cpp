/*
 * Turns WAV and RF64 files into float samples and float samples into such files. For reading, the
 * chunk walk first fills a layout with the format, the texts and the place of the audio; the
 * reader is built only once that layout has passed its checks, and then converts frames one after
 * the other from the first sample. For writing, a shape fixed at opening produces the header, and
 * the writer appends converted samples behind it. A file gets its header a second time in
 * finish(), when the length is known, while a stream gets its final header at once and must then
 * receive exactly the announced number of frames. The header's length must not depend on the
 * audio's length, since the samples already lie right behind it.
 */
#include "tools/hostlib/wav_file.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/hostlib/system_error.h"

namespace qvhost {

namespace {

constexpr uint16_t kTagPcm = 0x0001;
constexpr uint16_t kTagFloat = 0x0003;
constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr uint32_t kOpenLength = 0xFFFFFFFFu;  // a 32-bit size that says "see ds64" or "unknown"
// The tail of the extensible format's sub-format GUID, after its two-byte format tag.
constexpr unsigned char kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// A chunk reserved at the front of every file written, big enough to become RF64's ds64
// (RIFF size, data size, frame count: 64 bits each; table length: 32 bits).
constexpr uint32_t kDs64Bytes = 28;

// Built from single bytes, so it works at any alignment. The casts come before the shifts because
// a top byte of 0x80 or more would otherwise be shifted into the sign bit of an int. Example: 28
// 00 00 00 (hex) gives 40.
uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t le64(const unsigned char* p) {
  return static_cast<uint64_t>(le32(p)) | static_cast<uint64_t>(le32(p + 4)) << 32;
}
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put64(unsigned char* p, uint64_t v) {
  put32(p, static_cast<uint32_t>(v));
  put32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Plain fseek takes a long, which has 32 bits on Windows, so offsets past 2 GiB need the
// platform's 64-bit call.
bool seekTo(std::FILE* file, int64_t offset) {
#if defined(_WIN32)
  return _fseeki64(file, offset, SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// An empty result means the pair cannot be read; openWavReader() turns it into an error that names
// the tag and the bits. Tag 1 with 24 bits gives "pcm24", tag 3 with 16 bits gives "".
std::string encodingFor(uint16_t tag, uint16_t bits) {
  if (tag == kTagPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32)) {
    return "pcm" + std::to_string(bits);
  }
  if (tag == kTagFloat && bits == 32) return "float";
  if (tag == kTagFloat && bits == 64) return "double";
  return "";
}

int32_t bytesPerSample(const std::string& encoding) {
  if (encoding == "float") return 4;
  if (encoding == "double") return 8;
  return pcmBits(encoding) / 8;
}

// An encoding as the sample loops test it: once per file, not once per sample.
enum class Kind { kPcm8, kPcm16, kPcm24, kPcm32, kFloat, kDouble };

// Whatever matches no other case ends as kPcm32, so the encoding must have been checked before:
// openWavReader() refuses an empty one, and checkWritable() one without a sample size.
Kind kindOf(const std::string& encoding) {
  if (encoding == "float") return Kind::kFloat;
  if (encoding == "double") return Kind::kDouble;
  const int32_t bits = pcmBits(encoding);
  return bits == 8 ? Kind::kPcm8 : bits == 16 ? Kind::kPcm16 : bits == 24 ? Kind::kPcm24 : Kind::kPcm32;
}

// Bytes outside printable ASCII become '?', so the name of a damaged chunk cannot put control
// characters into a message.
std::string chunkName(const unsigned char* id) {
  std::string name;
  for (int i = 0; i < 4; ++i) name += id[i] >= 0x20 && id[i] < 0x7F ? static_cast<char>(id[i]) : '?';
  return name;
}

class WavReader final : public AudioReader {
 public:
  // Takes over the file, which must already stand at the first sample: nothing in this class
  // seeks. `frames` counts whole frames only.
  WavReader(std::FILE* file, const WavLayout& layout, int64_t frames)
      : file_(file), kind_(kindOf(layout.encoding)), sampleBytes_(bytesPerSample(layout.encoding)),
        remaining_(frames) {
    info_.sampleRate = layout.sampleRate;
    info_.channels = layout.channels;
    info_.frames = frames;
    info_.channelMask = layout.channelMask;
    info_.tags = layout.tags;
    info_.format = AudioFormat{"wav", layout.encoding};
  }
  ~WavReader() override { std::fclose(file_); }

  // Returns the frames delivered, which may be fewer than asked for near the end, 0 when none are
  // left and -1 when the file yields less than its layout promised. The limit by remaining_ keeps
  // chunks behind the audio, or a partial last frame, from being decoded as samples.
  int64_t read(float* interleaved, int64_t frames) override {
    if (frames > remaining_) frames = remaining_;
    if (frames <= 0) return 0;
    const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(info_.channels);
    raw_.resize(samples * static_cast<size_t>(sampleBytes_));
    // Read as one item of the full size, so the call either succeeds whole or counts as failed.
    if (std::fread(raw_.data(), raw_.size(), 1, file_) != 1) return -1;
    const unsigned char* p = raw_.data();
    for (size_t i = 0; i < samples; ++i, p += sampleBytes_) {
      switch (kind_) {
        // 8-bit WAV samples are unsigned around 128: byte 0 becomes -128, 128 becomes 0 and 255
        // becomes 127.
        case Kind::kPcm8: interleaved[i] = pcmToFloat(static_cast<int32_t>(p[0]) - 128, 8); break;
        case Kind::kPcm16: interleaved[i] = pcmToFloat(static_cast<int16_t>(le16(p)), 16); break;
        case Kind::kPcm24: {
          // The three bytes go into the top of the word, so that the shift back by 8 copies the
          // sign bit down. FF FF FF becomes 0xFFFFFF00, which is -256, and then -1.
          const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 |
                                                     static_cast<uint32_t>(p[1]) << 16 |
                                                     static_cast<uint32_t>(p[2]) << 24) >> 8;
          interleaved[i] = pcmToFloat(value, 24);
          break;
        }
        case Kind::kPcm32: interleaved[i] = pcmToFloat(static_cast<int32_t>(le32(p)), 32); break;
        case Kind::kFloat: {
          const uint32_t bits = le32(p);
          // The bit pattern is copied as it stands, so values beyond full scale pass through
          // unclamped.
          std::memcpy(&interleaved[i], &bits, 4);
          break;
        }
        case Kind::kDouble: {
          const uint64_t bits = le64(p);
          double value;
          std::memcpy(&value, &bits, 8);
          interleaved[i] = static_cast<float>(value);
          break;
        }
      }
    }
    remaining_ -= frames;
    return frames;
  }

  // Lets openWavReader() add a warning after the reader has been built.
  AudioFileInfo& mutableInfo() { return info_; }

 private:
  std::FILE* file_;
  Kind kind_;
  int32_t sampleBytes_;
  int64_t remaining_;
  // Kept between calls so that reads of equal size reuse its memory.
  std::vector<unsigned char> raw_;
};

// The INFO chunk names of the texts a WAV file carries.
struct InfoName {
  const char* id;
  const char* tag;
};
// Used in both directions: readWavLayout() goes from id to tag, infoChunk() from tag to id. An
// entry added here is therefore both read and written.
constexpr InfoName kInfoNames[] = {
    {"INAM", "title"},  {"ICOP", "copyright"}, {"ISFT", "software"}, {"IART", "artist"},
    {"ICMT", "comment"}, {"ICRD", "date"},     {"IPRD", "album"},    {"ITRK", "tracknumber"},
    {"IGNR", "genre"},
};

// What the header of a file written says besides its sizes.
struct WavShape {
  std::string encoding;
  double sampleRate = 0;
  int32_t channels = 0;
  uint32_t channelMask = 0;
  bool extensible = false;
  std::vector<AudioTag> tags;
  // The largest RIFF size still written as plain WAV. With 0 every file becomes RF64, as its RIFF
  // size is above 0.
  uint64_t plainLimit = kPlainWavLimit;
};

WavShape shapeOf(const AudioFormat& format, double sampleRate, int32_t channels,
                 const AudioWriteOptions& options, uint64_t plainLimit) {
  WavShape shape;
  shape.encoding = format.encoding;
  shape.sampleRate = sampleRate;
  shape.channels = channels;
  shape.channelMask = options.channelMask;
  // "wavex" asks for the extensible format, with the usual layout if none is known.
  if (format.container == "wavex" && shape.channelMask == 0) {
    // Speaker bits: 0x4 is front centre, 0x3 is front left and front right. For other channel
    // counts the mask stays 0, which assigns no speakers.
    shape.channelMask = channels == 1 ? 0x4 : channels == 2 ? 0x3 : 0;
  }
  // A known mask makes even a plain "wav" extensible, because the 16-byte format chunk has no
  // field for it.
  shape.extensible = format.container == "wavex" || shape.channelMask != 0;
  shape.tags = options.tags;
  shape.plainLimit = format.container == "rf64" ? 0 : plainLimit;
  return shape;
}

// Builds the whole LIST chunk, or nothing when no tag has an INFO name; tags without one are
// dropped. The result has an even length, so wavHeader() can put the data chunk straight behind
// it.
std::vector<unsigned char> infoChunk(const std::vector<AudioTag>& tags) {
  std::vector<unsigned char> body = {'I', 'N', 'F', 'O'};
  for (const AudioTag& tag : tags) {
    for (const InfoName& name : kInfoNames) {
      if (tag.name != name.tag) continue;
      // The size counts the closing zero but not the pad byte. "Ab" gives size 3 and takes 4 bytes
      // after its header; "Abc" gives size 4 and needs no padding.
      const uint32_t size = static_cast<uint32_t>(tag.value.size() + 1);
      unsigned char header[8];
      std::memcpy(header, name.id, 4);
      put32(header + 4, size);
      body.insert(body.end(), header, header + 8);
      body.insert(body.end(), tag.value.begin(), tag.value.end());
      body.push_back(0);
      if (size % 2 != 0) body.push_back(0);
    }
  }
  // Only the word INFO is there, so no tag matched and no empty chunk is written.
  if (body.size() == 4) return {};
  std::vector<unsigned char> chunk = {'L', 'I', 'S', 'T', 0, 0, 0, 0};
  put32(chunk.data() + 4, static_cast<uint32_t>(body.size()));
  chunk.insert(chunk.end(), body.begin(), body.end());
  return chunk;
}

// The header of a file written: RIFF (or RF64), the reserved ds64 chunk, the format chunk, the
// texts, and the data chunk's header. `dataBytes` and `frames` go into the sizes; a RIFF size
// past the shape's limit makes the file RF64.
std::vector<unsigned char> wavHeader(const WavShape& shape, uint64_t dataBytes, uint64_t frames) {
  const int32_t sampleBytes = bytesPerSample(shape.encoding);
  const bool isFloat = shape.encoding == "float" || shape.encoding == "double";
  // The extensible format adds a 2-byte length and 22 bytes of extension to the basic 16.
  const uint32_t fmtBytes = shape.extensible ? 40 : 16;
  const std::vector<unsigned char> info = infoChunk(shape.tags);
  // Fields not set below stay zero, among them the ds64 table length. Without texts the header
  // comes to 12 + 36 + 24 + 8 = 80 bytes, or 104 in the extensible format.
  std::vector<unsigned char> h(12 + 8 + kDs64Bytes + 8 + fmtBytes, 0);
  h.insert(h.end(), info.begin(), info.end());
  h.resize(h.size() + 8, 0);
  // The RIFF size leaves out its own 8-byte chunk header but counts the pad byte after odd data.
  // An 80-byte header with 3 bytes of audio gives 72 + 3 + 1 = 76.
  const uint64_t riffBytes = h.size() - 8 + dataBytes + (dataBytes & 1u);
  const bool rf64 = riffBytes > shape.plainLimit;
  // Taken only after the last insert and resize, which may move the buffer.
  unsigned char* p = h.data();
  std::memcpy(p, rf64 ? "RF64" : "RIFF", 4);
  put32(p + 4, rf64 ? kOpenLength : static_cast<uint32_t>(riffBytes));
  std::memcpy(p + 8, "WAVE", 4);
  p += 12;
  // Either name covers the same 36 bytes, so a file can become RF64 in finish() without its
  // samples moving. Readers skip a JUNK chunk.
  std::memcpy(p, rf64 ? "ds64" : "JUNK", 4);
  put32(p + 4, kDs64Bytes);
  if (rf64) {
    put64(p + 8, riffBytes);
    put64(p + 16, dataBytes);
    put64(p + 24, frames);
  }
  p += 8 + kDs64Bytes;
  const int32_t channels = shape.channels;
  std::memcpy(p, "fmt ", 4);
  put32(p + 4, fmtBytes);
  put16(p + 8, shape.extensible ? kTagExtensible : isFloat ? kTagFloat : kTagPcm);
  put16(p + 10, static_cast<uint16_t>(channels));
  put32(p + 12, static_cast<uint32_t>(shape.sampleRate));
  // Bytes per second, then bytes per frame: 48000 Hz stereo in 16 bits gives 192000 and 4.
  put32(p + 16, static_cast<uint32_t>(shape.sampleRate) * static_cast<uint32_t>(sampleBytes * channels));
  put16(p + 20, static_cast<uint16_t>(sampleBytes * channels));
  put16(p + 22, static_cast<uint16_t>(sampleBytes * 8));
  if (shape.extensible) {
    put16(p + 24, 22);
    put16(p + 26, static_cast<uint16_t>(sampleBytes * 8));
    put32(p + 28, shape.channelMask);
    // The real format tag forms the first two bytes of the sub-format GUID; the fixed tail
    // supplies the other 14.
    put16(p + 32, isFloat ? kTagFloat : kTagPcm);
    std::memcpy(p + 34, kSubFormatTail, sizeof kSubFormatTail);
  }
  // The texts were already put in place above, so they are only stepped over here.
  p += 8 + fmtBytes + info.size();
  std::memcpy(p, "data", 4);
  put32(p + 4, rf64 ? kOpenLength : static_cast<uint32_t>(dataBytes));
  return h;
}

class WavWriter final : public AudioWriter {
 public:
  // `expectedFrames` >= 0: a stream, whose header is already written with that length.
  WavWriter(std::FILE* file, bool ownsFile, std::string name, WavShape shape,
            int64_t expectedFrames)
      : file_(file), ownsFile_(ownsFile), name_(std::move(name)), shape_(std::move(shape)),
        encoding_(shape_.encoding), kind_(kindOf(encoding_)), channels_(shape_.channels),
        sampleBytes_(bytesPerSample(encoding_)), expectedFrames_(expectedFrames) {}
  // Closes the file only if finish() has not run, since that clears file_. A file dropped this way
  // keeps its placeholder header, which declares no audio.
  ~WavWriter() override {
    if (file_ != nullptr && ownsFile_) std::fclose(file_);
  }

  // Converts the block into raw_ and appends it with one fwrite. A failure is also remembered in
  // errno_, so finish() still reports it if the caller passes over the result here.
  bool write(const float* interleaved, int64_t frames) override {
    const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
    raw_.resize(samples * static_cast<size_t>(sampleBytes_));
    unsigned char* p = raw_.data();
    const int32_t bits = pcmBits(encoding_);
    // Both targets are x86, little-endian like the file: float samples go as they are.
    if (kind_ == Kind::kFloat && !raw_.empty()) std::memcpy(p, interleaved, raw_.size());
    for (size_t i = 0; i < samples && kind_ != Kind::kFloat; ++i, p += sampleBytes_) {
      if (kind_ == Kind::kFloat) {
        uint32_t word;
        std::memcpy(&word, &interleaved[i], 4);
        put32(p, word);
      } else if (kind_ == Kind::kDouble) {
        const double value = interleaved[i];
        uint64_t word;
        std::memcpy(&word, &value, 8);
        put64(p, word);
      } else {
        const int32_t value = quantisePcm(interleaved[i], bits);
        if (kind_ == Kind::kPcm8) {
          // The reverse of the reader's shift: -128 is stored as 0 and 127 as 255.
          p[0] = static_cast<unsigned char>(value + 128);
        } else {
          for (int32_t b = 0; b < bits / 8; ++b) {
            // Low byte first, taken from the unsigned value so that the shift is well defined for
            // negatives. In 24 bits, -2 is stored as FE FF FF.
            p[b] = static_cast<unsigned char>(static_cast<uint32_t>(value) >> (8 * b));
          }
        }
      }
    }
    framesWritten_ += frames;
    // An fwrite of size 0 returns 0, which the test below would take for a failure.
    if (raw_.empty()) return true;
    if (std::fwrite(raw_.data(), raw_.size(), 1, file_) != 1) {
      errno_ = errno;
      return false;
    }
    return true;
  }

  // Completes the output: pad byte, length check or final header, flush, close. The order matters,
  // as the pad byte must follow the last sample before the header is rewritten at offset 0. The
  // first failure decides the message. The file is given up on every path, so neither write() nor
  // finish() may be called afterwards.
  bool finish(std::string* error) override {
    const uint64_t dataBytes = static_cast<uint64_t>(framesWritten_) *
                               static_cast<uint64_t>(sampleBytes_) * static_cast<uint64_t>(channels_);
    bool ok = errno_ == 0;
    if (ok && dataBytes % 2 != 0) ok = std::fputc(0, file_) != EOF;  // chunks are padded to even sizes
    // A stream's header has already gone out and cannot be corrected, so a count that differs from
    // the announced one is an error even though every byte was written.
    if (ok && expectedFrames_ >= 0 && framesWritten_ != expectedFrames_) {
      *error = "'" + name_ + "': " + std::to_string(framesWritten_) + " frames written to a stream "
               "whose header announced " + std::to_string(expectedFrames_);
      closeFile();
      return false;
    }
    if (ok && expectedFrames_ < 0) {
      // Built from the same shape as the placeholder, so it has the same length and covers it
      // exactly. Only now is it known whether the audio is long enough for RF64.
      const std::vector<unsigned char> header =
          wavHeader(shape_, dataBytes, static_cast<uint64_t>(framesWritten_));
      ok = seekTo(file_, 0) && std::fwrite(header.data(), header.size(), 1, file_) == 1;
    }
    // Keeps the error saved by write(), if there was one, as later calls may have changed errno.
    if (!ok && errno_ == 0) errno_ = errno;
    // Buffered bytes may reach the disk only here, so a full disk can first show at this point.
    // For a stream, which is not closed here, this is the last chance to notice.
    if (std::fflush(file_) != 0 && ok) {
      ok = false;
      errno_ = errno;
    }
    if (!closeFile() && ok) {
      ok = false;
      errno_ = errno;
    }
    // EIO stands in when a step failed without leaving an error number.
    if (!ok) *error = "cannot write '" + name_ + "': " + errnoText(errno_ != 0 ? errno_ : EIO);
    return ok;
  }

 private:
  // The pointer is cleared even if fclose fails, because it may not be used again in either case.
  // A stream that is not owned is merely let go, which counts as success.
  bool closeFile() {
    const bool closed = !ownsFile_ || std::fclose(file_) == 0;
    file_ = nullptr;
    return closed;
  }

  std::FILE* file_;
  bool ownsFile_;
  std::string name_;
  WavShape shape_;
  std::string encoding_;
  Kind kind_;
  int32_t channels_;
  int32_t sampleBytes_;
  // -1 for a file, whose header finish() rewrites; otherwise the number of frames the stream's
  // header announced.
  int64_t expectedFrames_;
  int64_t framesWritten_ = 0;
  // 0 until a step fails; then the error number that finish() reports.
  int errno_ = 0;
  std::vector<unsigned char> raw_;
};

bool checkWritable(const AudioFormat& format, int32_t channels, std::string* error) {
  if ((format.container != "wav" && format.container != "wavex" && format.container != "rf64") ||
      !wavCanWrite(format.encoding)) {
    *error = "cannot write " + format.describe() + " (this code writes WAV PCM and float only)";
    return false;
  }
  // The channel count is stored in a 16-bit header field.
  if (channels <= 0 || channels > 0xFFFF) {
    *error = "cannot write " + std::to_string(channels) + " channels to a WAV file";
    return false;
  }
  return true;
}

}  // namespace

// Finds the size by seeking to the end, so a pipe, which cannot seek, gives -1.
int64_t fileSizeOf(std::FILE* file) {
#if defined(_WIN32)
  const bool ended = _fseeki64(file, 0, SEEK_END) == 0;
  const int64_t size = ended ? _ftelli64(file) : -1;
#else
  const bool ended = fseeko(file, 0, SEEK_END) == 0;
  const int64_t size = ended ? static_cast<int64_t>(ftello(file)) : -1;
#endif
  seekTo(file, 0);
  return size;
}

// Walks the chunks from byte 12 and stops at the data chunk, so texts behind the audio are not
// collected. True means that the structure holds, not that the audio can be read: the encoding may
// be empty and the channels or the sample rate 0, which the caller must check. On false the layout
// may be partly filled.
bool readWavLayout(std::FILE* file, int64_t fileSize, WavLayout* layout, std::string* why) {
  unsigned char riff[12];
  if (!seekTo(file, 0) || std::fread(riff, sizeof riff, 1, file) != 1 ||
      (std::memcmp(riff, "RIFF", 4) != 0 && std::memcmp(riff, "RF64", 4) != 0) ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    *why = "not a WAV file";
    return false;
  }
  layout->rf64 = std::memcmp(riff, "RF64", 4) == 0;
  uint64_t ds64Data = 0;
  bool haveDs64 = false, haveFormat = false;
  // Every step moves forward by at least a chunk header, and no chunk may end past the file:
  // the walk ends on any file, however its sizes are made.
  for (int64_t at = 12;;) {
    unsigned char header[8];
    if (at + 8 > fileSize || !seekTo(file, at) || std::fread(header, sizeof header, 1, file) != 1) {
      *why = "WAV file without audio data";
      return false;
    }
    const uint32_t size = le32(header + 4);
    const int64_t body = at + 8;
    if (std::memcmp(header, "data", 4) == 0) {
      if (!haveFormat) {
        *why = "WAV data before its format chunk";
        return false;
      }
      layout->dataOffset = body;
      // Only this marker sends the reader to ds64; an RF64 file with an ordinary 32-bit data size
      // is taken at that size.
      if (layout->rf64 && size == kOpenLength) {
        if (!haveDs64) {
          *why = "RF64 file without its ds64 chunk";
          return false;
        }
        // Capped so that a huge size cannot turn negative and be taken for the open length, -1.
        layout->declaredBytes = ds64Data > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX
                                                                            : static_cast<int64_t>(ds64Data);
      } else {
        // In a plain file the marker means that the length is unknown, and the audio then runs to
        // the end of the file.
        layout->declaredBytes = size == kOpenLength ? -1 : static_cast<int64_t>(size);
      }
      // A declared size beyond the file is kept beside what is really there: with 1000 bytes
      // declared and 600 present, declaredBytes is 1000 and availableBytes 600. openWavReader()
      // refuses such a file.
      const int64_t inFile = fileSize - body;
      layout->availableBytes = layout->declaredBytes < 0 || layout->declaredBytes > inFile
                                   ? inFile : layout->declaredBytes;
      return true;
    }
    // Chunks start at even distances, and the size leaves out the pad byte: a body at 44 with size
    // 5 puts the next chunk at 50. The sum is made in 64 bits, as a size may come close to 4 GiB.
    const int64_t next = body + static_cast<int64_t>(size) + (size & 1u);
    // The last chunk's pad byte may be missing; any more than that is a chunk cut short.
    if (body + static_cast<int64_t>(size) > fileSize) {
      *why = "chunk '" + chunkName(header) + "' at byte " + std::to_string(at) + " declares " +
             std::to_string(size) + " bytes, past the end of the file (" + std::to_string(fileSize) +
             " bytes)";
      return false;
    }
    if (std::memcmp(header, "fmt ", 4) == 0) {
      unsigned char fmt[40] = {};
      // Sixteen bytes are the least that include the bits field. Of a longer chunk at most 40 are
      // read, and the rest is passed over by the next seek.
      if (size < 16 || std::fread(fmt, size < sizeof fmt ? size : sizeof fmt, 1, file) != 1) {
        *why = "damaged WAV format chunk";
        return false;
      }
      layout->formatTag = le16(fmt);
      layout->channels = le16(fmt + 2);
      layout->sampleRate = le32(fmt + 4);
      // The byte rate and frame size at offsets 8 to 13 are not read; openWavReader() works out
      // the frame size from the encoding and the channels.
      layout->bits = le16(fmt + 14);
      // The extensible format names the real one in the first word of its sub-format.
      if (layout->formatTag == kTagExtensible && size >= 40) {
        layout->channelMask = le32(fmt + 20);
        layout->formatTag = le16(fmt + 24);
      }
      // An unsupported format does not end the walk, so the caller can name its tag and bits in
      // the error.
      layout->encoding = encodingFor(layout->formatTag, layout->bits);
      haveFormat = true;
    } else if (std::memcmp(header, "LIST", 4) == 0 && size >= 4 && size <= (1u << 20)) {
      // The upper bound on size limits this allocation to 1 MiB; a larger LIST is skipped without
      // an error. The lower bound makes the comparison with INFO valid.
      std::vector<unsigned char> list(size);
      if (std::fread(list.data(), size, 1, file) != 1) {
        *why = "damaged WAV LIST chunk";
        return false;
      }
      if (std::memcmp(list.data(), "INFO", 4) == 0) {
        for (size_t item = 4; item + 8 <= list.size();) {
          const uint32_t length = le32(&list[item + 4]);
          // The loop condition guarantees the 8 bytes subtracted here, so the difference cannot
          // wrap. A text that overruns the list ends the search, but the texts found before it are
          // kept.
          if (length > list.size() - item - 8) break;
          const char* text = reinterpret_cast<const char*>(&list[item + 8]);
          for (const InfoName& name : kInfoNames) {
            if (std::memcmp(&list[item], name.id, 4) == 0) {
              // The text ends at its first zero or at its declared length, so one without a
              // closing zero is read correctly too.
              layout->tags.push_back({name.tag, std::string(text, strnlen(text, length))});
            }
          }
          item += 8 + length + (length & 1u);
        }
      }
    } else if (std::memcmp(header, "ds64", 4) == 0 && layout->rf64) {
      // The first 8 bytes hold the RIFF size, which is not used, and the next 8 the data size.
      unsigned char ds64[16];
      if (size < 16 || std::fread(ds64, sizeof ds64, 1, file) != 1) {
        *why = "damaged RF64 ds64 chunk";
        return false;
      }
      ds64Data = le64(ds64 + 8);
      haveDs64 = true;
    }
    // The next step seeks here, however much of this chunk was read.
    at = next;
  }
}

std::unique_ptr<AudioReader> openWavReader(const std::string& path, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot open '" + path + "': " + errnoText(errno);
    return nullptr;
  }
  return openWavReader(file, path, error);
}

std::unique_ptr<AudioReader> openWavReader(std::FILE* file, const std::string& path, std::string* error) {
  // For use only until the reader exists: from then on the reader closes the file, and closing it
  // here as well would do so twice.
  auto fail = [&](const std::string& why) -> std::unique_ptr<AudioReader> {
    std::fclose(file);
    *error = "'" + path + "': " + why;
    return nullptr;
  };
  const int64_t fileSize = fileSizeOf(file);
  if (fileSize < 0) return fail("cannot find the file's size: " + errnoText(errno));
  WavLayout layout;
  std::string why;
  if (!readWavLayout(file, fileSize, &layout, &why)) {
    // Recognised by its exact text, so a change of the wording in readWavLayout() must be made
    // here too.
    return fail(why == "not a WAV file" ? why + " (this build reads WAV only)" : why);
  }
  if (layout.encoding.empty()) {
    char what[80];
    std::snprintf(what, sizeof what, "unsupported WAV encoding (format 0x%04X, %u bits)",
                  static_cast<unsigned>(layout.formatTag), static_cast<unsigned>(layout.bits));
    return fail(what);
  }
  // Zero channels would make frameBytes 0 and the divisions below invalid.
  if (layout.channels == 0 || layout.sampleRate == 0) {
    return fail("WAV file with no channels or no sample rate");
  }
  const int64_t frameBytes = static_cast<int64_t>(bytesPerSample(layout.encoding)) * layout.channels;
  // Rounds down to whole frames: 1001 bytes of 16-bit stereo, 4 bytes a frame, give 250 frames,
  // and the byte left over leads to the warning below.
  const int64_t frames = layout.availableBytes / frameBytes;
  // An open length is -1 and so never counts as cut short.
  if (layout.declaredBytes > layout.availableBytes) {
    return fail("the file is cut short: its header declares " +
                std::to_string(layout.declaredBytes / frameBytes) + " frames, it holds " +
                std::to_string(frames));
  }
  if (!seekTo(file, layout.dataOffset)) return fail("cannot seek: " + errnoText(errno));
  auto reader = std::make_unique<WavReader>(file, layout, frames);
  if (layout.availableBytes % frameBytes != 0) {
    reader->mutableInfo().warnings.push_back(
        "'" + path + "': the audio ends in a partial frame of " +
        std::to_string(layout.availableBytes % frameBytes) + " bytes, which is left out");
  }
  return reader;
}

bool wavCanWrite(const std::string& encoding) { return bytesPerSample(encoding) > 0; }

std::unique_ptr<AudioWriter> openWavWriter(const std::string& path, const AudioFormat& format,
                                           double sampleRate, int32_t channels,
                                           std::string* error, const AudioWriteOptions& options,
                                           uint64_t plainLimit) {
  // Checked before fopen, because mode "wb" empties an existing file, and a refused format should
  // not cost the user that file.
  if (!checkWritable(format, channels, error)) return nullptr;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot create '" + path + "': " + errnoText(errno);
    return nullptr;
  }
  // A placeholder of the final header's size; finish() writes the real one.
  const WavShape shape = shapeOf(format, sampleRate, channels, options, plainLimit);
  const std::vector<unsigned char> header = wavHeader(shape, 0, 0);
  if (std::fwrite(header.data(), header.size(), 1, file) != 1) {
    *error = "cannot write '" + path + "': " + errnoText(errno);
    std::fclose(file);
    return nullptr;
  }
  // The writer owns the file, and -1 tells finish() to go back and write the real header.
  return std::make_unique<WavWriter>(file, true, path, shape, -1);
}

std::unique_ptr<AudioWriter> openWavStreamWriter(std::FILE* stream, const std::string& name,
                                                 const AudioFormat& format, double sampleRate,
                                                 int32_t channels, std::string* error,
                                                 const AudioWriteOptions& options,
                                                 uint64_t plainLimit) {
  if (!checkWritable(format, channels, error)) return nullptr;
  // The sizes stand in front of the samples, and a stream offers no way back to fill them in.
  if (options.expectedFrames < 0) {
    *error = "cannot stream WAV to '" + name + "' without knowing its length in advance";
    return nullptr;
  }
  const uint64_t frames = static_cast<uint64_t>(options.expectedFrames);
  // For example, 48000 frames of 24-bit stereo make 48000 * 3 * 2 = 288000 bytes. The choice
  // between RIFF and RF64 also follows from this number, before any sample is seen.
  const uint64_t dataBytes = frames * static_cast<uint64_t>(bytesPerSample(format.encoding)) *
                             static_cast<uint64_t>(channels);
  const WavShape shape = shapeOf(format, sampleRate, channels, options, plainLimit);
  const std::vector<unsigned char> header = wavHeader(shape, dataBytes, frames);
  if (std::fwrite(header.data(), header.size(), 1, stream) != 1) {
    *error = "cannot write '" + name + "': " + errnoText(errno);
    return nullptr;
  }
  // The stream remains the caller's to close; finish() only flushes it.
  return std::make_unique<WavWriter>(stream, false, name, shape, options.expectedFrames);
}

std::unique_ptr<AudioWriter> openAudioStreamWriter(std::FILE* stream, const std::string& name,
                                                   const AudioFormat& format, double sampleRate,
                                                   int32_t channels, std::string* error,
                                                   const AudioWriteOptions& options) {
  // Tested ahead of checkWritable() so that the message can explain the limit of streams and name
  // the option that helps.
  if (format.container != "wav" && format.container != "wavex" && format.container != "rf64") {
    *error = "'" + name + "' is a stream, which takes WAV only (a " + format.container +
             " file needs to seek back); use --format wav";
    return nullptr;
  }
  return openWavStreamWriter(stream, name, format, sampleRate, channels, error, options);
}

}  // namespace qvhost
