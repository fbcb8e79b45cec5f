// qvhost's side of the module server (module_server.h): every command reaches a module only
// through one of these. It starts the server in a child process (module_child.h): this build of
// qvhost for a module of its own kind and, on Linux, the Windows build under wine for a Windows
// module, both speaking the one message format of server_messages.h. This process prints
// everything the user sees, so a message comes out with this system's line ends and with the
// module's path as the user gave it, whichever build ran the module.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/hostlib/processes/module_child.h"
#include "tools/qvhost/compare_trace.h"
#include "tools/qvhost/declaration.h"
#include "tools/qvhost/server_messages.h"
#include "tools/qvhost/validate_checks.h"

namespace qvhost {

class ModuleClient {
 public:
  // The limits of the server's child process (ModuleChild::Settings).
  using Limits = ModuleChild::Settings;

  // What came back for a request.
  struct Reply {
    enum class Kind { kAnswer, kRefused, kLost };
    Kind kind = Kind::kLost;
    uint32_t type = 0;          // kAnswer: the answer's type
    std::vector<char> payload;  // kAnswer: its fields
    std::string text;           // kRefused: the server's reason; kLost: why the child failed, or ""
  };

  // Starts the server for the module at `modulePath`; throws a CommandFailure if it cannot
  // start. A module that cannot be read or loaded is the server's first refusal.
  ModuleClient(const std::string& modulePath, const Limits& limits);
  ModuleClient(const ModuleClient&) = delete;
  ModuleClient& operator=(const ModuleClient&) = delete;

  // Sends one request and waits for its answer. A refusal and every text of the child's
  // failure name the module as the user gave it.
  Reply request(uint32_t type, const server::MessageWriter& fields = server::MessageWriter());
  Reply request(uint32_t type, const void* payload, size_t bytes);
  // Ends the server: the failure of its child process, or "" (see ModuleChild::finish).
  std::string finish(int okStatus = 0);
  PhaseMark lastPhase() const { return child_->lastPhase(); }

  // Asks the server to run each later describe and check in a server of its own with
  // `perRequest`'s limits: how validate runs a Windows module from the Linux build, where the
  // Windows build starts those servers inside its own wine session, far faster than a new wine
  // process from here each time. Throws a CommandFailure if the server cannot.
  void isolateEachRequest(const Limits& perRequest);
  // Through a server that isolates its requests: the same answers as describe() and
  // runCheck(), and the server stays for the next.
  Declaration describeIsolated(bool open);
  CheckOutcome runIsolatedCheck(const std::string& name, uint32_t seed);

  // One request each, which ends the server.
  // The module's declaration as the host reads it, with `open` its instance opened too; throws
  // a CommandFailure naming the module with the reason.
  Declaration describe(bool open);
  // One validate check; its failure, a crash or a hang, is the outcome's detail, and whether the
  // module ended in a block or an event is its endedInProcessing.
  CheckOutcome runCheck(const std::string& name, uint32_t seed);
  // compare's trace of the module; throws a CommandFailure that names it as "the `which`".
  Trace recordTrace(uint32_t seed, const std::string& which);

  // True when the server is the Windows build under wine, which reaches files by their
  // Windows paths.
  bool windowsServer() const { return windowsServer_; }

 private:
  Declaration declarationOf(const Reply& reply, const std::string& failure) const;
  CheckOutcome checkOutcomeOf(const Reply& reply) const;
  // `text` with the server's path of the module put back as the user gave it.
  std::string shown(const std::string& text) const;

  std::string modulePath_;
  std::string serverPath_;
  bool windowsServer_ = false;
  std::unique_ptr<ModuleChild> child_;
};

// The declaration of the module at `path`, read by a server of its own with a limit of
// `timeoutMs` (ModuleClient::describe).
Declaration describeModule(const std::string& path, int timeoutMs, bool open = false);

}  // namespace qvhost
