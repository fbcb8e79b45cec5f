// The bytes of a module file, read as little-endian words: every read past the end answers 0,
// so that a damaged or cut file reads as empty tables instead of out of bounds.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qvhost {

class ImageBytes {
 public:
  explicit ImageBytes(std::vector<char> data) : data_(std::move(data)) {}
  uint64_t size() const { return data_.size(); }
  bool has(uint64_t offset, uint64_t size) const { return offset <= data_.size() && size <= data_.size() - offset; }
  uint32_t u32(uint64_t offset) const { return has(offset, 4) ? read<uint32_t>(offset) : 0; }
  uint16_t u16(uint64_t offset) const { return has(offset, 2) ? read<uint16_t>(offset) : 0; }
  uint8_t u8(uint64_t offset) const { return has(offset, 1) ? static_cast<uint8_t>(data_[offset]) : 0; }
  // Zero-terminated text, at most 512 bytes of it.
  std::string text(uint64_t offset) const {
    std::string out;
    while (offset < data_.size() && data_[offset] != '\0' && out.size() < 512) out += data_[offset++];
    return out;
  }
  const std::vector<char>& data() const { return data_; }

 private:
  template <typename T>
  T read(uint64_t offset) const {
    T value;
    std::memcpy(&value, data_.data() + offset, sizeof value);
    return value;
  }
  std::vector<char> data_;
};

constexpr uint64_t kNoOffset = ~uint64_t{0};

struct ModuleImage;
void readPeImage(const ImageBytes& bytes, ModuleImage* image);
void readElfImage(const ImageBytes& bytes, ModuleImage* image);

}  // namespace qvhost
