#include "tools/hostlib/audio_files/wav_file.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "tools/hostlib/audio_files/wav_bytes.h"
#include "tools/hostlib/audio_files/wav_metadata.h"
#include "tools/hostlib/system/system_error.h"

namespace qvhost {

using namespace wav;

namespace {

// A chunk reserved at the front of every file written, big enough to become RF64's ds64
// (RIFF size, data size, frame count: 64 bits each; table length: 32 bits).
constexpr uint32_t kDs64Bytes = 28;

// An encoding as the sample loops test it: once per file, not once per sample.
enum class Kind { kPcm8, kPcm16, kPcm24, kPcm32, kFloat, kDouble };

Kind kindOf(const std::string& encoding) {
  if (encoding == "float") return Kind::kFloat;
  if (encoding == "double") return Kind::kDouble;
  const int32_t bits = pcmBits(encoding);
  return bits == 8 ? Kind::kPcm8 : bits == 16 ? Kind::kPcm16 : bits == 24 ? Kind::kPcm24 : Kind::kPcm32;
}

// What the header of a file written says besides its sizes.
struct WavShape {
  std::string encoding;
  double sampleRate = 0;
  int32_t channels = 0;
  uint32_t channelMask = 0;
  bool extensible = false;
  std::vector<unsigned char> metadata;  // the chunks of the input's metadata, as they are written
  std::vector<unsigned char> trailing;  // those of metadata that came late, after the audio
  uint64_t plainLimit = kPlainWavLimit;
};

WavShape shapeOf(const AudioFormat& format, double sampleRate, int32_t channels,
                 const AudioWriteOptions& options, uint64_t plainLimit, std::vector<std::string>* leftOut) {
  WavShape shape;
  shape.encoding = format.encoding;
  shape.sampleRate = sampleRate;
  shape.channels = channels;
  shape.channelMask = options.metadata.channelMask;
  // "wavex" asks for the extensible format, with the usual layout if none is known. Otherwise
  // the plain format, which every reader takes without a word, unless the layout says more
  // than the usual one for the channel count.
  const uint32_t usualMask = usualChannelMask(channels);
  if (format.container == "wavex" && shape.channelMask == 0) shape.channelMask = usualMask;
  shape.extensible = format.container == "wavex" || (shape.channelMask != 0 && shape.channelMask != usualMask);
  if (!shape.extensible) shape.channelMask = 0;
  shape.metadata = metadataChunks(options.metadata, leftOut);
  shape.plainLimit = format.container == "rf64" ? 0 : plainLimit;
  return shape;
}

// The header of a file written: RIFF (or RF64), the reserved ds64 chunk, the format chunk (with
// its extension and a fact chunk for float, which is not PCM), the metadata, and the data chunk's
// header. `dataBytes` and `frames` go into the sizes; a RIFF size past the shape's limit makes
// the file RF64. `openLength`: a stream whose length is not known, with the sizes stream
// writers put there (0xFFFFFFFF), which readers take to mean "to the end".
std::vector<unsigned char> wavHeader(const WavShape& shape, uint64_t dataBytes, uint64_t frames,
                                     bool openLength = false) {
  const int32_t sampleBytes = bytesPerSample(shape.encoding);
  const bool isFloat = shape.encoding == "float" || shape.encoding == "double";
  const uint32_t fmtBytes = shape.extensible ? 40 : isFloat ? 18 : 16;
  const uint32_t factBytes = isFloat ? 12 : 0;
  const std::vector<unsigned char>& info = shape.metadata;
  std::vector<unsigned char> h(12 + 8 + kDs64Bytes + 8 + fmtBytes + factBytes, 0);
  h.insert(h.end(), info.begin(), info.end());
  h.resize(h.size() + 8, 0);
  const uint64_t riffBytes = h.size() - 8 + dataBytes + (dataBytes & 1u) + shape.trailing.size();
  const bool rf64 = !openLength && riffBytes > shape.plainLimit;
  const bool sizesElsewhere = rf64 || openLength;
  unsigned char* p = h.data();
  std::memcpy(p, rf64 ? "RF64" : "RIFF", 4);
  put32(p + 4, sizesElsewhere ? kOpenLength : static_cast<uint32_t>(riffBytes));
  std::memcpy(p + 8, "WAVE", 4);
  p += 12;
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
  put32(p + 16, static_cast<uint32_t>(shape.sampleRate) * static_cast<uint32_t>(sampleBytes * channels));
  put16(p + 20, static_cast<uint16_t>(sampleBytes * channels));
  put16(p + 22, static_cast<uint16_t>(sampleBytes * 8));
  if (shape.extensible) {
    put16(p + 24, 22);
    put16(p + 26, static_cast<uint16_t>(sampleBytes * 8));
    put32(p + 28, shape.channelMask);
    put16(p + 32, isFloat ? kTagFloat : kTagPcm);
    std::memcpy(p + 34, kSubFormatTail, sizeof kSubFormatTail);
  }  // a plain float format chunk ends in an extension size of 0
  p += 8 + fmtBytes;
  if (isFloat) {
    std::memcpy(p, "fact", 4);
    put32(p + 4, 4);
    put32(p + 8, sizesElsewhere || frames > kOpenLength ? kOpenLength : static_cast<uint32_t>(frames));
    p += factBytes;
  }
  p += info.size();
  std::memcpy(p, "data", 4);
  put32(p + 4, sizesElsewhere ? kOpenLength : static_cast<uint32_t>(dataBytes));
  return h;
}

class WavWriter final : public AudioWriter {
 public:
  // A file gets its header again when it is complete. A stream's header is written already:
  // with `expectedFrames`, which the writer then holds to, or with its length left open (-1).
  enum class Target { kFile, kStream };
  WavWriter(std::FILE* file, Target target, std::string name, WavShape shape,
            const AudioFormat& format, int64_t expectedFrames, std::vector<std::string> leftOut)
      : file_(file), ownsFile_(target == Target::kFile), name_(std::move(name)), shape_(std::move(shape)),
        encoding_(shape_.encoding), kind_(kindOf(encoding_)), channels_(shape_.channels),
        sampleBytes_(bytesPerSample(encoding_)), expectedFrames_(expectedFrames) {
    written_ = format;
    leftOut_ = std::move(leftOut);
  }
  ~WavWriter() override {
    if (file_ != nullptr && ownsFile_) std::fclose(file_);
  }

  std::vector<std::string> addTrailingMetadata(const AudioMetadata& metadata) override {
    if (!ownsFile_) return AudioWriter::addTrailingMetadata(metadata);
    std::vector<std::string> leftOut;
    shape_.trailing = metadataChunks(metadata, &leftOut);
    return leftOut;
  }

  bool write(const float* interleaved, int64_t frames) override {
    const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
    const size_t bytes = samples * static_cast<size_t>(sampleBytes_);
    // Both targets are x86, little-endian like the file: float samples are written as they are,
    // with no staging copy; the other encodings are converted into the staging buffer.
    const void* data = interleaved;
    if (kind_ != Kind::kFloat) {
      raw_.resize(bytes);
      data = raw_.data();
    }
    unsigned char* p = raw_.data();
    const int32_t bits = pcmBits(encoding_);
    for (size_t i = 0; i < samples && kind_ != Kind::kFloat; ++i, p += sampleBytes_) {
      if (kind_ == Kind::kDouble) {
        const double value = interleaved[i];
        uint64_t word;
        std::memcpy(&word, &value, 8);
        put64(p, word);
      } else {
        const int32_t value = quantisePcm(interleaved[i], bits);
        if (kind_ == Kind::kPcm8) {
          p[0] = static_cast<unsigned char>(value + 128);
        } else {
          for (int32_t b = 0; b < bits / 8; ++b) {
            p[b] = static_cast<unsigned char>(static_cast<uint32_t>(value) >> (8 * b));
          }
        }
      }
    }
    framesWritten_ += frames;
    if (bytes == 0) return true;
    if (std::fwrite(data, bytes, 1, file_) != 1) {
      errno_ = errno;
      return false;
    }
    return true;
  }

  bool finish(std::string* error) override {
    const uint64_t dataBytes = static_cast<uint64_t>(framesWritten_) *
                               static_cast<uint64_t>(sampleBytes_) * static_cast<uint64_t>(channels_);
    bool ok = errno_ == 0;
    if (ok && dataBytes % 2 != 0) ok = std::fputc(0, file_) != EOF;  // chunks are padded to even sizes
    if (ok && !shape_.trailing.empty()) ok = std::fwrite(shape_.trailing.data(), shape_.trailing.size(), 1, file_) == 1;
    if (ok && !ownsFile_ && expectedFrames_ >= 0 && framesWritten_ != expectedFrames_) {
      *error = "'" + name_ + "': " + std::to_string(framesWritten_) + " frames written to a stream "
               "whose header announced " + std::to_string(expectedFrames_);
      closeFile();
      return false;
    }
    if (ok && ownsFile_) {
      const std::vector<unsigned char> header =
          wavHeader(shape_, dataBytes, static_cast<uint64_t>(framesWritten_));
      if (std::memcmp(header.data(), "RF64", 4) == 0) written_.container = "rf64";
      ok = seekTo(file_, 0) && std::fwrite(header.data(), header.size(), 1, file_) == 1;
    }
    if (!ok && errno_ == 0) errno_ = errno;
    if (std::fflush(file_) != 0 && ok) {
      ok = false;
      errno_ = errno;
    }
    if (!closeFile() && ok) {
      ok = false;
      errno_ = errno;
    }
    if (!ok) *error = "cannot write '" + name_ + "': " + errnoText(errno_ != 0 ? errno_ : EIO);
    return ok;
  }

 private:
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
  int64_t expectedFrames_;
  int64_t framesWritten_ = 0;
  int errno_ = 0;
  std::vector<unsigned char> raw_;
};

bool checkWritable(const std::string& name, const AudioFormat& format, int32_t channels, std::string* error) {
  if (!isWavContainer(format.container) || !wavCanWrite(format.encoding)) {
    *error = "cannot write '" + name + "' as " + format.describe() + " (this code writes WAV PCM and float only)";
    return false;
  }
  if (channels <= 0 || channels > 0xFFFF) {
    *error = "cannot write '" + name + "': " + std::to_string(channels) + " channels do not fit a WAV file";
    return false;
  }
  return true;
}

}  // namespace

bool wavCanWrite(const std::string& encoding) { return bytesPerSample(encoding) > 0; }

std::unique_ptr<AudioWriter> openWavWriter(const std::string& path, const AudioFormat& format,
                                           double sampleRate, int32_t channels,
                                           std::string* error, const AudioWriteOptions& options,
                                           uint64_t plainLimit) {
  const std::string& name = options.name.empty() ? path : options.name;
  if (!checkWritable(name, format, channels, error)) return nullptr;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot create '" + name + "': " + errnoText(errno);
    return nullptr;
  }
  // A placeholder of the final header's size; finish() writes the real one.
  std::vector<std::string> leftOut;
  const WavShape shape = shapeOf(format, sampleRate, channels, options, plainLimit, &leftOut);
  const std::vector<unsigned char> header = wavHeader(shape, 0, 0);
  if (std::fwrite(header.data(), header.size(), 1, file) != 1) {
    *error = "cannot write '" + name + "': " + errnoText(errno);
    std::fclose(file);
    return nullptr;
  }
  return std::make_unique<WavWriter>(file, WavWriter::Target::kFile, name, shape, format, -1,
                                     std::move(leftOut));
}

std::unique_ptr<AudioWriter> openWavStreamWriter(std::FILE* stream, const std::string& name,
                                                 const AudioFormat& format, double sampleRate,
                                                 int32_t channels, std::string* error,
                                                 const AudioWriteOptions& options,
                                                 uint64_t plainLimit) {
  if (!checkWritable(name, format, channels, error)) return nullptr;
  const bool open = options.expectedFrames < 0;
  const uint64_t frames = open ? 0 : static_cast<uint64_t>(options.expectedFrames);
  const uint64_t dataBytes = frames * static_cast<uint64_t>(bytesPerSample(format.encoding)) *
                             static_cast<uint64_t>(channels);
  std::vector<std::string> leftOut;
  const WavShape shape = shapeOf(format, sampleRate, channels, options, plainLimit, &leftOut);
  const std::vector<unsigned char> header = wavHeader(shape, dataBytes, frames, open);
  if (std::fwrite(header.data(), header.size(), 1, stream) != 1) {
    *error = "cannot write '" + name + "': " + errnoText(errno);
    return nullptr;
  }
  AudioFormat written = format;
  if (std::memcmp(header.data(), "RF64", 4) == 0) written.container = "rf64";
  return std::make_unique<WavWriter>(stream, WavWriter::Target::kStream, name, shape, written,
                                     options.expectedFrames, std::move(leftOut));
}

std::unique_ptr<AudioWriter> openAudioStreamWriter(std::FILE* stream, const std::string& name,
                                                   const AudioFormat& format, double sampleRate,
                                                   int32_t channels, std::string* error,
                                                   const AudioWriteOptions& options) {
  if (isWavContainer(format.container)) {
    return openWavStreamWriter(stream, name, format, sampleRate, channels, error, options);
  }
  return openOtherStreamWriter(stream, name, format, sampleRate, channels, error, options);
}

}  // namespace qvhost
