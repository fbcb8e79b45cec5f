// qvhost told to stop: SIGINT, SIGTERM or SIGHUP in the middle of a run ends every process of
// the run (wine's included), removes its temporary directories and any unfinished output,
// leaves what the user had in place, and ends qvhost with that signal, as a shell sees it. And
// what a run killed outright leaves, the next run removes, but never a live run's. Linux only:
// these are a shell's signals; a Windows module is run by the Windows build under wine.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/qvhost/qvhost_cli_harness.h"
#include "tools/hostlib/processes/child_process.h"
#include "tools/hostlib/processes/run_identity.h"

namespace qvcli {
namespace {

namespace fs = std::filesystem;

struct Interruption {
  const char* command;     // render, render-from-fifo, validate or compare
  const char* module;      // a file next to the test, fixture_module.so or fixture_module.dll
  int signalNumber;
  const char* childShows;  // in a command line of the run's children once the run is under way
  const char* scratch;     // what TMPDIR holds by then: directory names' beginnings, '/' between levels
};

void PrintTo(const Interruption& row, std::ostream* out) {
  *out << row.command << " of " << row.module << ", " << qvhost::signalName(row.signalNumber);
}

// Polls `done` every few milliseconds for at most `limitMs`; answers its last value.
bool within(int limitMs, const std::function<bool()>& done) {
  const int64_t deadline = qvhost::monotonicMs() + limitMs;
  while (!done()) {
    if (qvhost::monotonicMs() > deadline) return done();
    const timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return true;
}

// The parent of process `pid`, or -1.
pid_t parentOf(const std::string& pid) {
  const std::string stat = readText("/proc/" + pid + "/stat");
  const size_t nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos) return -1;
  char state = 0;
  int parent = -1;
  return std::sscanf(stat.c_str() + nameEnd + 1, " %c %d", &state, &parent) == 2 ? parent : -1;
}

// Whether `base` holds a path whose levels begin with the parts of `pattern` ("qvhost-wine-/qvhost-validate-").
bool holdsScratch(const fs::path& base, const std::string& pattern) {
  const size_t slash = pattern.find('/');
  const std::string first = pattern.substr(0, slash);
  std::error_code failed;
  for (fs::directory_iterator entry(base, failed), end; !failed && entry != end; entry.increment(failed)) {
    if (entry->path().filename().string().rfind(first, 0) != 0) continue;
    if (slash == std::string::npos || holdsScratch(entry->path(), pattern.substr(slash + 1))) return true;
  }
  return false;
}

class QvhostTermination : public QvhostCliWithTemp, public testing::WithParamInterface<Interruption> {
 protected:
  void SetUp() override {
    QvhostCliWithTemp::SetUp();
    // A test run in the background may have been started with SIGINT ignored, which qvhost would
    // then keep ignoring, as it should: its default comes from here.
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) signal(signalNumber, SIG_DFL);
  }
  void TearDown() override {
    if (fifoWriter_ >= 0) close(fifoWriter_);
    QvhostCliWithTemp::TearDown();
  }

  std::vector<std::string> commandLine(const Interruption& c) {
    const std::string module = binary(c.module);
    const std::string command = c.command;
    if (command == "validate") return {"validate", module, "--timeout", kCheckHangGuard, "--watchdog", kCheckHangGuard};
    if (command == "compare") return {"compare", module, module, "--timeout", kCheckHangGuard};
    if (command == "render") {
      const std::string in = writeAudio("in.wav", 1, 8192, 48000, "float", [](int32_t f, int32_t) {
        return static_cast<float>(f % 100) / 100.0f;
      });
      return {"render", module, in, path("out.wav"), "--quiet", "--timeout", kCheckHangGuard};
    }
    // A stream that the test holds open: qvhost waits in a read of its own, not in the module.
    // Its header declares a stream writer's length, so every byte is audio to wait for.
    const std::string fifo = path("in.fifo");
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fifoWriter_ = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    const std::string header = "RIFF" + le(0xFFFFFFFFu, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
                               le(48000, 4) + le(96000, 4) + le(2, 2) + le(16, 2) + "data" + le(0xFFFFFFFFu, 4);
    const std::string audio = header + std::string(16384, '\0');
    EXPECT_EQ(write(fifoWriter_, audio.data(), audio.size()), static_cast<ssize_t>(audio.size()));
    return {"render", binary(c.module), fifo, path("out.wav"), "--quiet"};
  }

  // The command lines of the processes of the run, other than qvhost itself.
  std::string childCommandLines(const std::string& qvhostPid) const {
    std::string lines;
    for (const std::string& pid : processesLeft()) {
      if (pid == qvhostPid) continue;
      std::string line = readText("/proc/" + pid + "/cmdline");
      for (char& c : line) c = c == '\0' ? ' ' : c;
      lines += line + "\n";
    }
    return lines;
  }

  bool fifoDrained() const {
    int unread = 0;
    return fifoWriter_ < 0 || (ioctl(fifoWriter_, FIONREAD, &unread) == 0 && unread == 0);
  }

  int fifoWriter_ = -1;
};

TEST_P(QvhostTermination, EndsTheRunWithTheSignalAndLeavesNothing) {
  const Interruption& c = GetParam();
  const std::string userFile = "the user's own file, which a render that does not finish leaves as it is";
  const bool existingOut = std::string(c.command) == "render-from-fifo";
  if (existingOut) {
    std::FILE* out = std::fopen(path("out.wav").c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs(userFile.c_str(), out);
    std::fclose(out);
  }
  setEnvironment("QV_FIXTURE_FAULT", "hang-in-block-3");
  qvhost::ChildProcess::Options options;
  options.in = qvhost::ChildProcess::Stream::kNull;
  options.out = qvhost::ChildProcess::Stream::kNull;
  options.err = qvhost::ChildProcess::Stream::kFile;
  options.errPath = path("stderr.txt");
  std::vector<std::string> argv = commandLine(c);
  argv.insert(argv.begin(), binary(kProgram));
  std::string error;
  std::unique_ptr<qvhost::ChildProcess> run = qvhost::ChildProcess::start(argv, options, &error);
  ASSERT_NE(run, nullptr) << error;
  setEnvironment("QV_FIXTURE_FAULT", nullptr);

  // Under way: the child that the signal must end is running and the scratch is there (for the
  // Windows build, inside this run's own, not in the wine prefix). Generous: wine may start slowly.
  std::string qvhostPid;
  const bool underWay = within(120000, [&] {
    for (const std::string& pid : processesLeft()) {
      if (qvhostPid.empty() && parentOf(pid) == getpid()) qvhostPid = pid;
    }
    return childCommandLines(qvhostPid).find(c.childShows) != std::string::npos && holdsScratch(temp_, c.scratch) &&
           fifoDrained();
  });
  ASSERT_TRUE(underWay) << "the run never got under way; its processes:\n"
                        << childCommandLines("") << "standard error: " << readText(path("stderr.txt"));
  ASSERT_FALSE(qvhostPid.empty());
  ASSERT_EQ(kill(std::stoi(qvhostPid), c.signalNumber), 0);

  // Generous: ending a wine tree takes its time on a loaded machine; a signal that nothing
  // handles leaves the run hanging until this limit.
  const qvhost::ChildProcess::Exit exit = run->wait(60000);
  EXPECT_TRUE(exit.signalled && exit.code == c.signalNumber)
      << "qvhost " << exit.describe() << "; standard error: " << readText(path("stderr.txt"));
  // wineserver and wine's services, started for the run, go once its last process has gone.
  EXPECT_TRUE(within(30000, [&] { return processesLeft().empty(); }))
      << "processes of the run still running:\n" << childCommandLines("");
  std::error_code failed;
  for (fs::directory_iterator entry(temp_, failed), end; !failed && entry != end; entry.increment(failed)) {
    EXPECT_NE(entry->path().filename().string().rfind("qvhost-", 0), 0u) << "left in TMPDIR: " << entry->path();
  }
  if (existingOut) {
    EXPECT_EQ(readText(path("out.wav")), userFile);
  } else {
    EXPECT_FALSE(exists(path("out.wav"))) << "an unfinished output was left";
  }
  for (const std::string& name : listDir()) {
    EXPECT_EQ(name.find(".qvhost-"), std::string::npos) << "an unfinished output's temporary file was left: " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, QvhostTermination,
    testing::Values(Interruption{"render", "fixture_module.so", SIGTERM, " bridge ", "qvhost-render-"},
                    Interruption{"render-from-fifo", "Quorvantine.so", SIGINT, " bridge ", "qvhost-render-"},
                    Interruption{"validate", "fixture_module.so", SIGHUP, " validate-check ", "qvhost-validate-"},
                    Interruption{"compare", "fixture_module.so", SIGINT, " compare-trace ", "qvhost-compare-"},
                    Interruption{"render", "fixture_module.dll", SIGHUP, "qvhost.exe bridge ", "qvhost-render-"},
                    Interruption{"validate", "fixture_module.dll", SIGTERM, "qvhost.exe validate-check ",
                                 "qvhost-wine-/qvhost-validate-"}),
    [](const testing::TestParamInfo<Interruption>& row) {
      std::string name = std::string(row.param.command) + "_" + row.param.module + "_" +
                         qvhost::signalName(row.param.signalNumber);
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

class QvhostScratch : public QvhostCliWithTemp {};

TEST_F(QvhostScratch, TheNextRunRemovesOnlyTheScratchOfRunsThatHaveEnded) {
  const std::string own = qvhost::thisRunTag();
  const std::string pid = own.substr(0, own.find('.'));
  const std::string pidNamespace = own.substr(own.rfind('.') + 1);
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);

  struct Case {
    std::string name;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"qvhost-render-" + std::to_string(ended) + ".1." + pidNamespace + "-AbCdEf", false},  // no such process
      {"qvhost-validate-" + pid + ".1." + pidNamespace + "-AbCdEf", false},  // its pid now another process's
      {"qvhost-compare-" + own + "-AbCdEf", true},                           // alive: this test
      {"qvhost-render-" + pid + ".1.1-AbCdEf", true},                        // another pid namespace's
      {"qvhost-render-AbCdEf", true},                                        // whose, it does not say
  };
  for (const Case& c : cases) {
    mkdirHere(temp_ + "/" + c.name);
    std::FILE* inside = std::fopen((temp_ + "/" + c.name + "/trace.bin").c_str(), "wb");
    ASSERT_NE(inside, nullptr);
    std::fclose(inside);
  }
  // Named as an ended run's, but no directory of qvhost's: a link (and what it names) and a file.
  const std::string outside = path("outside");
  mkdirHere(outside);
  const std::string link = temp_ + "/qvhost-render-" + std::to_string(ended) + ".1." + pidNamespace + "-Link00";
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  const std::string file = temp_ + "/qvhost-render-" + std::to_string(ended) + ".1." + pidNamespace + "-File00";
  std::fclose(std::fopen(file.c_str(), "wb"));
  std::fclose(std::fopen((outside + "/kept.txt").c_str(), "wb"));

  const Outcome info = qvhost({"info", fixtureModule()});
  EXPECT_EQ(info.status, 0) << info.err;
  for (const Case& c : cases) EXPECT_EQ(exists(temp_ + "/" + c.name + "/trace.bin"), c.kept) << c.name;
  std::error_code failed;
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link, failed)));
  EXPECT_TRUE(exists(outside + "/kept.txt"));
  EXPECT_TRUE(exists(file));
  fs::remove_all(outside, failed);
}

}  // namespace
}  // namespace qvcli
