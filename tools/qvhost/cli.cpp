/*
 * Turns option text into checked numbers, and writes lines to standard output so that a lost write
 * ends in a CommandFailure. Both parsers demand that the whole text be consumed and otherwise
 * throw a usage error that quotes it. The output side latches the first failed write in file-wide
 * state, which printLine and requireOutputWritten share.
 */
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
  // Parsed in 64 bits, so 4294967297 is refused as too large instead of being narrowed to 1 by the
  // cast below.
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

namespace {

int outputError = 0;      // the first errno of a failed write to standard output
bool outputFailed = false;
bool outputReported = false;

// Callers clear errno before the write, so an old error cannot pass for its reason; later failures
// leave the first one in place.
void noteOutput(bool ok) {
  if (!ok && !outputFailed) {
    outputFailed = true;
    outputError = errno;
  }
}

}  // namespace

void printLine(const char* format, ...) {
  std::va_list arguments;
  va_start(arguments, format);
  errno = 0;
  noteOutput(std::vfprintf(stdout, format, arguments) >= 0);
  va_end(arguments);
  noteOutput(std::fputc('\n', stdout) != EOF);
  requireOutputWritten();
}

void requireOutputWritten() {
  errno = 0;
  noteOutput(std::fflush(stdout) == 0 && std::ferror(stdout) == 0);
  // Reported once: what stays in the stream's buffer fails again at every later flush.
  if (!outputFailed || outputReported) return;
  outputReported = true;
  throw CommandFailure("cannot write to standard output" +
                       (outputError != 0 ? ": " + errnoText(outputError) : std::string()));
}

}  // namespace qvhost
