// A host-owned record pre-filled with a distinct pattern in every word, so that a word which the
// module writes shows, and a word which it must leave alone shows when it was touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qvtest {

template <size_t Words>
class PatternedRecord {
 public:
  PatternedRecord() {
    for (size_t i = 0; i < Words; ++i) words_[i] = patternAt(i);
  }

  // Each word's own pattern: a shifted or misplaced write lands on a word that does not expect it.
  static constexpr uint32_t patternAt(size_t word) {
    return 0xA5C30000u + static_cast<uint32_t>(word);
  }

  template <typename Record>
  Record* as() {
    static_assert(sizeof(Record) <= Words * sizeof(uint32_t), "record larger than the pattern");
    return reinterpret_cast<Record*>(words_);
  }
  void* data() { return words_; }

  uint32_t word(size_t i) const { return words_[i]; }
  bool untouched(size_t i) const { return words_[i] == patternAt(i); }
  // A word holding the address of the given text (a pointer is one 32-bit word here).
  bool holds(size_t i, const void* address) const {
    return words_[i] == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
  }
  const char* text(size_t i) const {
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(words_[i]));
  }
  static constexpr size_t size() { return Words; }

 private:
  alignas(8) uint32_t words_[Words];
};

}  // namespace qvtest
