// Starts another program and talks to it over pipes or files: the base of the isolation of
// modules in child processes (module_child.h) and of the command-line tests. Every descriptor or
// handle it opens is closed on every path and reaches no other child. A child runs with its
// whole process tree in a group of its own (a process group on Linux, a job object on Windows),
// and ending the child ends the tree: wine's processes and any grandchild a module starts
// included. A wait that fails is reported as such, never as an exit status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvhost {

class ChildProcess {
 public:
  // Where one of the child's standard streams goes.
  enum class Stream { kInherit, kPipe, kFile, kNull };
  struct Options {
    Stream in = Stream::kInherit;
    Stream out = Stream::kInherit;
    Stream err = Stream::kInherit;
    std::string inPath;   // for Stream::kFile
    std::string outPath;  // for Stream::kFile
    std::string errPath;  // for Stream::kFile
    // NAME=VALUE settings added to the child's environment (replacing the parent's value).
    std::vector<std::string> environment;
  };

  // Null, with a one-line reason in `error`, when the program cannot be started. argv[0] is the
  // program's path.
  static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                             const Options& options, std::string* error);
#if !defined(_WIN32)
  // Linux: runs `body` in a forked copy of this process, which ends with its answer as exit
  // status. `body` gets a descriptor to write its result to; read() and readSome() read it.
  static std::unique_ptr<ChildProcess> call(const std::function<int(int resultFd)>& body,
                                            const Options& options, std::string* error);
#endif
  ~ChildProcess();  // ends the child's process tree if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Exact-length transfers over the pipes; false once the other side has gone (a child that
  // died shows as a failed write, never as a signal to this process).
  bool write(const void* data, size_t bytes);
  bool read(void* data, size_t bytes);
  void closeInput();  // the child sees the end of its standard input

  enum class ReadOutcome { kData, kEnd, kTimeout, kFailed };
  // Appends what the child has sent, waiting at most `timeoutMs` (negative: no limit) for the
  // first byte: kData when something came, kEnd when the child closed its side.
  ReadOutcome readSome(std::string* into, int timeoutMs);
  // Everything the child sends until it closes its side; false if `timeoutMs` (negative: no
  // limit) passed first or the read failed.
  bool readToEnd(std::string* text, int timeoutMs);

  // The outcome of a finished child.
  struct Exit {
    bool timedOut = false;
    bool waitFailed = false;  // the system could not tell how the child ended (`reason` says why)
    bool signalled = false;   // killed by a signal (Linux) or ended by an exception (Windows)
    int code = 0;             // exit status, or the signal number / exception code
    std::string reason;
    std::string describe() const;
    bool succeeded() const { return !timedOut && !waitFailed && !signalled && code == 0; }
  };
  // Waits up to `timeoutMs` on a monotonic clock (negative: for ever); a child still running
  // then is ended with its tree. Whatever the tree still holds afterwards is ended too.
  Exit wait(int timeoutMs = -1);
  // Ends the child's whole tree now; wait() then reports it as timed out.
  void kill();

  struct Handles;  // the platform's handles, defined by each platform's part

 private:
  ChildProcess() = default;
  std::unique_ptr<Handles> handles_;
  bool finished_ = false;
  bool killed_ = false;
  Exit exit_;
};

// The name of a signal ("SIGSEGV"), for reports of a crash; a Windows exception's is
// exceptionName (system_error.h).
std::string signalName(int signalNumber);

// Runs a program with inherited streams to its end and answers its exit status (128 + signal
// when it was killed), or -1 when it could not start.
int runProgram(const std::vector<std::string>& argv, std::string* error);

// This program's own file, to start a copy of it.
std::string executablePath();

// Milliseconds on a clock that only moves forwards, unaffected by changes of the system's time.
int64_t monotonicMs();

}  // namespace qvhost
