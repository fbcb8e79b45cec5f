/*
 * Turns command-line text into checked numbers and prints lines to standard output, noticing when
 * they cannot be written. The parsers throw a usage error that quotes the text they refuse.
 * printLine() notes a failure of its own writes in the shared variables below and then calls
 * requireOutputWritten(), which flushes and throws for the first failure, once.
 */
#include "tools/qvhost/cli.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "tools/hostlib/system/system_error.h"

namespace qvhost {

double parseFiniteNumber(const std::string& text, const std::string& what) {
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // "3x" stops short of the end and "1e999" is out of range; "inf" and "nan" are read without
  // either sign, so isfinite() has to catch them.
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
  // Compared while still 64 bits wide: 5000000000 is refused here, not cut down by the cast.
  if (value > maximum) {
    throw usageError(what + " '" + text + "' is larger than " + std::to_string(maximum));
  }
  return static_cast<int32_t>(value);
}

int32_t parseSecondsAsMs(const std::string& text, const std::string& what, int32_t maximumSeconds) {
  // Digits with at most one point: strtod alone would also take exponents, hexadecimal, "inf"
  // and leading blanks, which a time limit has no use for.
  const size_t point = text.find('.');
  const bool plain = text.find_first_not_of("0123456789.") == std::string::npos &&
                     text.find_first_of("0123456789") != std::string::npos &&
                     (point == std::string::npos || text.find('.', point + 1) == std::string::npos);
  if (!plain) throw usageError(what + " '" + text + "' is not a number of seconds (such as 20 or 0.5)");
  const double seconds = std::strtod(text.c_str(), nullptr);
  // A minus sign has already been refused, so this catches zero, such as "0.0".
  if (seconds <= 0) throw usageError(what + " '" + text + "' is not positive");
  if (seconds > maximumSeconds) {
    throw usageError(what + " '" + text + "' is longer than " + std::to_string(maximumSeconds) + " s");
  }
  // 0.0004 rounds to 0 and is refused, 0.0006 becomes 1. `maximumSeconds` must not exceed 2147483,
  // or the milliseconds would not fit the result.
  const double ms = std::round(seconds * 1000);
  if (ms < 1) throw usageError(what + " '" + text + "' is shorter than a millisecond");
  return static_cast<int32_t>(ms);
}

namespace {

int outputError = 0;      // the first errno of a failed write to standard output
bool outputFailed = false;
bool outputReported = false;

// Keeps the first failure's errno; callers clear errno beforehand so that an older error is not
// taken for the reason.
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
  // ferror() also finds a failed write to the stream made outside printLine().
  noteOutput(std::fflush(stdout) == 0 && std::ferror(stdout) == 0);
  // Reported once: what stays in the stream's buffer fails again at every later flush.
  if (!outputFailed || outputReported) return;
  outputReported = true;
  throw CommandFailure("cannot write to standard output" +
                       (outputError != 0 ? ": " + errnoText(outputError) : std::string()));
}

}  // namespace qvhost
