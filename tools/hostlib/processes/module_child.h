// The one way a module is run apart from the host that reports on it: in a child process, so
// that whatever the module does (crash, hang, print, leak, leave files, start processes) the
// parent sees it as an outcome and goes on. Used by validate, compare, info, render and the
// model tester; the parent never loads the module itself.
//
// The mechanism:
// - The parent starts the child (a copy of itself with a hidden command, the Windows build under
//   wine, or on Linux a forked copy) through ChildProcess, so the child's whole process tree is
//   ended with it. The child's TMPDIR (TMP and TEMP for Windows) is a private directory of the
//   parent's, removed afterwards with whatever the module left in it; its standard error goes to
//   a file there, whose first line a failure quotes.
// - Channel: the child's standard output, taken over by ChildChannel::open() in the child (its
//   own prints go to standard error from then on), carries frames of a header (type, payload
//   bytes: 32-bit little-endian words) and a payload. The child's standard input carries the
//   parent's frames, the same way. Works alike across fork, CreateProcess and the Linux-to-wine
//   boundary, which passes the standard streams and nothing else.
// - Progress: the child's reporter thread sends the current phase (module_phase.h) whenever it
//   changes, at most every few milliseconds; no system call is made on the audio path. A crash
//   handler sends the phase with the signal or exception just before the child dies.
// - Limits, on a monotonic clock: a total time, and a watchdog that ends a child whose phase has
//   not changed for a while ("the module hung in block 3"). Either ends the whole tree.
// - Bulk audio may go through a shared mapping (shared_memory.h) whose name travels as a frame;
//   the frames stay the control words.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/hostlib/hosting/module_phase.h"
#include "tools/hostlib/processes/child_process.h"
#include "tools/hostlib/processes/private_temp_dir.h"

namespace qvhost {

namespace channel {

struct FrameHeader {
  uint32_t type;
  uint32_t bytes;
};
// The channel's own frames; a user of the channel takes types below kReservedTypes.
constexpr uint32_t kReservedTypes = 0x10000;
constexpr uint32_t kProgress = 0x10001;  // ProgressFrame
constexpr uint32_t kCrash = 0x10002;     // CrashFrame
constexpr uint32_t kResult = 0x10003;    // text: the answer of a child that runs one job

struct ProgressFrame {
  int32_t phase;
  int32_t reserved;
  int64_t block;
};
struct CrashFrame {
  int32_t phase;
  uint32_t code;     // the signal number or the exception code
  int64_t block;
  uint32_t windows;  // 1: `code` is a Windows exception code
  uint32_t reserved;
};
static_assert(sizeof(FrameHeader) == 8 && sizeof(ProgressFrame) == 16 && sizeof(CrashFrame) == 24,
              "the channel's records are the same in both builds");

}  // namespace channel

// The child's side. open() is the first thing a child does: it takes standard output as the
// channel, starts the reporter thread and installs the crash handler.
class ChildChannel {
 public:
  static bool open();
  static bool send(uint32_t type, const void* payload, size_t bytes);
  static bool send(uint32_t type, const std::string& text) { return send(type, text.data(), text.size()); }
  // The parent's next frame on standard input; false at its end or on a damaged frame.
  static bool receive(uint32_t* type, std::vector<char>* payload);
};

class ModuleChild {
 public:
  struct Settings {
    int totalMs = -1;  // the whole run; negative: no limit
    int stallMs = -1;  // without a change of phase; negative: no watchdog
    bool stallInModuleOnly = false;  // the watchdog counts only inside a call into the module
    bool inheritErrors = false;  // the child's standard error is the parent's (else captured)
    bool quiet = false;          // the child's standard error goes nowhere
    std::string purpose = "child";  // in the private directory's name
  };
  struct Message {
    uint32_t type = 0;
    std::vector<char> payload;
    std::string text() const { return std::string(payload.begin(), payload.end()); }
  };

  // Starts `argv`, a program whose hidden command opens the channel. Null, with the reason in
  // `error`, if it cannot start.
  static std::unique_ptr<ModuleChild> start(const std::vector<std::string>& argv, const Settings& settings,
                                            std::string* error);
#if !defined(_WIN32)
  // Linux: `body` in a forked copy of this process, with the channel open; its answer is the
  // exit status.
  static std::unique_ptr<ModuleChild> call(const std::function<int()>& body, const Settings& settings,
                                           std::string* error);
#endif
  ~ModuleChild();
  ModuleChild(const ModuleChild&) = delete;
  ModuleChild& operator=(const ModuleChild&) = delete;

  // A frame to the child's standard input.
  bool send(uint32_t type, const void* payload, size_t bytes);
  void closeInput() { process_->closeInput(); }
  // The child's next frame of a user type (below channel::kReservedTypes) or kResult; progress
  // and crash frames are taken on the way. False when none comes: the child ended, crashed,
  // hung or ran out of time; failure() then says why.
  bool receive(Message* message);
  // Closes the input, waits for the child's end within the limits and answers the failure, or
  // "" when it ended with status 0 (or `okStatus`) and no crash.
  std::string finish(int okStatus = 0);
  // Why the child failed, naming the module's phase: "the module crashed in block 2 (SIGSEGV)",
  // "the module hung in open (no progress for 2 s)"; "" while it has not.
  const std::string& failure() const { return failure_; }
  PhaseMark lastPhase() const { return phase_; }
  const ChildProcess::Exit& exit() const { return exit_; }

 private:
  ModuleChild() = default;
  static bool prepare(ModuleChild* child, const Settings& settings, ChildProcess::Options* options,
                      std::string* error);
  void takeFrames();
  void ended(const std::string& why);
  std::string errorLine() const;

  Settings settings_;
  std::unique_ptr<PrivateTempDir> directory_;
  std::string errorPath_;
  std::unique_ptr<ChildProcess> process_;
  std::string buffer_;
  int64_t startedMs_ = 0;
  int64_t progressMs_ = 0;
  PhaseMark phase_;
  bool crashed_ = false;
  channel::CrashFrame crash_{};
  bool over_ = false;
  std::string failure_;
  ChildProcess::Exit exit_;
  std::vector<Message> pending_;
};

}  // namespace qvhost
