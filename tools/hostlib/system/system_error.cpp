#include "tools/hostlib/system/system_error.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace qvhost {

std::string errnoText(int code) {
#if defined(_WIN32)
  char buffer[256];
  if (strerror_s(buffer, sizeof buffer, code) != 0) return "error " + std::to_string(code);
  return buffer;
#else
  char buffer[256];
  // The GNU strerror_r answers a pointer that may or may not be `buffer`.
  return strerror_r(code, buffer, sizeof buffer);
#endif
}

#if defined(_WIN32)
std::string windowsErrorText(unsigned long code) {
  char buffer[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer,
                                sizeof buffer, nullptr);
  while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r' ||
                        buffer[length - 1] == ' ' || buffer[length - 1] == '.')) {
    --length;
  }
  const std::string number = "error " + std::to_string(code);
  if (length == 0) return number;
  // Some texts name their subject as an insert ("Bad EXE format for %1"), left unfilled here.
  std::string text(buffer, length);
  for (size_t at = text.find("%1"); at != std::string::npos; at = text.find("%1")) text.replace(at, 2, "the file");
  return text + " (" + number + ")";
}
#endif

}  // namespace qvhost
