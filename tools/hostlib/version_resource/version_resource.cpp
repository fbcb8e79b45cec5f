/*
 * Finds the version data inside a Windows PE image held as plain bytes and turns it into version
 * numbers and UTF-8 strings, using no system call for version data. The headers give the section
 * list and the resource directory, three steps down the resource tree lead to a data entry, and
 * the nested blocks there are walked for the fixed numbers and the string table. Three kinds of
 * position are in play: file offsets, relative virtual addresses that the section list must
 * translate, and tree offsets counted from the start of the resources. A structure that does not
 * fit its bounds ends the search with an empty optional, while damage after the fixed numbers
 * merely cuts the strings short.
 */
#include "tools/hostlib/version_resource/version_resource.h"

#include <cstdio>

namespace qvhost {

namespace {

constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr uint32_t kVersionResourceType = 16;
// Set in a tree entry's target when it leads to another directory; the remaining bits are the
// offset from the start of the resources.
constexpr uint32_t kSubdirectoryBit = 0x80000000u;
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BDu;
constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
// Larger than any module; a bound on what is read into memory.
constexpr long kLargestImage = 64L << 20;

// Little-endian reads that fail instead of reading past the end.
class Bytes {
 public:
  explicit Bytes(const std::vector<uint8_t>& data) : data_(data) {}
  size_t size() const { return data_.size(); }
  // Subtracts instead of adding, so that a huge `at` or `count` cannot wrap round: with 12 bytes,
  // at 10 and count 4 compares 4 with 2 and fails.
  bool has(uint64_t at, uint64_t count) const { return at <= data_.size() && count <= data_.size() - at; }
  std::optional<uint16_t> u16(uint64_t at) const {
    if (!has(at, 2)) return std::nullopt;
    return static_cast<uint16_t>(data_[at] | data_[at + 1] << 8);
  }
  std::optional<uint32_t> u32(uint64_t at) const {
    if (!has(at, 4)) return std::nullopt;
    // The top byte is widened to unsigned before its shift, since a byte of 0x80 or more shifted
    // by 24 does not fit a signed int.
    return static_cast<uint32_t>(data_[at] | data_[at + 1] << 8 | data_[at + 2] << 16) |
           static_cast<uint32_t>(data_[at + 3]) << 24;
  }

 private:
  // A reference, not a copy: the vector must outlive this reader and keep its size meanwhile.
  const std::vector<uint8_t>& data_;
};

// The field order matters: readHeaders fills this by position.
struct Section {
  uint32_t virtualAddress;
  uint32_t virtualSize;
  uint32_t rawSize;
  uint32_t rawOffset;
};

// Where the PE headers say the resources are: their file offset and the sections that map
// relative virtual addresses to file offsets.
struct Image {
  std::vector<Section> sections;
  uint32_t resourceRva = 0;
  uint32_t resourceSize = 0;

  // With a section at address 0x3000, raw offset 0x1200 and raw size 0x400, rva 0x3010 gives
  // 0x1210 for sizes up to 0x3F0. The answer rests on the headers alone, so the caller still has
  // to check it against the real file length.
  std::optional<uint64_t> fileOffset(uint32_t rva, uint32_t size) const {
    for (const Section& s : sections) {
      // Either size may be the larger: raw data is padded to the file alignment, and a virtual
      // tail beyond the raw data is zero-filled at load.
      const uint64_t extent = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
      if (rva < s.virtualAddress || rva - s.virtualAddress >= extent) continue;
      const uint64_t within = rva - s.virtualAddress;
      if (within + size > s.rawSize) return std::nullopt;  // not all of it is in the file
      return s.rawOffset + within;
    }
    return std::nullopt;
  }
};

std::optional<Image> readHeaders(const Bytes& bytes) {
  // An empty optional compares unequal to any value, so a file too short for the read is refused
  // here as well.
  if (bytes.u16(0) != uint16_t{'M' | 'Z' << 8}) return std::nullopt;
  const std::optional<uint32_t> pe = bytes.u32(60);
  if (!pe || bytes.u32(*pe) != uint32_t{0x00004550}) return std::nullopt;
  const std::optional<uint16_t> sectionCount = bytes.u16(*pe + 6);
  const std::optional<uint16_t> optionalSize = bytes.u16(*pe + 20);
  // The optional header follows the 4-byte signature and the 20-byte file header.
  const uint64_t optional = uint64_t{*pe} + 24;
  const std::optional<uint16_t> magic = bytes.u16(optional);
  if (!sectionCount || !optionalSize || !magic) return std::nullopt;
  // The data directories follow the fields that differ between PE32 and PE32+.
  uint64_t directoryCountAt = 0;
  if (*magic == kPe32Magic) directoryCountAt = optional + 92;
  else if (*magic == kPe32PlusMagic) directoryCountAt = optional + 108;
  else return std::nullopt;
  const std::optional<uint32_t> directoryCount = bytes.u32(directoryCountAt);
  // The count alone is not enough: the first three 8-byte entries must also lie within the
  // declared optional header. For PE32 that takes 92 + 4 + 24 = 120 bytes, for PE32+ 136.
  if (!directoryCount || *directoryCount <= kResourceDirectoryIndex ||
      directoryCountAt + 4 + 8 * uint64_t{kResourceDirectoryIndex + 1} > optional + *optionalSize) {
    return std::nullopt;
  }
  Image image;
  const uint64_t resourceEntry = directoryCountAt + 4 + 8 * uint64_t{kResourceDirectoryIndex};
  const std::optional<uint32_t> rva = bytes.u32(resourceEntry);
  const std::optional<uint32_t> size = bytes.u32(resourceEntry + 4);
  if (!rva || !size || *rva == 0) return std::nullopt;
  image.resourceRva = *rva;
  image.resourceSize = *size;
  // The section table starts where the declared size of the optional header ends, whatever number
  // of directories it holds.
  const uint64_t table = optional + *optionalSize;
  for (uint32_t i = 0; i < *sectionCount; ++i) {
    const uint64_t at = table + 40 * uint64_t{i};
    // Checking the whole 40-byte row first is what allows the unchecked dereferences below.
    if (!bytes.has(at, 40)) return std::nullopt;
    image.sections.push_back({*bytes.u32(at + 12), *bytes.u32(at + 8), *bytes.u32(at + 16),
                              *bytes.u32(at + 20)});
  }
  return image;
}

// One step down the resource tree: the entry with `id` (any entry when `id` is empty) of the
// directory at `directory`, relative to the resource section. Answers the entry's target.
std::optional<uint32_t> findEntry(const Bytes& bytes, uint64_t base, uint32_t limit,
                                  uint32_t directory, std::optional<uint32_t> id) {
  const std::optional<uint16_t> named = bytes.u16(base + directory + 12);
  const std::optional<uint16_t> numbered = bytes.u16(base + directory + 14);
  if (!named || !numbered) return std::nullopt;
  const uint32_t count = uint32_t{*named} + *numbered;
  // One named and two numbered entries need 16 + 24 = 40 bytes from the directory's start. The
  // caller has checked that `limit` bytes from `base` exist, so the entry reads below cannot come
  // back empty.
  if (uint64_t{directory} + 16 + 8 * uint64_t{count} > limit) return std::nullopt;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t entry = base + directory + 16 + 8 * uint64_t{i};
    const uint32_t name = *bytes.u32(entry);
    // Named entries come first and hold a string offset in this field, which must not be mistaken
    // for a numeric id.
    if (!id || (i >= *named && name == *id)) return *bytes.u32(entry + 4);
  }
  return std::nullopt;
}

// A block of the version data: header, key, value, then child blocks up to `end`.
struct Block {
  // `end` and `value` are offsets into the file. The unit of `valueLength` depends on the block:
  // bytes for the root's fixed numbers, 16-bit characters for a string.
  uint64_t end;
  uint16_t valueLength;
  uint16_t type;
  std::u16string key;
  uint64_t value;
};

// Alignment counts from the start of the version data, not of the file: with start 102, 109
// becomes 110 because 7 rounds up to 8.
uint64_t alignedTo4(uint64_t at, uint64_t start) { return start + ((at - start + 3) & ~uint64_t{3}); }

std::optional<Block> readBlock(const Bytes& bytes, uint64_t at, uint64_t start, uint64_t limit) {
  const std::optional<uint16_t> length = bytes.u16(at);
  const std::optional<uint16_t> valueLength = bytes.u16(at + 2);
  const std::optional<uint16_t> type = bytes.u16(at + 4);
  // A length of at least 6 also guarantees that loops stepping from block to block move forward;
  // the limit keeps a child inside its parent.
  if (!length || !valueLength || !type || *length < 6 || at + *length > limit) return std::nullopt;
  Block block{at + *length, *valueLength, *type, {}, 0};
  uint64_t p = at + 6;
  for (;; p += 2) {
    if (p + 2 > block.end) return std::nullopt;
    const uint16_t c = *bytes.u16(p);
    if (c == 0) break;
    block.key.push_back(static_cast<char16_t>(c));
  }
  // This can lie past `end` when the block stops right after its key, so a value must not be
  // assumed to exist.
  block.value = alignedTo4(p + 2, start);
  return block;
}

std::string utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as four bytes.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;  // a lone surrogate
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The texts of the first string table of a "StringFileInfo" block.
void readStrings(const Bytes& bytes, const Block& info, uint64_t start, VersionResource* out) {
  const std::optional<Block> table = readBlock(bytes, info.value, start, info.end);
  if (!table) return;
  for (uint64_t at = table->value; at + 6 <= table->end;) {
    const std::optional<Block> entry = readBlock(bytes, at, start, table->end);
    // Strings already collected stay in `out` when a later entry is malformed.
    if (!entry) return;
    // The value's length counts 16-bit characters, its terminating zero included.
    std::u16string value;
    // Stops at the block's end, the stated length or a zero, whichever comes first, so an
    // overstated length cannot run into the next entry.
    for (uint64_t p = entry->value; p + 2 <= entry->end && value.size() < entry->valueLength; p += 2) {
      const uint16_t c = *bytes.u16(p);
      if (c == 0) break;
      value.push_back(static_cast<char16_t>(c));
    }
    out->strings.emplace_back(utf8(entry->key), utf8(value));
    at = alignedTo4(entry->end, start);
  }
}

std::optional<VersionResource> readVersionData(const Bytes& bytes, uint64_t start, uint64_t limit) {
  const std::optional<Block> root = readBlock(bytes, start, start, limit);
  // The 52 bytes must lie inside the root block, which itself lies inside the file; the
  // dereferences in `split` depend on it.
  if (!root || root->key != u"VS_VERSION_INFO" || root->valueLength < 52 ||
      root->value + 52 > root->end || bytes.u32(root->value) != kFixedInfoSignature) {
    return std::nullopt;
  }
  VersionResource version;
  // Each version is two 32-bit words, the more significant first: 0x00010002 and 0x00030004 become
  // 1.2.3.4.
  const auto split = [&](uint64_t at, std::array<uint16_t, 4>* parts) {
    const uint32_t high = *bytes.u32(at);
    const uint32_t low = *bytes.u32(at + 4);
    *parts = {static_cast<uint16_t>(high >> 16), static_cast<uint16_t>(high),
              static_cast<uint16_t>(low >> 16), static_cast<uint16_t>(low)};
  };
  split(root->value + 8, &version.fileVersion);
  split(root->value + 16, &version.productVersion);
  for (uint64_t at = alignedTo4(root->value + root->valueLength, start); at + 6 <= root->end;) {
    const std::optional<Block> child = readBlock(bytes, at, start, root->end);
    if (!child) break;
    // A further block of this kind is read only if the earlier ones yielded no strings.
    if (child->key == u"StringFileInfo" && version.strings.empty()) readStrings(bytes, *child, start, &version);
    at = alignedTo4(child->end, start);
  }
  return version;
}

}  // namespace

std::string VersionResource::text(const std::string& key) const {
  // The first match wins if a key occurs twice, and a missing key looks the same as one with an
  // empty value.
  for (const auto& entry : strings) {
    if (entry.first == key) return entry.second;
  }
  return "";
}

std::string versionText(const std::array<uint16_t, 4>& version) {
  return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." +
         std::to_string(version[2]) + "." + std::to_string(version[3]);
}

std::optional<VersionResource> readVersionResource(const std::vector<uint8_t>& image) {
  const Bytes bytes(image);
  const std::optional<Image> headers = readHeaders(bytes);
  if (!headers) return std::nullopt;
  const std::optional<uint64_t> base = headers->fileOffset(headers->resourceRva, headers->resourceSize);
  // The headers may promise more than a truncated file holds, hence the second check against the
  // actual bytes.
  if (!base || !bytes.has(*base, headers->resourceSize)) return std::nullopt;
  const uint32_t limit = headers->resourceSize;
  // Type, then name, then language: the first two lead to directories, the last to the data.
  std::optional<uint32_t> next = findEntry(bytes, *base, limit, 0, kVersionResourceType);
  for (int level = 0; level < 2; ++level) {
    if (!next || (*next & kSubdirectoryBit) == 0) return std::nullopt;
    // The type's entry leads to the names and the first name to its languages; the first entry is
    // taken at both levels, so no particular language is preferred.
    next = findEntry(bytes, *base, limit, *next & ~kSubdirectoryBit, std::nullopt);
  }
  if (!next || (*next & kSubdirectoryBit) != 0 || uint64_t{*next} + 16 > limit) return std::nullopt;
  const std::optional<uint32_t> dataRva = bytes.u32(*base + *next);
  const std::optional<uint32_t> dataSize = bytes.u32(*base + *next + 4);
  if (!dataRva || !dataSize) return std::nullopt;
  // Unlike the tree's offsets, the data entry holds an address relative to the image, which has to
  // go through the section list again.
  const std::optional<uint64_t> data = headers->fileOffset(*dataRva, *dataSize);
  if (!data || !bytes.has(*data, *dataSize)) return std::nullopt;
  return readVersionData(bytes, *data, *data + *dataSize);
}

std::optional<VersionResource> readVersionResourceFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::vector<uint8_t> image;
  // Stays -1 if seeking fails, which skips the read; the empty image is then refused by the header
  // check, as is an empty or oversized file.
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  if (size > 0 && size <= kLargestImage && std::fseek(file, 0, SEEK_SET) == 0) {
    image.resize(static_cast<size_t>(size));
    // After a short read the zero-filled remainder would pass for file content, so the whole image
    // is dropped.
    if (std::fread(image.data(), 1, image.size(), file) != image.size()) image.clear();
  }
  std::fclose(file);
  return readVersionResource(image);
}

}  // namespace qvhost
