// An ELF32 shared object as the dynamic loader sees it: through its program headers and its
// dynamic section, never its section headers, which the loader does not read (a library whose
// section headers are stripped or damaged still loads). The exports are the defined functions
// of the dynamic symbol table, the imports its undefined symbols, each with the library that
// its version names.
#include "tools/qvhost/module_image.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "tools/qvhost/module_image_bytes.h"

namespace qvhost {

namespace {

constexpr uint32_t kProgramLoad = 1;     // PT_LOAD
constexpr uint32_t kProgramDynamic = 2;  // PT_DYNAMIC
constexpr int32_t kDynamicNeeded = 1;    // DT_NEEDED
constexpr int32_t kDynamicHash = 4;      // DT_HASH
constexpr int32_t kDynamicStrings = 5;   // DT_STRTAB
constexpr int32_t kDynamicSymbols = 6;   // DT_SYMTAB
constexpr int32_t kDynamicGnuHash = 0x6FFFFEF5;
constexpr int32_t kDynamicVersions = 0x6FFFFFF0;       // DT_VERSYM
constexpr int32_t kDynamicVersionsNeeded = 0x6FFFFFFE;  // DT_VERNEED
constexpr int32_t kDynamicVersionsNeededCount = 0x6FFFFFFF;
constexpr int32_t kDynamicFlags1 = 0x6FFFFFFB;  // DT_FLAGS_1
constexpr uint32_t kFlag1Pie = 0x08000000;      // DF_1_PIE: a program, though of the shared-object type
constexpr uint32_t kSymbolSize = 16;
// Bounds for damaged tables: no module has more.
constexpr uint32_t kMostSymbols = 1u << 16;
constexpr uint32_t kMostEntries = 4096;

class ElfView {
 public:
  explicit ElfView(const ImageBytes& bytes) : bytes_(bytes) {}

  // The file offset of a virtual address, through the loaded segments, or kNoOffset.
  uint64_t offsetOf(uint32_t address) const {
    for (uint32_t p = 0; p < programCount(); ++p) {
      const uint64_t header = program(p);
      if (bytes_.u32(header) != kProgramLoad) continue;
      const uint32_t start = bytes_.u32(header + 8);
      const uint32_t fileSize = bytes_.u32(header + 16);
      if (address >= start && address - start < fileSize) return bytes_.u32(header + 4) + static_cast<uint64_t>(address - start);
    }
    return kNoOffset;
  }
  // Where the last loaded segment ends in the file.
  uint64_t describedSize() const {
    uint64_t end = 0;
    for (uint32_t p = 0; p < programCount(); ++p) {
      const uint64_t header = program(p);
      if (bytes_.u32(header) == kProgramLoad) end = std::max(end, uint64_t{bytes_.u32(header + 4)} + bytes_.u32(header + 16));
    }
    return end;
  }
  // The dynamic segment's offset and size in the file; size 0 for none.
  std::pair<uint64_t, uint32_t> dynamicSegment() const {
    for (uint32_t p = 0; p < programCount(); ++p) {
      if (bytes_.u32(program(p)) == kProgramDynamic) return {bytes_.u32(program(p) + 4), bytes_.u32(program(p) + 16)};
    }
    return {0, 0};
  }

 private:
  uint32_t programCount() const { return bytes_.u16(0x2C); }
  uint64_t program(uint32_t p) const { return bytes_.u32(0x1C) + static_cast<uint64_t>(bytes_.u16(0x2A)) * p; }
  const ImageBytes& bytes_;
};

struct DynamicTables {
  std::vector<uint32_t> needed;  // string offsets
  uint32_t strings = 0, symbols = 0, hash = 0, gnuHash = 0, versions = 0, versionsNeeded = 0, versionsNeededCount = 0;
  uint32_t flags1 = 0;
};

DynamicTables readDynamic(const ImageBytes& bytes, const ElfView& view) {
  DynamicTables tables;
  const auto [offset, size] = view.dynamicSegment();
  for (uint64_t entry = offset; entry + 8 <= offset + size && bytes.has(entry, 8); entry += 8) {
    const int32_t tag = static_cast<int32_t>(bytes.u32(entry));
    const uint32_t value = bytes.u32(entry + 4);
    if (tag == 0) break;
    switch (tag) {
      case kDynamicNeeded: if (tables.needed.size() < kMostEntries) tables.needed.push_back(value); break;
      case kDynamicHash: tables.hash = value; break;
      case kDynamicStrings: tables.strings = value; break;
      case kDynamicSymbols: tables.symbols = value; break;
      case kDynamicGnuHash: tables.gnuHash = value; break;
      case kDynamicVersions: tables.versions = value; break;
      case kDynamicVersionsNeeded: tables.versionsNeeded = value; break;
      case kDynamicVersionsNeededCount: tables.versionsNeededCount = value; break;
      case kDynamicFlags1: tables.flags1 = value; break;
      default: break;
    }
  }
  return tables;
}

// The number of dynamic symbols. The dynamic section does not state it: the classic hash table
// does (its chain count); the GNU one only through its last chain, which ends at the last symbol.
uint32_t symbolCount(const ImageBytes& bytes, const ElfView& view, const DynamicTables& tables) {
  if (tables.hash != 0 && view.offsetOf(tables.hash) != kNoOffset) return bytes.u32(view.offsetOf(tables.hash) + 4);
  const uint64_t gnu = tables.gnuHash != 0 ? view.offsetOf(tables.gnuHash) : kNoOffset;
  if (gnu == kNoOffset) return 0;
  const uint32_t buckets = bytes.u32(gnu);
  const uint32_t first = bytes.u32(gnu + 4);
  const uint64_t bucketTable = gnu + 16 + 4ull * bytes.u32(gnu + 8);
  const uint64_t chains = bucketTable + 4ull * buckets;
  uint32_t last = 0;
  for (uint32_t b = 0; b < buckets && b < kMostSymbols; ++b) last = std::max(last, bytes.u32(bucketTable + 4ull * b));
  if (last < first) return first;
  for (uint32_t n = 0; n < kMostSymbols && bytes.has(chains + 4ull * (last - first), 4); ++n, ++last) {
    if ((bytes.u32(chains + 4ull * (last - first)) & 1u) != 0) return last + 1;
  }
  return last;
}

// The library and version that a symbol's version index names, from the needed versions.
std::pair<std::string, std::string> versionOf(const ImageBytes& bytes, const ElfView& view, const DynamicTables& tables,
                                              uint16_t index, uint64_t strings) {
  uint64_t need = tables.versionsNeeded != 0 ? view.offsetOf(tables.versionsNeeded) : kNoOffset;
  for (uint32_t n = 0; need != kNoOffset && n < tables.versionsNeededCount && n < kMostEntries; ++n) {
    uint64_t aux = need + bytes.u32(need + 8);
    for (uint32_t a = 0; a < bytes.u16(need + 2) && a < kMostEntries; ++a) {
      if (bytes.u16(aux + 6) == index) return {bytes.text(strings + bytes.u32(need + 4)), bytes.text(strings + bytes.u32(aux + 8))};
      if (bytes.u32(aux + 12) == 0) break;
      aux += bytes.u32(aux + 12);
    }
    if (bytes.u32(need + 12) == 0) break;
    need += bytes.u32(need + 12);
  }
  return {"", ""};
}

}  // namespace

void readElfImage(const ImageBytes& bytes, ModuleImage* image) {
  image->format = ModuleImage::Format::kElf;
  const bool class32 = bytes.u8(4) == 1;
  image->wide = bytes.u8(4) == 2;
  image->i386 = class32 && bytes.u16(18) == 3;
  image->library = bytes.u16(16) == 3;
  if (!class32) return;  // the tables below are laid out for ELF32
  const ElfView view(bytes);
  image->describedSize = view.describedSize();
  const DynamicTables tables = readDynamic(bytes, view);
  if ((tables.flags1 & kFlag1Pie) != 0) image->program = true;
  const uint64_t strings = tables.strings != 0 ? view.offsetOf(tables.strings) : kNoOffset;
  const uint64_t symbols = tables.symbols != 0 ? view.offsetOf(tables.symbols) : kNoOffset;
  if (strings == kNoOffset) return;
  for (uint32_t name : tables.needed) image->imports.push_back(bytes.text(strings + name));
  if (symbols == kNoOffset) return;
  const uint64_t versions = tables.versions != 0 ? view.offsetOf(tables.versions) : kNoOffset;
  const uint32_t count = std::min(symbolCount(bytes, view, tables), kMostSymbols);
  for (uint32_t s = 1; s < count; ++s) {
    const uint64_t symbol = symbols + kSymbolSize * s;
    const uint8_t info = bytes.u8(symbol + 12);
    const uint8_t binding = info >> 4;  // 1 global, 2 weak
    const bool defined = bytes.u16(symbol + 14) != 0;
    const std::string name = bytes.text(strings + bytes.u32(symbol));
    if ((binding != 1 && binding != 2) || name.empty()) continue;
    if (defined) {
      if ((info & 0xF) == 2) image->exports.push_back(name);  // STT_FUNC
      continue;
    }
    ImportedName imported;
    imported.name = name;
    imported.weak = binding == 2;
    const uint16_t version = versions != kNoOffset ? static_cast<uint16_t>(bytes.u16(versions + 2ull * s) & 0x7FFF) : 0;
    if (version >= 2) std::tie(imported.library, imported.version) = versionOf(bytes, view, tables, version, strings);
    image->importedNames.push_back(imported);
  }
}

}  // namespace qvhost
