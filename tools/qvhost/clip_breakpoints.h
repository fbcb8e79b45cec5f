// A clip factor that moves over time, from a text file of breakpoints: one time (in seconds from
// the start of IN) and one value a line, separated by spaces, tabs, a comma or a semicolon. '#'
// starts a comment that runs to the end of its line; blank lines are skipped, and so is a first
// line of words (a header such as "time,value"); CRLF line ends and a UTF-8 byte order mark are
// taken as they come. Times never go back; two lines with the same time make
// a step. Between two breakpoints the value moves linearly with time; before the first it holds
// the first value, after the last the last.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvhost {

struct ClipBreakpoint {
  double seconds = 0;
  double value = 0;
  int32_t line = 0;  // where it stands in the file, for messages
};

class ClipBreakpoints {
 public:
  // Whether the file at `path` is a text file of breakpoints rather than audio: a regular file
  // whose first bytes hold no control characters but tabs and line ends (every audio container
  // has some in its header). Streams are audio: they cannot be looked at twice.
  static bool isTextFile(const std::string& path);
  // Reads the file; a usage error naming the file and the line when a line is not a time and a
  // value, a time is negative or earlier than the one before, or the file holds no breakpoint.
  static ClipBreakpoints read(const std::string& path);
  // The same from the file's text, `name` naming it in messages.
  static ClipBreakpoints parse(const std::string& text, const std::string& name);

  const std::vector<ClipBreakpoint>& points() const { return points_; }

  // The clip factor of `count` frames from frame `first` on at `sampleRate`, each written
  // `channels` times (interleaved). Calls go forward through the file, each from where the last
  // ended, as a render reads.
  void fill(int64_t first, int64_t count, double sampleRate, int32_t channels, float* interleaved);

 private:
  std::vector<ClipBreakpoint> points_;
  size_t segment_ = 0;  // the breakpoint at or before the last frame filled
};

}  // namespace qvhost
