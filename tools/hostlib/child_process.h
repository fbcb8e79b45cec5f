// Starts another program and talks to it: the processing bridge (pipes to a Windows build under
// wine), crash-isolated validation checks and the command-line tests (output to files).
#pragma once

#include <cstddef>
#include <cstdint>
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
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Exact-length transfers over the pipes; false once the other side has gone.
  bool write(const void* data, size_t bytes);
  bool read(void* data, size_t bytes);
  void closeInput();  // the child sees the end of its standard input

  // The outcome of a finished child.
  struct Exit {
    bool timedOut = false;
    bool signalled = false;  // killed by a signal (Linux) or ended by an exception (Windows)
    int code = 0;            // exit status, or the signal number / exception code
    std::string describe() const;
  };
  // Waits up to `timeoutMs` (negative: for ever); a child still running then is killed.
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
