// file: the module file as a host's loader sees it, read before anything of it runs. A Windows
// module must be a PE32 i386 DLL exporting the two entry points under their plain names and
// importing only DLLs that every Windows installation has: a compiler's runtime DLL (libgcc,
// libstdc++, winpthread) is on the developer's machine only, and the module will not load on a
// user's. A Linux build must be a 32-bit i386 shared object with the same two exports.
#include <algorithm>
#include <cctype>
#include <string>

#include "tools/qvhost/module_image.h"
#include "tools/qvhost/validate_checks.h"

namespace qvhost {

namespace {

constexpr const char* kEntryPoints[] = {"getModuleProperties", "makeModule"};

// System DLLs present on every supported Windows; the universal C runtime's API sets included.
constexpr const char* kStockDlls[] = {
    "kernel32.dll", "user32.dll",   "gdi32.dll",    "advapi32.dll", "msvcrt.dll",   "ntdll.dll",
    "ole32.dll",    "oleaut32.dll", "shell32.dll",  "shlwapi.dll",  "comctl32.dll", "comdlg32.dll",
    "winmm.dll",    "ws2_32.dll",   "version.dll",  "imm32.dll",    "uxtheme.dll",  "dwmapi.dll",
    "setupapi.dll", "winspool.drv", "rpcrt4.dll",   "secur32.dll",  "crypt32.dll",  "bcrypt.dll",
    "psapi.dll",    "dbghelp.dll",  "ucrtbase.dll", "avrt.dll",     "powrprof.dll", "wintrust.dll"};

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool isStock(const std::string& dll) {
  const std::string name = lower(dll);
  if (name.rfind("api-ms-win-", 0) == 0) return true;
  return std::find(std::begin(kStockDlls), std::end(kStockDlls), name) != std::end(kStockDlls);
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

CheckOutcome checkFile(const std::string& path) {
  const ModuleImage image = readModuleImage(path);
  if (!image.problem.empty()) return {false, image.problem};
  const bool pe = image.format == ModuleImage::Format::kPe;
  if (pe && !(image.pe32 && image.i386)) return {false, "not a PE32 i386 image"};
  if (!pe && !image.i386) return {false, "not a 32-bit i386 ELF file"};
  if (!image.library) return {false, pe ? "a PE image, but not a DLL" : "an ELF file, but not a shared object"};
  std::vector<std::string> extra;
  for (const std::string& name : image.exports) {
    if (std::find(std::begin(kEntryPoints), std::end(kEntryPoints), name) == std::end(kEntryPoints)) extra.push_back(name);
  }
  for (const char* entry : kEntryPoints) {
    if (std::find(image.exports.begin(), image.exports.end(), entry) == image.exports.end()) {
      std::string decorated;
      for (const std::string& name : extra) {
        if (name.find(entry) != std::string::npos) decorated = " (exported as '" + name + "')";
      }
      return {false, std::string("does not export '") + entry + "' under its plain name" + decorated};
    }
  }
  std::string detail = pe ? "PE32 i386 DLL" : "ELF32 i386 shared object";
  if (pe) {
    std::vector<std::string> foreign;
    for (const std::string& dll : image.imports) {
      if (!isStock(dll)) foreign.push_back(dll);
    }
    if (!foreign.empty()) return {false, "imports " + joined(foreign) + ", which a stock Windows does not have"};
    detail += ", imports " + joined(image.imports);
  }
  if (!extra.empty()) detail += "; " + std::to_string(extra.size()) + " other exports: " + joined(extra).substr(0, 120);
  return {true, detail};
}

}  // namespace

std::vector<ValidationCheck> fileChecks() {
  ValidationCheck file{"file", "image format, plain entry points, only stock DLLs imported", nullptr};
  file.runOnFile = checkFile;
  return {file};
}

}  // namespace qvhost
