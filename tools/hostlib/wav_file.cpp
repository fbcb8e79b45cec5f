#include "tools/hostlib/wav_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qvhost {

namespace {

constexpr uint16_t kTagPcm = 0x0001;
constexpr uint16_t kTagFloat = 0x0003;
constexpr uint16_t kTagExtensible = 0xFFFE;

uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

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

class WavReader final : public AudioReader {
 public:
  WavReader(std::FILE* file, int32_t sampleBytes, int64_t dataFrames)
      : file_(file), sampleBytes_(sampleBytes), remaining_(dataFrames) {}
  ~WavReader() override { std::fclose(file_); }

  int64_t read(float* interleaved, int64_t frames) override {
    if (frames > remaining_) frames = remaining_;
    if (frames <= 0) return 0;
    const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(info_.channels);
    raw_.resize(samples * static_cast<size_t>(sampleBytes_));
    if (std::fread(raw_.data(), raw_.size(), 1, file_) != 1) return -1;
    const std::string& encoding = info_.format.encoding;
    const unsigned char* p = raw_.data();
    for (size_t i = 0; i < samples; ++i, p += sampleBytes_) {
      if (encoding == "pcm8") {
        interleaved[i] = pcmToFloat(static_cast<int32_t>(p[0]) - 128, 8);
      } else if (encoding == "pcm16") {
        interleaved[i] = pcmToFloat(static_cast<int16_t>(le16(p)), 16);
      } else if (encoding == "pcm24") {
        const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 |
                                                   static_cast<uint32_t>(p[1]) << 16 |
                                                   static_cast<uint32_t>(p[2]) << 24) >> 8;
        interleaved[i] = pcmToFloat(value, 24);
      } else if (encoding == "pcm32") {
        interleaved[i] = pcmToFloat(static_cast<int32_t>(le32(p)), 32);
      } else if (encoding == "float") {
        const uint32_t bits = le32(p);
        std::memcpy(&interleaved[i], &bits, 4);
      } else {
        const uint64_t bits = static_cast<uint64_t>(le32(p)) | static_cast<uint64_t>(le32(p + 4)) << 32;
        double value;
        std::memcpy(&value, &bits, 8);
        interleaved[i] = static_cast<float>(value);
      }
    }
    remaining_ -= frames;
    return frames;
  }

  AudioFileInfo& mutableInfo() { return info_; }

 private:
  std::FILE* file_;
  int32_t sampleBytes_;
  int64_t remaining_;
  std::vector<unsigned char> raw_;
};

class WavWriter final : public AudioWriter {
 public:
  WavWriter(std::FILE* file, std::string path, std::string encoding, int32_t channels)
      : file_(file), path_(std::move(path)), encoding_(std::move(encoding)), channels_(channels),
        sampleBytes_(bytesPerSample(encoding_)) {}
  ~WavWriter() override {
    if (file_ != nullptr) std::fclose(file_);
  }

  bool write(const float* interleaved, int64_t frames) override {
    const size_t samples = static_cast<size_t>(frames) * static_cast<size_t>(channels_);
    raw_.resize(samples * static_cast<size_t>(sampleBytes_));
    unsigned char* p = raw_.data();
    const int32_t bits = pcmBits(encoding_);
    for (size_t i = 0; i < samples; ++i, p += sampleBytes_) {
      if (encoding_ == "float") {
        uint32_t word;
        std::memcpy(&word, &interleaved[i], 4);
        put32(p, word);
      } else if (encoding_ == "double") {
        const double value = interleaved[i];
        uint64_t word;
        std::memcpy(&word, &value, 8);
        put32(p, static_cast<uint32_t>(word));
        put32(p + 4, static_cast<uint32_t>(word >> 32));
      } else {
        const int32_t value = quantisePcm(interleaved[i], bits);
        if (bits == 8) {
          p[0] = static_cast<unsigned char>(value + 128);
        } else {
          for (int32_t b = 0; b < bits / 8; ++b) {
            p[b] = static_cast<unsigned char>(static_cast<uint32_t>(value) >> (8 * b));
          }
        }
      }
    }
    dataBytes_ += raw_.size();
    return std::fwrite(raw_.data(), raw_.size(), 1, file_) == 1 || raw_.empty();
  }

  bool finish(std::string* error) override {
    bool ok = true;
    if (dataBytes_ % 2 != 0) ok = std::fputc(0, file_) != EOF;  // chunks are padded to even sizes
    unsigned char size[4];
    put32(size, static_cast<uint32_t>(36 + dataBytes_ + dataBytes_ % 2));
    ok = ok && std::fseek(file_, 4, SEEK_SET) == 0 && std::fwrite(size, 4, 1, file_) == 1;
    put32(size, static_cast<uint32_t>(dataBytes_));
    ok = ok && std::fseek(file_, 40, SEEK_SET) == 0 && std::fwrite(size, 4, 1, file_) == 1;
    ok = (std::fclose(file_) == 0) && ok;
    file_ = nullptr;
    if (!ok) *error = "cannot write '" + path_ + "'";
    return ok;
  }

 private:
  std::FILE* file_;
  std::string path_;
  std::string encoding_;
  int32_t channels_;
  int32_t sampleBytes_;
  uint64_t dataBytes_ = 0;
  std::vector<unsigned char> raw_;
};

}  // namespace

bool wavCanWrite(const std::string& encoding) { return bytesPerSample(encoding) > 0; }

std::unique_ptr<AudioReader> openWavReader(const std::string& path, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    *error = "cannot open '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  auto fail = [&](const std::string& why) -> std::unique_ptr<AudioReader> {
    std::fclose(file);
    *error = "'" + path + "': " + why;
    return nullptr;
  };
  unsigned char riff[12];
  if (std::fread(riff, sizeof riff, 1, file) != 1 || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0) {
    return fail("not a WAV file (this build reads WAV only)");
  }
  std::fseek(file, 0, SEEK_END);
  const long fileSize = std::ftell(file);
  std::fseek(file, 12, SEEK_SET);

  uint16_t tag = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  bool haveFormat = false;
  for (;;) {
    unsigned char header[8];
    if (std::fread(header, sizeof header, 1, file) != 1) return fail("WAV file without audio data");
    const uint32_t size = le32(header + 4);
    const long start = std::ftell(file);
    if (std::memcmp(header, "fmt ", 4) == 0) {
      unsigned char fmt[40] = {};
      if (size < 16 || std::fread(fmt, size < sizeof fmt ? size : sizeof fmt, 1, file) != 1) {
        return fail("damaged WAV format chunk");
      }
      tag = le16(fmt);
      channels = le16(fmt + 2);
      rate = le32(fmt + 4);
      bits = le16(fmt + 14);
      // The extensible format names the real one in the first word of its sub-format.
      if (tag == kTagExtensible && size >= 40) tag = le16(fmt + 24);
      haveFormat = true;
    } else if (std::memcmp(header, "data", 4) == 0) {
      if (!haveFormat) return fail("WAV data before its format chunk");
      const std::string encoding = encodingFor(tag, bits);
      if (encoding.empty()) {
        char what[80];
        std::snprintf(what, sizeof what, "unsupported WAV encoding (format 0x%04X, %u bits)",
                      static_cast<unsigned>(tag), static_cast<unsigned>(bits));
        return fail(what);
      }
      if (channels == 0 || rate == 0) return fail("WAV file with no channels or no sample rate");
      const int64_t available = fileSize - start;
      const int64_t bytes = size > available ? available : size;  // a header left unfinished
      const int64_t frameBytes = static_cast<int64_t>(bytesPerSample(encoding)) * channels;
      auto reader = std::make_unique<WavReader>(file, bytesPerSample(encoding), bytes / frameBytes);
      AudioFileInfo& info = reader->mutableInfo();
      info.sampleRate = rate;
      info.channels = channels;
      info.frames = bytes / frameBytes;
      info.format = AudioFormat{"wav", encoding};
      return reader;
    }
    if (std::fseek(file, start + static_cast<long>(size + (size & 1u)), SEEK_SET) != 0) {
      return fail("damaged WAV file");
    }
  }
}

std::unique_ptr<AudioWriter> openWavWriter(const std::string& path, const AudioFormat& format,
                                           double sampleRate, int32_t channels,
                                           std::string* error) {
  if (format.container != "wav" || !wavCanWrite(format.encoding)) {
    *error = "cannot write " + format.describe() + " (this build writes WAV PCM and float only)";
    return nullptr;
  }
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = "cannot create '" + path + "': " + std::strerror(errno);
    return nullptr;
  }
  const int32_t sampleBytes = bytesPerSample(format.encoding);
  const bool isFloat = format.encoding == "float" || format.encoding == "double";
  unsigned char header[44] = {};
  std::memcpy(header, "RIFF", 4);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  put32(header + 16, 16);
  put16(header + 20, isFloat ? kTagFloat : kTagPcm);
  put16(header + 22, static_cast<uint16_t>(channels));
  put32(header + 24, static_cast<uint32_t>(sampleRate));
  put32(header + 28, static_cast<uint32_t>(sampleRate) * static_cast<uint32_t>(sampleBytes * channels));
  put16(header + 32, static_cast<uint16_t>(sampleBytes * channels));
  put16(header + 34, static_cast<uint16_t>(sampleBytes * 8));
  std::memcpy(header + 36, "data", 4);
  if (std::fwrite(header, sizeof header, 1, file) != 1) {
    std::fclose(file);
    *error = "cannot write '" + path + "'";
    return nullptr;
  }
  return std::make_unique<WavWriter>(file, path, format.encoding, channels);
}

}  // namespace qvhost
