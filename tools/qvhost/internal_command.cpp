/*
 * Marks commands as internal and recognises, by a token in the environment, a process that qvhost
 * started. passRunTokenToChildren must run before a child is started, because the child inherits
 * the environment as it is at that moment. The token is checked for its form alone:
 * startedByQvhost compares it with no stored value.
 */
#include "tools/qvhost/internal_command.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace qvhost {

namespace {

constexpr char kRunTokenVariable[] = "QVHOST_RUN_TOKEN";
constexpr size_t kRunTokenDigits = 32;

// Internal commands are the hidden ones: a command without a help group is listed nowhere.
constexpr char kHiddenGroup[] = "";

// Accepts exactly 32 lowercase hex digits, the form newRunToken writes; uppercase digits or
// another length count as no token.
bool isRunToken(const char* text) {
  if (text == nullptr) return false;
  const std::string token(text);
  return token.size() == kRunTokenDigits &&
         token.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::string newRunToken() {
  std::random_device device;
  std::seed_seq seed{device(), device(), static_cast<unsigned>(
      std::chrono::steady_clock::now().time_since_epoch().count())};
  std::mt19937_64 generator(seed);
  // Two 64-bit numbers of 16 zero-padded digits each make 32, plus one byte for the terminator.
  char token[kRunTokenDigits + 1];
  std::snprintf(token, sizeof token, "%016llx%016llx", static_cast<unsigned long long>(generator()),
                static_cast<unsigned long long>(generator()));
  return token;
}

}  // namespace

CLI::App* addInternalCommand(CLI::App& app, const std::string& name) {
  return app.add_subcommand(name, "")->group(kHiddenGroup);
}

bool isInternalCommand(const CLI::App& command) { return command.get_group() == kHiddenGroup; }

bool startedByQvhost() { return isRunToken(std::getenv(kRunTokenVariable)); }

void passRunTokenToChildren() {
  // An inherited token is kept, so children of children carry the same one.
  if (startedByQvhost()) return;
  const std::string token = newRunToken();
#if defined(_WIN32)
  // The runtime's copy for getenv, the system's for the children.
  _putenv_s(kRunTokenVariable, token.c_str());
  SetEnvironmentVariableA(kRunTokenVariable, token.c_str());
#else
  setenv(kRunTokenVariable, token.c_str(), 1);
#endif
}

}  // namespace qvhost
