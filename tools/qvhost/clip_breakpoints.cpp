/*
 * Turns lines of a time and a value into a list ordered by time, then evaluates that list frame by
 * frame. read loads a file and hands its text to parse, which throws unless at least one point
 * came out; fill relies on both the order and the non-empty list. segment_ carries the search
 * position from one fill to the next, so a render going forward walks the list once.
 */
#include "tools/qvhost/clip_breakpoints.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/hostlib/system/system_error.h"
#include "tools/qvhost/cli.h"

namespace qvhost {

namespace {

constexpr size_t kSniffBytes = 4096;

bool isControl(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F; }

void skipBlanks(const char*& at) {
  while (*at == ' ' || *at == '\t') ++at;
}

// A number at `at`, which moves past it; false if none stands there.
bool readNumber(const char*& at, double* value) {
  // strtod also takes "nan", "inf" and hexadecimal, so a true answer does not mean a finite value.
  char* end = nullptr;
  *value = std::strtod(at, &end);
  if (end == at) return false;
  at = end;
  return true;
}

std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

}  // namespace

bool ClipBreakpoints::isTextFile(const std::string& path) {
  std::error_code failed;
  // With the error_code overload, a path that cannot be examined answers false instead of
  // throwing.
  if (path == "-" || !std::filesystem::is_regular_file(path, failed)) return false;
  std::ifstream file(path, std::ios::binary);
  std::string head(kSniffBytes, '\0');
  file.read(&head[0], static_cast<std::streamsize>(head.size()));
  // A file shorter than kSniffBytes leaves zero bytes at the end of head; kept, they would count
  // as control characters and rule out a short text file.
  head.resize(static_cast<size_t>(file.gcount()));
  for (char c : head) {
    if (isControl(static_cast<unsigned char>(c))) return false;
  }
  // An empty file gets here too, and parse then reports that it holds no breakpoints.
  return true;
}

ClipBreakpoints ClipBreakpoints::read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw CommandFailure("cannot open '" + path + "': " + errnoText(errno));
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) throw CommandFailure("cannot read '" + path + "': " + errnoText(errno));
  return parse(text.str(), path);
}

ClipBreakpoints ClipBreakpoints::parse(const std::string& text, const std::string& name) {
  ClipBreakpoints result;
  std::istringstream lines(text.rfind("\xEF\xBB\xBF", 0) == 0 ? text.substr(3) : text);
  int32_t number = 0;
  bool sawHeader = false;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    // Without a '#', find answers npos and substr keeps the whole line. The carriage return is
    // dropped afterwards, as a comment takes it along.
    line = line.substr(0, line.find('#'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string where = "'" + name + "' line " + std::to_string(number) + ": ";
    const char* at = line.c_str();
    skipBlanks(at);
    if (*at == '\0') continue;
    ClipBreakpoint point;
    point.line = number;
    bool good = readNumber(at, &point.seconds);
    // A first line of words, such as "time value", is a header.
    if (!good && result.points_.empty() && !sawHeader) {
      // Only one such line is forgiven: a second one before any point falls through to the error
      // below.
      sawHeader = true;
      continue;
    }
    skipBlanks(at);
    // At most one separator is skipped, so "1,,2" fails at the second comma.
    if (good && (*at == ',' || *at == ';')) ++at;
    skipBlanks(at);
    good = good && readNumber(at, &point.value);
    skipBlanks(at);
    if (!good || *at != '\0') {
      throw usageError(where + "expected a time in seconds and a clip factor, found '" + line + "'");
    }
    // This comes before the order check because a NaN time compares false with everything and
    // would slip through it. The value is not checked here.
    if (!std::isfinite(point.seconds) || point.seconds < 0) {
      throw usageError(where + "time " + secondsText(point.seconds) + " is not 0 s or later");
    }
    if (!result.points_.empty() && point.seconds < result.points_.back().seconds) {
      throw usageError(where + "time " + secondsText(point.seconds) + " comes before the " +
                       secondsText(result.points_.back().seconds) + " of line " +
                       std::to_string(result.points_.back().line) + " (times must not go back)");
    }
    result.points_.push_back(point);
  }
  if (result.points_.empty()) {
    throw usageError("'" + name + "' holds no breakpoints (lines of a time in seconds and a clip factor)");
  }
  return result;
}

void ClipBreakpoints::fill(int64_t first, int64_t count, double sampleRate, int32_t channels, float* interleaved) {
  if (segment_ >= points_.size() || static_cast<double>(first) / sampleRate < points_[segment_].seconds) segment_ = 0;
  for (int64_t f = 0; f < count; ++f) {
    // Time comes from the absolute frame number, not from adding up steps, so rounding errors do
    // not build up over a long render.
    const double t = static_cast<double>(first + f) / sampleRate;
    // The last breakpoint at or before t: of two at one time, the later line (a step).
    while (segment_ + 1 < points_.size() && points_[segment_ + 1].seconds <= t) ++segment_;
    const ClipBreakpoint& from = points_[segment_];
    double value = from.value;
    if (t > from.seconds && segment_ + 1 < points_.size()) {
      const ClipBreakpoint& to = points_[segment_ + 1];
      // The divisor is above zero: the loop above stopped at to.seconds > t, and t > from.seconds.
      // With 2 at 1 s and 6 at 3 s, t = 1.5 gives 2 + 4 * (0.5 / 2) = 3.
      value = from.value + (to.value - from.value) * ((t - from.seconds) / (to.seconds - from.seconds));
    }
    const float k = static_cast<float>(value);
    for (int32_t c = 0; c < channels; ++c) interleaved[static_cast<size_t>(f * channels + c)] = k;
  }
}

}  // namespace qvhost
