/*
 * Parses PE and ELF headers from a copy of the file in memory, without loading the module.
 * readModuleImage picks the format by its first bytes and hands a Bytes reader to readPe or
 * readElf, which fill the ModuleImage; notAModule turns that result into a sentence for the user.
 * Offsets and counts come from the file itself, so reads go through Bytes, and the loops over
 * names and tables have limits. Names are listed for 32-bit images only, as both parsers return
 * early for wider ones.
 */
#include "tools/qvhost/module_image.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qvhost {

namespace {

class Bytes {
 public:
  explicit Bytes(std::vector<char> data) : data_(std::move(data)) {}
  bool has(uint64_t offset, uint64_t size) const { return offset + size <= data_.size(); }
  // A field outside the file reads as 0, so the parsers need no check at each field; 0 then has to
  // be harmless wherever it is used.
  uint32_t u32(uint64_t offset) const { return has(offset, 4) ? read<uint32_t>(offset) : 0; }
  uint16_t u16(uint64_t offset) const { return has(offset, 2) ? read<uint16_t>(offset) : 0; }
  uint8_t u8(uint64_t offset) const { return has(offset, 1) ? static_cast<uint8_t>(data_[offset]) : 0; }
  // Ends at a zero byte, at the end of the file or after 512 characters, so a name without a
  // terminator stays bounded.
  std::string text(uint64_t offset) const {
    std::string out;
    while (offset < data_.size() && data_[offset] != '\0' && out.size() < 512) out += data_[offset++];
    return out;
  }

 private:
  template <typename T>
  T read(uint64_t offset) const {
    // Copied, not cast, since a field may lie at an offset that is not aligned for T.
    T value;
    std::memcpy(&value, data_.data() + offset, sizeof value);
    return value;
  }
  std::vector<char> data_;
};

// Must be tested before anything is added to it: kNoOffset + 24 wraps round to 23, which would
// look like a valid offset.
constexpr uint64_t kNoOffset = ~uint64_t{0};

// Holds a reference to the Bytes, which therefore has to outlive it.
struct PeSections {
  const Bytes& bytes;
  uint64_t table;
  uint32_t count;
  // The file offset of a relative virtual address, or kNoOffset.
  uint64_t offsetOf(uint32_t rva) const {
    for (uint32_t s = 0; s < count; ++s) {
      const uint64_t section = table + 40ull * s;
      const uint32_t address = bytes.u32(section + 12);
      // The larger of the section's size in the file and in memory is its extent, as either can
      // exceed the other.
      const uint32_t size = bytes.u32(section + 16) > bytes.u32(section + 8) ? bytes.u32(section + 16) : bytes.u32(section + 8);
      // With address 0x1000 and file position 0x400, the rva 0x1010 lies at 0x410.
      if (rva >= address && rva < address + size) return bytes.u32(section + 20) + (rva - address);
    }
    return kNoOffset;
  }
};

void readPe(const Bytes& bytes, ModuleImage* image) {
  const uint32_t pe = bytes.u32(0x3C);
  image->format = ModuleImage::Format::kPe;
  image->i386 = bytes.u16(pe + 4) == 0x014C;
  const uint16_t sectionCount = bytes.u16(pe + 6);
  const uint16_t optionalSize = bytes.u16(pe + 20);
  image->library = (bytes.u16(pe + 22) & 0x2000) != 0;
  // 4 bytes of signature and 20 of file header come first. With pe at 0x80 the optional header is
  // at 0x98, and if it is 0xE0 long, the section table starts at 0x178.
  const uint64_t optional = pe + 24;
  image->pe32 = bytes.u16(optional) == 0x010B;
  image->wide = bytes.u16(optional) == 0x020B;
  if (!image->pe32) return;  // the directories below are laid out for PE32
  const PeSections sections{bytes, optional + optionalSize, sectionCount};
  // The image says how many directories it has; the export entry is the first and the import entry
  // the second, so each is read only if the count reaches it.
  const uint32_t directories = bytes.u32(optional + 92);
  if (directories >= 1) {
    const uint64_t exportDir = sections.offsetOf(bytes.u32(optional + 96));
    if (exportDir != kNoOffset && bytes.u32(optional + 96) != 0) {
      const uint32_t names = bytes.u32(exportDir + 24);
      const uint64_t table = sections.offsetOf(bytes.u32(exportDir + 32));
      // The count is the file's claim, so at most 4096 names are followed.
      for (uint32_t n = 0; n < names && n < 4096 && table != kNoOffset; ++n) {
        const uint64_t name = sections.offsetOf(bytes.u32(table + 4ull * n));
        if (name != kNoOffset) image->exports.push_back(bytes.text(name));
      }
    }
  }
  if (directories >= 2 && bytes.u32(optional + 104) != 0) {
    const uint64_t importDir = sections.offsetOf(bytes.u32(optional + 104));
    for (uint64_t d = importDir; importDir != kNoOffset && bytes.has(d, 20) && image->imports.size() < 256; d += 20) {
      // An entry with both fields zero closes the import table; if none comes, the end of the file
      // or 256 names stops the loop.
      if (bytes.u32(d + 12) == 0 && bytes.u32(d + 16) == 0) break;
      const uint64_t name = sections.offsetOf(bytes.u32(d + 12));
      if (name != kNoOffset) image->imports.push_back(bytes.text(name));
    }
  }
}

void readElf(const Bytes& bytes, ModuleImage* image) {
  image->format = ModuleImage::Format::kElf;
  const bool class32 = bytes.u8(4) == 1;
  image->wide = bytes.u8(4) == 2;
  image->i386 = class32 && bytes.u16(18) == 3;
  image->library = bytes.u16(16) == 3;
  if (!class32) return;  // the tables below are laid out for ELF32
  const uint32_t sectionTable = bytes.u32(0x20);
  const uint16_t entrySize = bytes.u16(0x2E);
  const uint16_t count = bytes.u16(0x30);
  auto section = [&](uint32_t s) -> uint64_t { return sectionTable + static_cast<uint64_t>(entrySize) * s; };
  for (uint32_t s = 0; s < count; ++s) {
    const uint32_t type = bytes.u32(section(s) + 4);
    const uint32_t offset = bytes.u32(section(s) + 16);
    const uint32_t size = bytes.u32(section(s) + 20);
    // The section's link field is the index of its string table, and the name offsets below count
    // from that table's start.
    const uint32_t strings = bytes.u32(section(bytes.u32(section(s) + 24)) + 16);
    if (type == 11) {  // SHT_DYNSYM: defined global or weak functions are the exports
      // Starts one entry of 16 bytes in, because the first symbol of an ELF table is reserved and
      // empty.
      for (uint64_t sym = offset + 16; sym + 16 <= offset + size; sym += 16) {
        const uint8_t info = bytes.u8(sym + 12);
        const bool visible = (info >> 4) == 1 || (info >> 4) == 2;
        // The upper half of info is the binding, the lower the type: 0x12 is a global function,
        // 0x22 a weak one. Section index 0 marks a symbol that is needed from elsewhere, so it is
        // no export.
        if (visible && (info & 0xF) == 2 && bytes.u16(sym + 14) != 0) image->exports.push_back(bytes.text(strings + bytes.u32(sym)));
      }
    } else if (type == 6) {  // SHT_DYNAMIC: DT_NEEDED entries are the imports
      for (uint64_t entry = offset; entry + 8 <= offset + size && bytes.u32(entry) != 0; entry += 8) {
        if (bytes.u32(entry) == 1) image->imports.push_back(bytes.text(strings + bytes.u32(entry + 4)));
      }
    }
  }
}

}  // namespace

ModuleImage readModuleImage(const std::string& path) {
  ModuleImage image;
  std::error_code ignored;
  // Tested before opening, since on Linux a directory can be opened as a stream and would then
  // pass for an unreadable format. The error code keeps the test from throwing.
  if (std::filesystem::is_directory(path, ignored)) {
    image.problem = "'" + path + "' is a directory";
    return image;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    image.problem = "cannot open '" + path + "'";
    return image;
  }
  const Bytes bytes{std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>())};
  // The values are little-endian, so 0x5A4D is "MZ" in the file. Both signatures are required, as
  // "MZ" alone also starts programs that are no PE image.
  if (bytes.u16(0) == 0x5A4D && bytes.u32(bytes.u32(0x3C)) == 0x00004550) {
    readPe(bytes, &image);
  } else if (bytes.u32(0) == 0x464C457F) {
    readElf(bytes, &image);
  } else {
    image.problem = "neither a PE image nor an ELF file";
  }
  return image;
}

std::string notAModule(const std::string& path) {
  const ModuleImage image = readModuleImage(path);
  const std::string kind = image.format == ModuleImage::Format::kPe ? "PE image" : "ELF file";
  std::string what;
  if (!image.problem.empty()) {
    // A problem that already quotes the path, such as "cannot open 'a.so'", does not get it a
    // second time in front.
    const bool named = image.problem.find("'" + path + "'") != std::string::npos;
    return (named ? image.problem : "'" + path + "': " + image.problem) + ", not a 32-bit module library";
  } else if (image.wide) {
    what = "a 64-bit " + std::string(image.library ? "library" : kind);
  } else if (!image.i386 || (image.format == ModuleImage::Format::kPe && !image.pe32)) {
    what = "a " + kind + " for another machine than i386";
  } else if (!image.library) {
    what = image.format == ModuleImage::Format::kPe ? "a PE program, not a DLL" : "an ELF file, but not a shared object";
  } else {
    return "";
  }
  return "'" + path + "' is " + what + ", not a 32-bit module library";
}

}  // namespace qvhost
