#include "tools/qvhost/cli.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "tools/hostlib/system_error.h"

namespace qvhost {

double parseFiniteNumber(const std::string& text, const std::string& what) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(value)) {
    throw usageError(what + " '" + text + "' is not a finite number");
  }
  return value;
}

int32_t parsePositiveInteger(const std::string& text, const std::string& what, int32_t maximum) {
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || end != text.c_str() + text.size() || errno == ERANGE) {
    throw usageError(what + " '" + text + "' is not a whole number");
  }
  if (value <= 0) throw usageError(what + " '" + text + "' is not positive");
  if (value > maximum) {
    throw usageError(what + " '" + text + "' is larger than " + std::to_string(maximum));
  }
  return static_cast<int32_t>(value);
}

void printLine(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stdout, format, arguments);
  va_end(arguments);
  std::fputc('\n', stdout);
  requireOutputWritten();
}

void requireOutputWritten() {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    const int code = errno;
    std::clearerr(stdout);
    throw CommandFailure("cannot write to standard output" + (code != 0 ? ": " + errnoText(code) : std::string()));
  }
}

}  // namespace qvhost
