// A PE image's headers: machine, kind, the names of its export table, and its import table,
// each import with the DLL that it names.
#include "tools/qvhost/module_image.h"
#include "tools/qvhost/module_image_bytes.h"

#include <algorithm>

namespace qvhost {

namespace {

// Bounds for damaged tables: no module has more.
constexpr uint32_t kMostExports = 4096;
// Together these two bounds hold importedNames to 256 * 8192 = 2097152 entries.
constexpr size_t kMostImportedDlls = 256;
constexpr size_t kMostImportsPerDll = 8192;

// Maps addresses in the loaded image to places in the file through the section headers, 40 bytes
// each from `table`. It keeps a reference to the bytes, which must outlive it.
struct PeSections {
  const ImageBytes& bytes;
  uint64_t table;
  uint32_t count;
  // The file offset of a relative virtual address, or kNoOffset.
  uint64_t offsetOf(uint32_t rva) const {
    for (uint32_t s = 0; s < count; ++s) {
      const uint64_t section = table + 40ull * s;
      const uint32_t address = bytes.u32(section + 12);
      const uint32_t size = bytes.u32(section + 16) > bytes.u32(section + 8) ? bytes.u32(section + 16) : bytes.u32(section + 8);
      // The first comparison keeps the unsigned subtraction from wrapping. For a section at
      // address 0x2000 stored at 0x800, address 0x2010 gives 0x810.
      if (rva >= address && rva - address < size) return bytes.u32(section + 20) + static_cast<uint64_t>(rva - address);
    }
    return kNoOffset;
  }
};

// Only named exports are listed: the count at 24 and the table at 32 are those of the names, so a
// function exported by ordinal alone does not appear.
void readExports(const ImageBytes& bytes, const PeSections& sections, uint32_t directoryRva, ModuleImage* image) {
  const uint64_t directory = sections.offsetOf(directoryRva);
  if (directoryRva == 0 || directory == kNoOffset) return;
  const uint32_t names = bytes.u32(directory + 24);
  const uint64_t table = sections.offsetOf(bytes.u32(directory + 32));
  for (uint32_t n = 0; n < names && n < kMostExports && table != kNoOffset; ++n) {
    const uint64_t name = sections.offsetOf(bytes.u32(table + 4ull * n));
    if (name != kNoOffset) image->exports.push_back(bytes.text(name));
  }
}

// One import descriptor's names: its lookup table (or, without one, its address table), each
// entry a hint and name or, with the top bit set, an ordinal.
void readImportedNames(const ImageBytes& bytes, const PeSections& sections, uint64_t descriptor,
                       const std::string& dll, ModuleImage* image) {
  const uint32_t lookupRva = bytes.u32(descriptor) != 0 ? bytes.u32(descriptor) : bytes.u32(descriptor + 16);
  const uint64_t lookup = sections.offsetOf(lookupRva);
  if (lookupRva == 0 || lookup == kNoOffset) return;
  // Ends at the zero entry, at the end of the file or at the bound, whichever comes first.
  for (size_t n = 0; n < kMostImportsPerDll && bytes.has(lookup + 4ull * n, 4); ++n) {
    const uint32_t entry = bytes.u32(lookup + 4ull * n);
    if (entry == 0) break;
    ImportedName imported;
    imported.library = dll;
    if ((entry & 0x80000000u) != 0) {
      // Entry 0x80000010 is ordinal 16, and the name stays empty.
      imported.ordinal = entry & 0xFFFFu;
    } else {
      const uint64_t hintName = sections.offsetOf(entry);
      // An address outside the sections drops this entry alone; the later ones are still read.
      if (hintName == kNoOffset) continue;
      // The name follows a two-byte hint.
      imported.name = bytes.text(hintName + 2);
    }
    image->importedNames.push_back(imported);
  }
}

void readImports(const ImageBytes& bytes, const PeSections& sections, uint32_t directoryRva, ModuleImage* image) {
  const uint64_t directory = sections.offsetOf(directoryRva);
  if (directoryRva == 0 || directory == kNoOffset) return;
  for (uint64_t d = directory; bytes.has(d, 20) && image->imports.size() < kMostImportedDlls; d += 20) {
    // A descriptor without a name and an address table closes the list.
    if (bytes.u32(d + 12) == 0 && bytes.u32(d + 16) == 0) break;
    const uint64_t name = sections.offsetOf(bytes.u32(d + 12));
    // A skipped descriptor does not count towards the bound, but `d` still advances, so the loop
    // ends with the file at the latest.
    if (name == kNoOffset) continue;
    image->imports.push_back(bytes.text(name));
    // The reference to the last import stays valid because the call adds to importedNames, not to
    // imports.
    readImportedNames(bytes, sections, d, image->imports.back(), image);
  }
}

}  // namespace

// Expects the PE signature at the offset in 0x3C to have been checked, as readModuleImage() does.
void readPeImage(const ImageBytes& bytes, ModuleImage* image) {
  const uint32_t pe = bytes.u32(0x3C);
  image->format = ModuleImage::Format::kPe;
  image->i386 = bytes.u16(pe + 4) == 0x014C;
  const uint16_t sectionCount = bytes.u16(pe + 6);
  const uint16_t optionalSize = bytes.u16(pe + 20);
  image->library = (bytes.u16(pe + 22) & 0x2000) != 0;
  const uint64_t optional = pe + 24ull;
  image->pe32 = bytes.u16(optional) == 0x010B;
  image->wide = bytes.u16(optional) == 0x020B;
  if (!image->pe32) return;  // the directories below are laid out for PE32
  // The section headers follow the optional header, whose size the file states: with the PE header
  // at 128 and a size of 224, they start at 128 + 24 + 224 = 376.
  const PeSections sections{bytes, optional + optionalSize, sectionCount};
  image->describedSize = bytes.u32(optional + 60);  // SizeOfHeaders
  for (uint32_t s = 0; s < sectionCount; ++s) {
    const uint64_t section = sections.table + 40ull * s;
    // A section without stored bytes counts as 0, whatever offset its header gives, so it cannot
    // make a whole file look cut short.
    const uint64_t end = bytes.u32(section + 16) == 0 ? 0 : uint64_t{bytes.u32(section + 20)} + bytes.u32(section + 16);
    image->describedSize = std::max(image->describedSize, end);
  }
  // Directory entries take 8 bytes each from 96 on, exports first and imports second; one beyond
  // the stated count is not read.
  const uint32_t directories = bytes.u32(optional + 92);
  if (directories >= 1) readExports(bytes, sections, bytes.u32(optional + 96), image);
  if (directories >= 2) readImports(bytes, sections, bytes.u32(optional + 104), image);
}

}  // namespace qvhost
