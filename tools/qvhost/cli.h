// Plumbing shared by the subcommands: numbers given as text, and the one-line failures that end
// a command with a non-zero status. (The options themselves are defined on CLI11: cli_app.h.)
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace qvhost {

// A failure that ends the command: one line on standard error, exit status `status`.
class CommandFailure : public std::runtime_error {
 public:
  explicit CommandFailure(const std::string& message, int status = 1)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// A misuse of the command line: exit status 2.
inline CommandFailure usageError(const std::string& message) { return CommandFailure(message, 2); }

// Whole-text numbers; a usage error naming the option and the text otherwise.
double parseFiniteNumber(const std::string& text, const std::string& what);
int32_t parsePositiveInteger(const std::string& text, const std::string& what, int32_t maximum);
// A time limit given in seconds as plain decimal digits ("20", "0.5", ".25"), answered in whole
// milliseconds: at least one, at most `maximumSeconds`.
int32_t parseSecondsAsMs(const std::string& text, const std::string& what, int32_t maximumSeconds);

// One line on standard output, flushed; a CommandFailure with the system's reason when it
// cannot be written (a full disk, a closed pipe).
void printLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Throws that failure if anything written to standard output so far has failed to go out.
void requireOutputWritten();

}  // namespace qvhost
