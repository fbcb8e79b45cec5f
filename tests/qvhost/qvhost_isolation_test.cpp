// qvhost against modules that crash or hang in each phase of their life: every command that
// reaches the phase fails with status 1 and names the phase, leaves no process running and
// nothing in its temporary directory. The hangs are endless loops, so only the limit ends them.
// On Linux also qvhost ended by a terminating signal in the middle of a run, and the scratch of
// runs that ended without removing theirs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/qvhost/qvhost_cli_harness.h"

#if !defined(_WIN32)
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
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
  // What shows the run under way: a directory in TMPDIR named from this ("A/B": one named from B
  // inside one named from A), and a process of the run, this program, with this command among its
  // arguments.
  const char* runningDirectory;
  const char* runningProgram;
  const char* runningCommand;
  bool wine;  // run by the Windows build under wine
};

void PrintTo(const SignalCase& row, std::ostream* out) { *out << row.name; }

class QvhostSignal : public QvhostOwnTemp, public testing::WithParamInterface<SignalCase> {
 protected:
  // A path under `dir` whose name starts with `prefix`, searched to two levels; "" if none.
  // A process of the run that is `program` (by its name, not a launcher's argument: wine names
  // its processes after the Windows program) with `command` among its arguments.
  bool processRunning(const std::string& program, const std::string& command) const {
    for (const std::string& process : processesLeft()) {
      std::string name = readText("/proc/" + process + "/comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      const std::string arguments = readText("/proc/" + process + "/cmdline");
      if (name == program && arguments.find(std::string(1, '\0') + command + '\0') != std::string::npos) return true;
    }
    return false;
  }

  static bool found(const std::string& dir, const std::string& prefixes) {
    const size_t slash = prefixes.find('/');
    const std::string first = prefixes.substr(0, slash);
    std::error_code failed;
    for (std::filesystem::directory_iterator entries(dir, failed), end; !failed && entries != end; entries.increment(failed)) {
      if (entries->path().filename().string().rfind(first, 0) != 0) continue;
      if (slash == std::string::npos || found(entries->path().string(), prefixes.substr(slash + 1))) return true;
    }
    return false;
  }
};

// The module hangs, so the run is under way until the signal ends it, however long it takes to
// get there.
TEST_P(QvhostSignal, EndsTheWholeRunAndLeavesNothing) {
  const SignalCase& c = GetParam();
  const std::string in = writeAudio("in.wav", 1, 48000, 48000, "float", [](int32_t f, int32_t) { return (f % 100) / 100.0f; });
  std::vector<std::string> argv = {binary(kProgram)};
  for (std::string arg : c.args) {
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{module}", fixtureModule()},
                                     {"{dll}", binary("fixture_module.dll")}, {"{dir}", dir_}}) {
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
    execv(args[0], args.data());
    _exit(127);
  }
  setEnvironment("QV_FIXTURE_FAULT", nullptr);
  int status = 0;
  bool ended = false;
  auto underWay = [&] {
    return found(temp_, c.runningDirectory) &&
           processRunning(c.runningProgram, c.runningCommand);
  };
  // A guard against a run that never shows its mark (a renamed child), far beyond any start-up.
  constexpr int kMostPolls = 60000;  // of 10 ms each
  int polls = 0;
  while (!underWay() && !ended && ++polls < kMostPolls) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    const timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  if (polls >= kMostPolls) ::kill(pid, SIGKILL);
  ASSERT_LT(polls, kMostPolls) << "the run never showed " << c.runningDirectory << " and " << c.runningProgram << " "
                               << c.runningCommand;
  ASSERT_FALSE(ended) << "qvhost ended before the signal, with status " << status << ": " << readText(path("stderr.txt"));
  ::kill(pid, c.signalNumber);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signalNumber) << "status " << status;
  EXPECT_FALSE(exists(path("out.wav"))) << "the partial output was left";
  std::remove(path("stderr.txt").c_str());
  EXPECT_EQ(listDir().size(), 2u) << "a file was left beside the input";  // in.wav and tmp
  // Wine's own server, which outlives its last client by some seconds, keeps its socket in
  // TMPDIR: it is wine's, not the run's.
  std::vector<std::string> left;
  std::error_code failed;
  for (std::filesystem::directory_iterator entries(temp_, failed), end; !failed && entries != end; entries.increment(failed)) {
    const std::string name = entries->path().filename().string();
    if (!(c.wine && name.rfind("wine-", 0) == 0)) left.push_back(name);
  }
  EXPECT_TRUE(left.empty()) << "left in TMPDIR: " << (left.empty() ? "" : left[0]);
  for (const std::string& process : processesLeft()) {
    std::ifstream command("/proc/" + process + "/cmdline");
    std::string text;
    std::getline(command, text, '\0');
    // Wine's server and its system services (services.exe, winedevice.exe, ...) are wine's,
    // shared by what runs in the prefix, and wind down by themselves once nothing else runs.
    if (c.wine && text.find("qvhost") == std::string::npos) continue;
    ADD_FAILURE() << "process " << process << " (" << text << ") of the run is still running";
  }
}

// Every child is a module server ("qvhost serve", "qvhost.exe serve" under wine, whose scratch
// lies in the Linux build's).
const SignalCase kSignalCases[] = {
    {"validate_sigterm", SIGTERM, "hang", {"validate", "{module}", "--check", "basic-processing", "--watchdog", "3600", "--timeout", "3600"},
     "qvhost-validate-", "qvhost", "serve", false},
    {"render_sigint", SIGINT, "hang-in-block-3", {"render", "{module}", "{dir}/in.wav", "{dir}/out.wav", "--block", "64", "--quiet", "--timeout", "3600"},
     "qvhost-render-", "qvhost", "serve", false},
    {"windows_render_sigterm", SIGTERM, "hang-in-block-3", {"render", "{dll}", "{dir}/in.wav", "{dir}/out.wav", "--block", "64", "--quiet", "--timeout", "3600"},
     "qvhost-render-", "qvhost.exe", "serve", true},
    {"windows_validate_sighup", SIGHUP, "hang", {"validate", "{dll}", "--check", "basic-processing", "--watchdog", "3600", "--timeout", "3600"},
     "qvhost-windows-/qvhost-validate-", "qvhost.exe", "serve", true},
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
  const std::string ended = temp_ + "/qvhost-render-" + ns + "." + std::to_string(gone) + "-AbC123";
  const std::string alive = temp_ + "/qvhost-render-" + ns + "." + std::to_string(getpid()) + "-AbC123";
  const std::string elsewhere = temp_ + "/qvhost-render-1." + std::to_string(gone) + "-AbC123";
  const std::string unnamed = temp_ + "/qvhost-render-AbC123";
  for (const std::string& dir : {ended, alive, elsewhere, unnamed}) {
    mkdirHere(dir);
    std::ofstream(dir + "/trace") << "left\n";
  }
  const Outcome run = qvhost({"validate", fixtureModule(), "--check", "description", "--timeout", kCheckHangGuard});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_FALSE(exists(ended + "/trace")) << "the scratch of an ended run was left";
  for (const std::string& dir : {alive, elsewhere, unnamed}) EXPECT_TRUE(exists(dir + "/trace")) << dir << " was removed";
}
#endif

}  // namespace
}  // namespace qvcli
