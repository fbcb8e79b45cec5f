#include "tools/qvhost/cli.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace qvhost {

ParsedArgs::ParsedArgs(const std::vector<std::string>& args, const std::vector<std::string>& valued,
                       const std::vector<std::string>& flags) {
  auto contains = [](const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      help_ = true;
    } else if (contains(valued, arg)) {
      if (i + 1 >= args.size()) throw usageError(arg + " needs a value");
      values_[arg] = args[++i];
    } else if (contains(flags, arg)) {
      values_[arg] = "";
    } else if (arg.size() > 1 && arg[0] == '-' && !(arg.size() > 1 && (std::isdigit(static_cast<unsigned char>(arg[1])) || arg[1] == '.'))) {
      throw usageError("unknown option " + arg);
    } else {
      positionals_.push_back(arg);
    }
  }
}

std::string ParsedArgs::value(const std::string& option, const std::string& fallback) const {
  auto found = values_.find(option);
  return found == values_.end() ? fallback : found->second;
}

void ParsedArgs::expectPositionals(size_t count, const std::string& usage) const {
  if (positionals_.size() != count) {
    throw usageError("expected " + std::to_string(count) + " argument" + (count == 1 ? "" : "s") +
                     ", got " + std::to_string(positionals_.size()) + " (usage: " + usage + ")");
  }
}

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
