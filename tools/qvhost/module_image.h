// What a module file says about itself before it is loaded: its format, machine and kind, the
// names it exports and the libraries it imports. Read from the headers by hand: no library
// for reading PE images is available to both builds of qvhost.
#pragma once

#include <string>
#include <vector>

namespace qvhost {

struct ModuleImage {
  enum class Format { kUnknown, kPe, kElf };
  Format format = Format::kUnknown;
  bool i386 = false;        // PE machine 0x14C / ELF EM_386, 32-bit
  bool library = false;     // a DLL / a shared object
  bool pe32 = false;        // the PE optional header is PE32 (not PE32+)
  bool wide = false;        // a 64-bit image (PE32+, ELFCLASS64)
  std::vector<std::string> exports;
  std::vector<std::string> imports;  // DLL names (PE) or DT_NEEDED entries (ELF)
  std::string problem;               // why the headers could not be read, or empty
};

ModuleImage readModuleImage(const std::string& path);

// Why the file is no 32-bit module library at all, naming the path and what it is instead ("a
// directory", "a 64-bit library"); "" for a 32-bit i386 library of either format.
std::string notAModule(const std::string& path);

}  // namespace qvhost
