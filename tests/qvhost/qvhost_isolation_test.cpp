// qvhost against modules that crash or hang in each phase of their life: every command that
// reaches the phase fails with status 1 and names the phase, leaves no process running and
// nothing in its temporary directory. The hangs are endless loops, so only the limit ends them.
// On Linux also qvhost ended by a terminating signal in the middle of a run, and the scratch of
// runs that ended without removing theirs.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/qvhost/qvhost_cli_harness.h"
#include "tools/hostlib/processes/child_process.h"

#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#endif
#if defined(_WIN32)
#include <windows.h>

#include <fstream>
#endif

namespace qvcli {
namespace {

struct PhaseFault {
  const char* fault;    // QV_FIXTURE_FAULT
  const char* command;  // validate, info, compare, curve or render
  const char* reason;   // what the report must say
  bool hangs;
};

// GoogleTest would otherwise print the row as its raw bytes, padding included.
void PrintTo(const PhaseFault& row, std::ostream* out) { *out << row.fault << " in " << row.command; }

// A TMPDIR of the test's own, and the processes whose environment names it.
class QvhostOwnTemp : public QvhostCli {
 protected:
  void SetUp() override {
    QvhostCli::SetUp();
    temp_ = path("tmp");
    mkdirHere(temp_);
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) setEnvironment(name, temp_.c_str());
  }
  void TearDown() override {
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) setEnvironment(name, nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(temp_, ignored);
    QvhostCli::TearDown();
  }

  // The processes, other than this one, whose environment names the test's TMPDIR: qvhost and
  // whatever it started, wine's processes included.
  std::vector<std::string> processesLeft() const {
    std::vector<std::string> left;
#if !defined(_WIN32)
    const std::string mark = std::string("TMPDIR=") + temp_;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return left;
    while (dirent* entry = readdir(proc)) {
      const std::string pid = entry->d_name;
      if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(getpid())) continue;
      std::ifstream environ("/proc/" + pid + "/environ", std::ios::binary);
      std::stringstream content;
      content << environ.rdbuf();
      const std::string text = content.str();
      for (size_t at = 0; at < text.size(); at = text.find('\0', at) + 1) {
        if (text.compare(at, mark.size(), mark) == 0) {
          left.push_back(pid);
          break;
        }
        if (text.find('\0', at) == std::string::npos) break;
      }
    }
    closedir(proc);
#endif
    return left;
  }

  std::string temp_;
};

class QvhostIsolation : public QvhostOwnTemp, public testing::WithParamInterface<PhaseFault> {
 protected:
  std::vector<std::string> commandLine(const PhaseFault& c, const std::string& limit) {
    const std::string module = fixtureModule();
    const std::string command = c.command;
    if (command == "validate") {
      std::vector<std::string> args = {"validate", module, "--timeout", limit, "--watchdog", limit};
      // A module that fails in a block fails nearly every check; one shows it.
      if (std::string(c.reason).find("block") != std::string::npos) args.insert(args.end(), {"--check", "basic-processing"});
      return args;
    }
    if (command == "info") return {"info", module, "--timeout", limit};
    if (command == "compare") return {"compare", module, module, "--timeout", limit};
    if (command == "curve") return {"curve", module, path("out.svg"), "--points", "8192", "--timeout", limit};
    const std::string in = writeAudio("in.wav", 1, 8192, 48000, "float", [](int32_t f, int32_t) {
      return static_cast<float>(f % 100) / 100.0f;
    });
    return {"render", module, in, path("out.wav"), "--quiet", "--timeout", limit};
  }

  // Every run, the ones ended too soon included, leaves no output, process or temporary file.
  void expectNothingLeft(const PhaseFault& c) {
    EXPECT_FALSE(exists(path("out.wav")) || exists(path("out.svg"))) << c.command << " left its output behind";
    EXPECT_TRUE(processesLeft().empty()) << "a process of the run is still running";
    std::error_code failed;
    EXPECT_TRUE(std::filesystem::is_empty(temp_, failed)) << "something was left in TMPDIR " << failed.message();
  }
};

TEST_P(QvhostIsolation, FailsNamingThePhaseAndLeavesNothing) {
  const PhaseFault& c = GetParam();
  setEnvironment("QV_FIXTURE_FAULT", c.fault);
  const auto commandFor = [&](const std::string& limit) { return commandLine(c, limit); };
  const Outcome run = c.hangs ? qvhostUntilHangReached(commandFor, c.reason, [&] { expectNothingLeft(c); })
                              : qvhost(commandFor(kCheckHangGuard));
  if (!c.hangs) expectNothingLeft(c);
  setEnvironment("QV_FIXTURE_FAULT", nullptr);

  const std::string report = run.out + run.err;
  EXPECT_EQ(run.status, 1) << report;
  EXPECT_NE(report.find(c.reason), std::string::npos) << report;
  if (std::string(c.command) == "validate") {
    EXPECT_EQ(countOf(run.out, "FAIL "), 1u) << run.out;
    EXPECT_NE(run.out.find("validate does not check the output's values"), std::string::npos) << run.out;
  } else {
    EXPECT_EQ(countOf(run.err, "\n"), 1u) << run.err;
  }
}

std::vector<PhaseFault> phaseFaults() {
  struct Fault {
    const char* fault;
    const char* reason;
    bool hangs;
    bool reachedByInfo;  // the phase comes before any block: info, which opens an instance, reaches it
  };
  const Fault faults[] = {
      {"crash-at-load", "the module crashed in loading", false, true},
      {"crash-in-description", "the module crashed in the description", false, true},
      {"hang-in-description", "the module hung in the description", true, true},
      {"hang-at-open", "the module hung in open", true, true},
      {"crash-at-open", "the module crashed in open", false, true},
      {"hang-in-block-3", "the module hung in block 3", true, false},
      {"crash-in-block-2", "the module crashed in block 2", false, false},
  };
  std::vector<PhaseFault> cases;
  for (const Fault& f : faults) {
    for (const char* command : {"validate", "info", "compare", "curve", "render"}) {
      if (std::string(command) == "info" && !f.reachedByInfo) continue;  // info processes no block
      cases.push_back({f.fault, command, f.reason, f.hangs});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Phases, QvhostIsolation, testing::ValuesIn(phaseFaults()),
                         [](const testing::TestParamInfo<PhaseFault>& row) {
                           std::string name = std::string(row.param.fault) + "_" + row.param.command;
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

#if !defined(_WIN32)
struct SignalCase {
  const char* name;
  int signalNumber;
  const char* fault;
  std::vector<std::string> args;  // {module}, {dll}, {dir} stand for paths of the test
  const char* runningMark;         // a directory whose appearance in TMPDIR shows the run under way
  const char* childMark;           // and a command line of a running child's that shows it too
  bool userOut;                    // OUT is a file the user had before the run
};

void PrintTo(const SignalCase& row, std::ostream* out) { *out << row.name; }

class QvhostSignal : public QvhostOwnTemp, public testing::WithParamInterface<SignalCase> {
 protected:
  // A process's command line, its arguments joined by spaces.
  static std::string commandOf(const std::string& process) {
    std::ifstream command("/proc/" + process + "/cmdline", std::ios::binary);
    std::stringstream content;
    content << command.rdbuf();
    std::string text = content.str();
    for (char& c : text) c = c == '\0' ? ' ' : c;
    return text;
  }

  // A path under `dir` whose name starts with `prefix`, searched to two levels; "" if none.
  static std::string findUnder(const std::string& dir, const std::string& prefix) {
    std::error_code failed;
    for (std::filesystem::recursive_directory_iterator entries(dir, failed), end; !failed && entries != end;
         entries.increment(failed)) {
      if (entries.depth() > 1) continue;
      if (entries->path().filename().string().rfind(prefix, 0) == 0) return entries->path().string();
    }
    return "";
  }
};

// The module hangs, so the run is under way until the signal ends it, however long it takes to
// get there (under wine: until the Windows process, or wine's session for the run, is up).
TEST_P(QvhostSignal, EndsTheWholeRunAndLeavesNothing) {
  const SignalCase& c = GetParam();
  const std::string in = writeAudio("in.wav", 1, 48000, 48000, "float", [](int32_t f, int32_t) { return (f % 100) / 100.0f; });
  const std::string userFile = "the user's own file, which a render that does not finish leaves as it is";
  if (c.userOut) std::ofstream(path("out.wav"), std::ios::binary) << userFile;
  // {fifo}: a stream that the test holds open, so that qvhost waits in a read of its own, not in
  // the module. Its header declares a stream writer's length: every later byte would be audio.
  int fifoWriter = -1;
  for (const std::string& arg : c.args) {
    if (arg != "{fifo}") continue;
    ASSERT_EQ(mkfifo(path("in.fifo").c_str(), 0600), 0);
    fifoWriter = open(path("in.fifo").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fifoWriter, 0);
    const std::string stream = "RIFF" + le(0xFFFFFFFFu, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(48000, 4) +
                               le(96000, 4) + le(2, 2) + le(16, 2) + "data" + le(0xFFFFFFFFu, 4) + std::string(8192, '\0');
    ASSERT_EQ(write(fifoWriter, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
  }
  std::vector<std::string> argv = {binary(kProgram)};
  for (std::string arg : c.args) {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{module}", fixtureModule()},
                                     {"{dll}", binary("fixture_module.dll")}, {"{dir}", dir_},
                                     {"{fifo}", path("in.fifo")}}) {
      if (arg.find(key) != std::string::npos) arg.replace(arg.find(key), key.size(), value);
    }
    argv.push_back(arg);
  }
  setEnvironment("QV_FIXTURE_FAULT", c.fault);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    // Nothing of the run, wine's server included, keeps the test's own streams open.
    if (freopen("/dev/null", "w", stdout) == nullptr || freopen(path("stderr.txt").c_str(), "w", stderr) == nullptr) _exit(126);
    // A test started in the background may have SIGINT ignored, which qvhost would keep.
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) signal(signalNumber, SIG_DFL);
    execv(args[0], args.data());
    _exit(127);
  }
  setEnvironment("QV_FIXTURE_FAULT", nullptr);
  int status = 0;
  bool ended = false;
  const auto underWay = [&] {
    if (findUnder(temp_, c.runningMark).empty()) return false;
    for (const std::string& process : processesLeft()) {
      if (commandOf(process).find(c.childMark) != std::string::npos) return true;
    }
    return false;
  };
  // Generous: wine may take long to start on a loaded machine.
  const int64_t startDeadline = qvhost::monotonicMs() + 120000;
  // What was seen is kept: a run under way may be between two of its children a moment later.
  bool reached = false;
  while (!(reached = underWay()) && !ended && qvhost::monotonicMs() < startDeadline) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    const timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  ASSERT_FALSE(ended) << "qvhost ended before the signal, with status " << status << ": " << readText(path("stderr.txt"));
  if (!reached) {
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(reached) << "the run did not get under way";
  ::kill(pid, c.signalNumber);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signalNumber) << "status " << status;
  if (fifoWriter >= 0) close(fifoWriter);
  if (c.userOut) {
    EXPECT_EQ(readText(path("out.wav")), userFile) << "the user's file was changed";
  } else {
    EXPECT_FALSE(exists(path("out.wav"))) << "the partial output was left";
  }
  std::remove(path("stderr.txt").c_str());
  // in.wav and tmp, the FIFO and the user's file where the case has them
  const size_t expected = 2 + (fifoWriter >= 0 ? 1 : 0) + (c.userOut ? 1 : 0);
  EXPECT_EQ(listDir().size(), expected) << "a file was left beside the input";
  std::vector<std::string> left;
  std::error_code failed;
  for (std::filesystem::directory_iterator entries(temp_, failed), end; !failed && entries != end; entries.increment(failed)) {
    left.push_back(entries->path().filename().string());
  }
  EXPECT_TRUE(left.empty()) << "left in TMPDIR: " << (left.empty() ? "" : left[0]);
  // Wine's server and services leave the child's process group, and go with the rest: those
  // that outlived the run by minutes kept a check child alive. The bound is generous: ended
  // processes are reaped by others, at their own pace.
  const int64_t deadline = qvhost::monotonicMs() + 30000;
  while (!processesLeft().empty() && qvhost::monotonicMs() < deadline) {
    const timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  for (const std::string& process : processesLeft()) {
    ADD_FAILURE() << "process " << process << " (" << commandOf(process) << ") of the run is still running";
  }
}

const SignalCase kSignalCases[] = {
    {"validate_sigterm", SIGTERM, "hang", {"validate", "{module}", "--check", "basic-processing", "--watchdog", "3600", "--timeout", "3600"},
     "qvhost-validate-", " serve ", false},
    {"render_sigint", SIGINT, "hang-in-block-3", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--block", "64", "--quiet", "--timeout", "3600"},
     "qvhost-render-", " serve ", false},
    {"render_of_a_stream_over_a_file_sigint", SIGINT, "", {"render", "{module}", "{fifo}", "{dir}/out.wav", "--quiet"},
     "qvhost-render-", " serve ", true},
    {"compare_sighup", SIGHUP, "hang-in-block-3", {"compare", "{module}", "{module}", "--timeout", "3600"}, "qvhost-", " serve ", false},
    {"windows_validate_sighup", SIGHUP, "hang", {"validate", "{dll}", "--check", "basic-processing", "--watchdog", "3600", "--timeout", "3600"},
     "qvhost-validate-", "\\qvhost.exe serve ", false},  // the Windows process itself, in wine
    {"windows_render_sigterm", SIGTERM, "hang-in-block-3", {"render", "{dll}", "{dir}/in.wav", "{dir}/out.wav", "--block", "64", "--quiet", "--timeout", "3600"},
     "qvhost-render-", "\\system32\\services.exe", false},  // wine's session of the run, up
};

INSTANTIATE_TEST_SUITE_P(Signals, QvhostSignal, testing::ValuesIn(kSignalCases),
                         [](const testing::TestParamInfo<SignalCase>& row) { return std::string(row.param.name); });

// Scratch directories say whose they are: a run's first one removes those of this system's
// runs that are no longer alive, and leaves a live run's, another system's and any other name.
TEST_F(QvhostOwnTemp, RemovesTheScratchOfRunsThatEndedWithoutRemovingIt) {
  const pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  char link[64] = {};
  ASSERT_GT(readlink("/proc/self/ns/pid", link, sizeof link - 1), 0);
  std::string ns;
  for (const char* c = link; *c != '\0'; ++c) {
    if (*c >= '0' && *c <= '9') ns += *c;
  }
  // This process's start time, field 22 of its stat, the 20th after the command's name.
  std::ifstream statFile("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string started;
  for (int field = 0; field < 20; ++field) fields >> started;
  ASSERT_FALSE(started.empty());
  const std::string self = ns + "." + std::to_string(getpid());
  const std::vector<std::string> ended = {
      temp_ + "/qvhost-render-" + ns + "." + std::to_string(gone) + "-AbC123",                // no such process
      temp_ + "/qvhost-render-" + ns + "." + std::to_string(gone) + "." + started + "-AbC123",
      temp_ + "/qvhost-render-" + self + ".1-AbC123",  // its pid now another process's, started later
  };
  const std::vector<std::string> kept = {
      temp_ + "/qvhost-render-" + self + "-AbC123",                    // alive (a name without its start)
      temp_ + "/qvhost-render-" + self + "." + started + "-AbC123",    // alive
      temp_ + "/qvhost-render-1." + std::to_string(gone) + "-AbC123",  // another namespace's
      temp_ + "/qvhost-render-AbC123",                                 // whose, it does not say
  };
  for (const std::vector<std::string>* list : {&ended, &kept}) {
    for (const std::string& dir : *list) {
      mkdirHere(dir);
      std::ofstream(dir + "/trace") << "left\n";
    }
  }
  const Outcome run = qvhost({"validate", fixtureModule(), "--check", "description", "--timeout", kCheckHangGuard});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  for (const std::string& dir : ended) EXPECT_FALSE(exists(dir + "/trace")) << "the scratch of an ended run was left: " << dir;
  for (const std::string& dir : kept) EXPECT_TRUE(exists(dir + "/trace")) << dir << " was removed";
}
#endif

#if defined(_WIN32)
// The same for the Windows build, which tells a process by its id and its creation time: a live
// run's scratch, with or without the time in its name, is kept; an ended one's is removed.
TEST_F(QvhostOwnTemp, RemovesTheScratchOfEndedWindowsRunsAndKeepsLiveOnes) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  char command[] = "cmd.exe /c exit 0";
  ASSERT_TRUE(CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                             &child));
  WaitForSingleObject(child.hProcess, INFINITE);
  const std::string gone = std::to_string(child.dwProcessId);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  FILETIME created{}, exited{}, kernel{}, user{};
  ASSERT_TRUE(GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user));
  const std::string started =
      std::to_string((static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime);
  const std::string self = "w." + std::to_string(GetCurrentProcessId());
  const std::vector<std::string> ended = {temp_ + "\\qvhost-render-w." + gone + "-AbC123"};
  const std::vector<std::string> kept = {
      temp_ + "\\qvhost-render-" + self + "-AbC123",                  // alive (a name without its start)
      temp_ + "\\qvhost-render-" + self + "." + started + "-AbC123",  // alive
  };
  for (const std::vector<std::string>* list : {&ended, &kept}) {
    for (const std::string& dir : *list) {
      mkdirHere(dir);
      std::ofstream(dir + "\\trace") << "left\n";
    }
  }
  const Outcome run = qvhost({"validate", fixtureModule(), "--check", "description", "--timeout", kCheckHangGuard});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  for (const std::string& dir : ended) EXPECT_FALSE(exists(dir + "\\trace")) << "the scratch of an ended run was left: " << dir;
  for (const std::string& dir : kept) EXPECT_TRUE(exists(dir + "\\trace")) << dir << " was removed";
}
#endif

}  // namespace
}  // namespace qvcli
