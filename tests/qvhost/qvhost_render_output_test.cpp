// Where and how qvhost render writes: every kind of destination as it is, the format from the
// extension or --format, and what the input carries besides its audio.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/qvhost/audio_metadata_fixture.h"
#include "tests/qvhost/qvhost_cli_harness.h"
#include "tools/hostlib/audio_files/audio_file.h"

#if defined(_WIN32)
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qvcli {
namespace {

using qvhost::AudioFormat;

// An existing path keeps its kind, mode and owner, and gets the same bytes a new file would:
// standard output is a stream (no file named "-"), a read-only file is refused untouched, a
// symlink is written through, a FIFO is written as a stream, and a full device says so.
TEST_F(QvhostCli, OutputKeepsEveryExistingPathAsItIs) {
  const std::string in = makeSignal("in.wav", "1");
  const std::vector<std::string> render = {"render", nativeModule(), in};
  auto renderTo = [&](const std::string& out) {
    std::vector<std::string> args = render;
    args.insert(args.end(), {out, "--clip", "2"});
    return qvhost(args);
  };
  ASSERT_EQ(renderTo(path("new.wav")).status, 0);
  const std::string expected = readText(path("new.wav"));
  ASSERT_GT(expected.size(), 200000u);

  const Outcome toStdout = renderTo("-");
  ASSERT_EQ(toStdout.status, 0) << toStdout.err;
  EXPECT_TRUE(toStdout.out == expected) << toStdout.out.size() << " bytes on standard output";
  EXPECT_NE(toStdout.err.find("rendered '"), std::string::npos) << "the summary goes to standard error";
  EXPECT_FALSE(exists("-"));

  { std::ofstream(path("locked.wav")) << "keep me"; }
#if defined(_WIN32)
  _chmod(path("locked.wav").c_str(), _S_IREAD);
#else
  chmod(path("locked.wav").c_str(), 0444);
#endif
  expectOneLineFailure(renderTo(path("locked.wav")), "is read-only, so it is left as it is");
  EXPECT_EQ(readText(path("locked.wav")), "keep me");
#if defined(_WIN32)
  _chmod(path("locked.wav").c_str(), _S_IREAD | _S_IWRITE);
#else
  { std::ofstream(path("shared.wav")) << "old"; }
  chmod(path("shared.wav").c_str(), 0640);
  ASSERT_EQ(symlink("shared.wav", path("link.wav").c_str()), 0);
  ASSERT_EQ(symlink("made.wav", path("dangling.wav").c_str()), 0);
  for (const char* out : {"shared.wav", "link.wav", "dangling.wav"}) {
    const Outcome run = renderTo(path(out));
    EXPECT_EQ(run.status, 0) << out << ": " << run.err;
  }
  struct stat info {};
  ASSERT_EQ(lstat(path("shared.wav").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_TRUE(readText(path("shared.wav")) == expected);
  for (const char* link : {"link.wav", "dangling.wav"}) {
    ASSERT_EQ(lstat(path(link).c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << link << " is no longer a symlink";
  }
  EXPECT_TRUE(readText(path("made.wav")) == expected);

  ASSERT_EQ(mkfifo(path("pipe.wav").c_str(), 0600), 0);
  std::string fromFifo;
  std::thread listener([&] { fromFifo = readText(path("pipe.wav")); });
  const Outcome toFifo = renderTo(path("pipe.wav"));
  listener.join();
  EXPECT_EQ(toFifo.status, 0) << toFifo.err;
  ASSERT_EQ(lstat(path("pipe.wav").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
  EXPECT_TRUE(fromFifo == expected) << fromFifo.size() << " bytes through the FIFO";

  // A device is written as it is: /dev/full refuses every write with the system's reason.
  const Outcome toFull = renderTo("/dev/full");
  expectOneLineFailure(toFull, "cannot write '/dev/full': No space left on device");
  ASSERT_EQ(stat("/dev/full", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
#endif
  // Nothing but the outputs themselves: no temporary file left anywhere.
  for (const std::string& name : listDir()) EXPECT_EQ(name.find(".qvhost-"), std::string::npos) << name;
}

#if !defined(_WIN32)
// Audio is not written to a terminal: OUT "-" with standard output on one (a pseudo-terminal
// here) is refused, for render and signal alike, before anything is written.
TEST_F(QvhostCli, AudioIsNotWrittenToATerminal) {
  const std::string in = makeSignal("in.wav", "1");
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const std::string screen = ptsname(terminal);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"render", nativeModule(), in, "-"},
                                               std::vector<std::string>{"signal", "-", "-s", "1"}}) {
    const Outcome run = qvhostWithOutput(screen, args);
    expectOneLineFailure(run, "standard output is a terminal, and audio is no text");
    EXPECT_EQ(run.status, 2) << args[0];
  }
  close(terminal);
}
#endif

// OUT's extension chooses the container unless --format, in any case, says otherwise; what the
// input carries (its layout, texts, broadcast description, cue points and loops) goes into a WAV
// output whole, and into another container as far as it holds it, with one warning that names
// the rest.
TEST_F(QvhostCli, OutputFormatFollowsTheExtensionAndKeepsTheMetadata) {
  qvhost::AudioWriteOptions options;
  options.metadata = qvtest::everyKindOfMetadata();
  std::string error;
  {
    auto writer = qvhost::openAudioWriter(path("quad.wav"), AudioFormat{"wav", "pcm24"}, 48000, 4, &error, options);
    ASSERT_NE(writer, nullptr) << error;
    std::vector<float> data(4 * 4800, 0.25f);
    ASSERT_TRUE(writer->write(data.data(), 4800));
    ASSERT_TRUE(writer->finish(&error)) << error;
  }
  const Outcome toWav = qvhost({"render", nativeModule(), path("quad.wav"), path("out.wav")});
  ASSERT_EQ(toWav.status, 0) << toWav.err;
  EXPECT_EQ(toWav.err, "");
  qvtest::expectSameMetadata(readAudio(path("out.wav")).info.metadata, qvtest::everyKindOfMetadata());
#if defined(_WIN32)
  expectOneLineFailure(qvhost({"render", nativeModule(), path("quad.wav"), path("out.flac")}),
                       "out.flac': this build cannot write flac (it writes containers wav (.wav, .wave), wavex, rf64 (.rf64);");
#else
  const Outcome toFlac = qvhost({"render", nativeModule(), path("quad.wav"), path("out.flac")});
  ASSERT_EQ(toFlac.status, 0) << toFlac.err;
  EXPECT_EQ(toFlac.err, "qvhost render: warning: '" + path("out.flac") + "' (flac:pcm24) cannot hold the tag 'IENG', the "
            "broadcast description (bext), the cue points and the sampler's loop points (smpl) of '" +
            path("quad.wav") + "': left out\n");
  const Audio flac = readAudio(path("out.flac"));
  EXPECT_EQ(flac.info.format.container, "flac");
  ASSERT_EQ(flac.info.metadata.tags.size(), 3u);
  EXPECT_EQ(flac.info.metadata.tags[0].value, "Quad test");
  EXPECT_EQ(flac.info.metadata.channelMask, 0x33u);  // FLAC's own layout of four channels
  const Outcome strict = qvhost({"render", nativeModule(), path("quad.wav"), path("strict.flac"), "--strict"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_FALSE(exists(path("strict.flac")));
  ASSERT_EQ(qvhost({"render", nativeModule(), path("quad.wav"), path("float.wav"), "--format", "WAV:FLOAT", "--quiet"}).status, 0);
  // A layout makes it the extensible form, which is named apart.
  EXPECT_EQ(readAudio(path("float.wav")).info.format.describe(), "wavex:float");
#endif
}

}  // namespace
}  // namespace qvcli
