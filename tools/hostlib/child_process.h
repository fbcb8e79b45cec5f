// Starts another program and talks to it: the processing bridge (pipes to the render child or to
// a Windows build under wine), crash-isolated validation checks and model runs, and the
// command-line tests (output to files). Every descriptor it opens is close-on-exec and closed on
// every path; a wait that fails is reported as such, never as an exit status.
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
  };

  // Null, with a one-line reason in `error`, when the program cannot be started. argv[0] is the
  // program's path. Pipes exist on Linux only: a Windows build starts children with files.
  static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                             const Options& options, std::string* error);
#if !defined(_WIN32)
  // Linux: runs `body` in a forked copy of this process, which ends with its answer as exit
  // status. `body` gets a descriptor to write its result to; read() and readToEnd() read it.
  static std::unique_ptr<ChildProcess> call(const std::function<int(int resultFd)>& body,
                                            const Options& options, std::string* error);
#endif
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Exact-length transfers over the pipes; false once the other side has gone.
  bool write(const void* data, size_t bytes);
  bool read(void* data, size_t bytes);
  void closeInput();  // the child sees the end of its standard input
  // Everything the child sends until it closes its side; false if `timeoutMs` (negative: no
  // limit) passed first or the read failed.
  bool readToEnd(std::string* text, int timeoutMs);

  // The outcome of a finished child.
  struct Exit {
    bool timedOut = false;
    bool waitFailed = false;  // the system could not tell how the child ended (`reason` says why)
    bool signalled = false;  // killed by a signal (Linux) or ended by an exception (Windows)
    int code = 0;            // exit status, or the signal number / exception code
    std::string reason;
    std::string describe() const;
    bool succeeded() const { return !timedOut && !waitFailed && !signalled && code == 0; }
  };
  // Waits up to `timeoutMs` of wall-clock time (negative: for ever); a child still running then
  // is killed.
  Exit wait(int timeoutMs = -1);

 private:
  ChildProcess() = default;
  struct Handles;
  std::unique_ptr<Handles> handles_;
  bool finished_ = false;
  Exit exit_;
};

// Runs a program with inherited streams to its end and answers its exit status (128 + signal
// when it was killed), or -1 when it could not start.
int runProgram(const std::vector<std::string>& argv, std::string* error);

// This program's own file, to start a copy of it.
std::string executablePath();

}  // namespace qvhost
