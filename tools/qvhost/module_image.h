// What a module file says about itself before it is loaded: its format, machine and kind, the
// names it exports and the names it imports, each from the library that it names. Read from the
// headers by hand: no library for reading PE images is available to both builds of qvhost, and
// an ELF file is read the way the dynamic loader reads it (module_image_elf.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvhost {

// One name that a module needs from another library.
struct ImportedName {
  std::string library;  // the DLL (PE), or the library that the symbol's version names (ELF); "" for any
  std::string name;     // "" for a PE import by ordinal
  std::string version;  // the ELF symbol version, or ""
  uint32_t ordinal = 0;
  bool weak = false;  // an ELF weak reference, which may stay unresolved
};

struct ModuleImage {
  enum class Format { kUnknown, kPe, kElf };
  Format format = Format::kUnknown;
  bool i386 = false;        // PE machine 0x14C / ELF EM_386, 32-bit
  bool library = false;     // a DLL / a shared object
  bool program = false;     // an ELF program built position-independent, which has the shared-object type
  bool pe32 = false;        // the PE optional header is PE32 (not PE32+)
  bool wide = false;        // a 64-bit image (PE32+, ELFCLASS64)
  std::vector<std::string> exports;
  std::vector<std::string> imports;  // DLL names (PE) or DT_NEEDED entries (ELF)
  std::vector<ImportedName> importedNames;
  uint64_t fileSize = 0;
  uint64_t describedSize = 0;  // where the last section (PE) or loaded segment (ELF) ends in the file
  // Why the file is no image at all ("it is a directory", "it is empty", "it is text"), or empty.
  std::string problem;
  std::string unreadable;  // the system's reason when the file cannot be opened or read, or empty
};

ModuleImage readModuleImage(const std::string& path);

// Why the image is no 32-bit i386 module library, in words ("it is empty", "it is a 64-bit
// library"), or "" for one of either format.
std::string notAModuleReason(const ModuleImage& image);
// The one decision of every command that takes a module: "'PATH' is not a module library: " and
// the reason, or "" for a 32-bit i386 library of either format.
std::string notAModule(const std::string& path);

}  // namespace qvhost
