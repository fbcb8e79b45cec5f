// Command-line plumbing shared by the subcommands: argument lists, numbers, and the one-line
// failures that end a command with a non-zero status.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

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

// Splits a subcommand's arguments into options (with or without a value) and positionals.
class ParsedArgs {
 public:
  // `valued` lists the options that take a value, `flags` those that do not.
  ParsedArgs(const std::vector<std::string>& args, const std::vector<std::string>& valued,
             const std::vector<std::string>& flags);
  bool has(const std::string& option) const { return values_.count(option) != 0; }
  std::string value(const std::string& option, const std::string& fallback = "") const;
  const std::vector<std::string>& positionals() const { return positionals_; }
  bool help() const { return help_; }
  // Exactly `count` positionals, or a usage error naming `usage`.
  void expectPositionals(size_t count, const std::string& usage) const;

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> positionals_;
  bool help_ = false;
};

// Whole-text numbers; a usage error naming the option and the text otherwise.
double parseFiniteNumber(const std::string& text, const std::string& what);
int32_t parsePositiveInteger(const std::string& text, const std::string& what, int32_t maximum);

}  // namespace qvhost
