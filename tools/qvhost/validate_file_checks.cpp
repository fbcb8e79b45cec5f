// file: the module file as a host's loader sees it, read before anything of it runs. A Windows
// module must be a PE32 i386 DLL exporting the two entry points under their plain names and
// importing only DLLs that every Windows installation has: a compiler's runtime DLL (libgcc,
// libstdc++, winpthread) is on the developer's machine only, and the module will not load on a
// user's. A Linux build must be a 32-bit i386 shared object with the same two exports. Every
// imported name must resolve in the library that it names, and exports beyond the two are a
// warning.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>

#include "tools/qvhost/import_resolution.h"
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

// The names beyond the two entry points: a host finds nothing by them, and each one is code of
// the module that something other than the host may call.
std::vector<std::string> otherExports(const ModuleImage& image) {
  std::vector<std::string> extra;
  for (const std::string& name : image.exports) {
    if (std::find(std::begin(kEntryPoints), std::end(kEntryPoints), name) == std::end(kEntryPoints)) extra.push_back(name);
  }
  return extra;
}

// At most the first few of a list, so that a line stays a line.
std::string firstFew(const std::vector<std::string>& names) {
  constexpr size_t kShown = 4;
  std::vector<std::string> shown(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(std::min(names.size(), kShown)));
  std::string text = joined(shown);
  if (names.size() > kShown) text += " and " + std::to_string(names.size() - kShown) + " more";
  return text;
}

CheckOutcome checkFile(const std::string& path) {
  const ModuleImage image = readModuleImage(path);
  const std::string notModule = notAModuleReason(image);
  if (!notModule.empty()) return {false, notModule};
  const bool pe = image.format == ModuleImage::Format::kPe;
  const std::vector<std::string> extra = otherExports(image);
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
  }
  // Only stock DLLs are looked up: any other has failed above, and loading one could run its code.
  const ImportResolution resolution = resolveImports(image, [pe](const std::string& library) { return !pe || isStock(library); });
  if (!resolution.unresolved.empty()) {
    return {false, "imports " + firstFew(resolution.unresolved) + ", which this system cannot resolve"};
  }
  if (!image.imports.empty()) detail += ", imports " + joined(image.imports);
  detail += resolution.notChecked.empty() ? ", every imported name resolved" : " (" + resolution.notChecked + ")";
  if (!extra.empty()) {
    return {true, detail + "; it also exports " + firstFew(extra) + ", which no host calls", true};
  }
  return {true, detail};
}

}  // namespace

std::vector<ValidationCheck> fileChecks() {
  ValidationCheck file{"file", "image format, plain entry points, stock DLLs only, every import resolved", nullptr};
  file.runOnFile = checkFile;
  return {file};
}

}  // namespace qvhost
