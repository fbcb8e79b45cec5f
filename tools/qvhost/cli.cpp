#include "tools/qvhost/cli.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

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

}  // namespace qvhost
