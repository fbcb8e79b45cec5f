// qvhost render: the output is what the module makes of the input, whatever the block size, the
// sleep, the clip factor's source and the number of files; a crash is reported with its block.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/qvhost/qvhost_cli_harness.h"

namespace qvcli {
namespace {

TEST_F(QvhostCli, RenderOfTheTestSignalSleepsWithoutChangingTheAudio) {
  const std::string in = makeSignal("signal.wav");
  const Outcome run = qvhost({"render", nativeModule(), in, path("out.wav"), "--clip", "4", "--format", "float"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The summary: 2 x 576000 samples; the signal's silent and steady stretches let it sleep.
  EXPECT_NE(run.out.find("1152000 samples (2 ch x 576000 frames at 48000 Hz)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" 0 NaN samples"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(" 0 blocks slept"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("x realtime"), std::string::npos);

  const Audio input = readAudio(in);
  const Audio output = readAudio(path("out.wav"));
  EXPECT_EQ(output.info.format.encoding, "float");
  EXPECT_EQ(output.info.sampleRate, 48000);
  EXPECT_EQ(output.info.channels, 2);
  const std::vector<float> expected = directRender(input.samples, 2, nullptr, 4.0f);
  ASSERT_EQ(output.samples.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(output.samples[i], expected[i]) << "sample " << i;
  }
}

TEST_F(QvhostCli, RenderKeepsTheInputFormatAndIgnoresTheBlockSize) {
  const std::string in = makeSignal("signal.wav", "3");
  ASSERT_EQ(qvhost({"render", nativeModule(), in, path("a.wav"), "--clip", "2"}).status, 0);
  const Outcome odd = qvhost({"render", nativeModule(), in, path("b.wav"), "--clip", "2", "--block", "17"});
  ASSERT_EQ(odd.status, 0) << odd.err;
  EXPECT_NE(odd.out.find("blocks processed"), std::string::npos);
  const Audio a = readAudio(path("a.wav"));
  EXPECT_EQ(a.info.format.encoding, "pcm24");
  EXPECT_EQ(a.info.frames, 3 * 48000);
  EXPECT_EQ(readText(path("a.wav")), readText(path("b.wav")));
  // Short options and --opt=value mean the same as the long forms; a repeated option takes its
  // last value, and -q prints nothing but errors.
  const Outcome quiet = qvhost({"render", nativeModule(), in, path("short.wav"), "-c", "5", "-c", "2", "--block=33", "-q"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out + quiet.err, "");
  EXPECT_EQ(readText(path("a.wav")), readText(path("short.wav")));
  // The pin's declared default clip factor, 0.01, when none is given: a gentle bend.
  ASSERT_EQ(qvhost({"render", nativeModule(), in, path("c.wav"), "--format", "wav:pcm16"}).status, 0);
  EXPECT_EQ(readAudio(path("c.wav")).info.format.encoding, "pcm16");
}

// A batch renders each input into the directory under its own name, as one render each would,
// in parallel or not: the directory is made, every input is tried, a missing one is named with
// the system's reason, and the batch fails at the end.
TEST_F(QvhostCli, RenderOfManyFilesGoesToADirectory) {
  const std::string a = makeSignal("a.wav", "1");
  const std::string b = writeAudio("b.wav", 1, 3000, 44100, "float", [](int32_t f, int32_t) { return f * 1e-3f; });
  const std::string c = makeSignal("c.wav", "2");
  for (const char* jobs : {"1", "3"}) {
    const Outcome run = qvhost({"render", nativeModule(), a, path("missing.wav"), b, c, "--out-dir", path("out"),
                                "--clip", "3", "--jobs", jobs});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(countOf(run.out, "rendered '"), 3u) << run.out;
    EXPECT_NE(run.err.find("cannot open '" + path("missing.wav") + "': No such file or directory"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("qvhost render: 3 rendered, 1 failed"), std::string::npos) << run.err;
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
      const std::string single = path(std::string("single-") + name);
      if (!exists(single)) {
        ASSERT_EQ(qvhost({"render", nativeModule(), path(name), single, "--clip", "3"}).status, 0);
      }
      EXPECT_TRUE(readText(path(std::string("out/") + name)) == readText(single)) << name << " with --jobs " << jobs;
      std::remove(path(std::string("out/") + name).c_str());
    }
    removeDirHere(path("out"));
  }
}

TEST_F(QvhostCli, RenderTakesTheClipFactorFromAFile) {
  const int32_t frames = 20000;
  const std::string in = writeAudio("in.wav", 2, frames, 44100, "float", [](int32_t f, int32_t c) {
    return static_cast<float>(std::sin(f * 0.01 + c) * 1.2);
  });
  // A mono clip factor that holds, ramps and steps: steady and streaming stretches.
  const std::string clip = writeAudio("clip.wav", 1, frames, 44100, "float", [](int32_t f, int32_t) {
    return f < 5000 ? 1.0f : f < 12000 ? 1.0f + static_cast<float>(f - 5000) / 1000.0f : 8.0f;
  });
  const Outcome run = qvhost({"render", nativeModule(), in, path("out.wav"), "--clip-file", clip, "--block", "256"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Audio input = readAudio(in);
  const Audio clipAudio = readAudio(clip);
  std::vector<float> clipStereo;
  for (float k : clipAudio.samples) clipStereo.insert(clipStereo.end(), {k, k});
  const std::vector<float> expected = directRender(input.samples, 2, &clipStereo, 0.0f);
  const Audio output = readAudio(path("out.wav"));
  ASSERT_EQ(output.samples.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(output.samples[i], expected[i]) << "sample " << i;
}

// A text file of breakpoints drives the clip factor: held before the first, linear between two,
// a step where two share a time, held after the last; comments, a header, blank lines, CRLF,
// commas and semicolons are taken as they come. At 1024 Hz every frame's time and value is exact, so the clip factor
// the module must see is known frame by frame.
TEST_F(QvhostCli, RenderTakesTheClipFactorFromBreakpoints) {
  const int32_t frames = 1536;
  const std::string in = writeAudio("in.wav", 2, frames, 1024, "float", [](int32_t f, int32_t c) {
    return static_cast<float>(std::sin(f * 0.05 + c) * 0.9);
  });
  {
    std::FILE* text = std::fopen(path("auto.txt").c_str(), "wb");
    ASSERT_NE(text, nullptr);
    std::fputs("# made by hand\r\ntime,clip factor\r\n\n0.25 2\r\n  0.75,6   # ramp up\n0.75\t3\n1;3\n", text);
    std::fclose(text);
  }
  std::vector<float> clip;
  for (int32_t f = 0; f < frames; ++f) {
    const float k = f < 256 ? 2.0f : f < 768 ? 2.0f + static_cast<float>(f - 256) / 128.0f : 3.0f;
    clip.insert(clip.end(), {k, k});
  }
  const Outcome run = qvhost({"render", nativeModule(), in, path("out.wav"), "--clip-file", path("auto.txt"), "--block", "64"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<float> expected = directRender(readAudio(in).samples, 2, &clip, 0.0f);
  const Audio output = readAudio(path("out.wav"));
  ASSERT_EQ(output.samples.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(output.samples[i], expected[i]) << "sample " << i;
}

#if !defined(_WIN32)  // the Windows build writes WAV only, whose family keeps its names
// A batch with --format names each output with that format's extension, keeps a name whose
// extension already fits, and refuses two inputs that would meet under one name.
TEST_F(QvhostCli, BatchOutputsTakeTheExtensionOfTheFormat) {
  makeSignal("a.wav", "1");
  ASSERT_EQ(qvhost({"render", nativeModule(), path("a.wav"), path("b.aiff"), "-q"}).status, 0);
  ASSERT_EQ(qvhost({"render", nativeModule(), path("a.wav"), path("c.flac"), "-q"}).status, 0);
  struct Case {
    const char* format;
    std::vector<std::string> names;  // of a.wav, b.aiff, c.flac in the output directory
    const char* container;
  };
  for (const Case& c : {Case{"flac", {"a.flac", "b.flac", "c.flac"}, "flac"}, Case{"FLAC:pcm16", {"a.flac", "b.flac", "c.flac"}, "flac"},
                        Case{"aiff", {"a.aif", "b.aiff", "c.aif"}, "aiff"}, Case{"rf64", {"a.wav", "b.rf64", "c.rf64"}, "rf64"},
                        Case{"wavex", {"a.wav", "b.wav", "c.wav"}, "wavex"}}) {
    const Outcome run = qvhost({"render", nativeModule(), path("a.wav"), path("b.aiff"), path("c.flac"), "--out-dir", path("out"),
                                "-f", c.format, "-q"});
    ASSERT_EQ(run.status, 0) << c.format << ": " << run.err;
    for (const std::string& name : c.names) {
      ASSERT_TRUE(exists(path("out/" + name))) << c.format << ": " << name;
      EXPECT_EQ(readAudio(path("out/" + name)).info.format.container, c.container) << c.format << ": " << name;
      std::remove(path("out/" + name).c_str());
    }
    removeDirHere(path("out"));  // only when empty: nothing else was written
    EXPECT_FALSE(exists(path("out"))) << c.format;
  }
  // An encoding alone keeps every name.
  ASSERT_EQ(qvhost({"render", nativeModule(), path("a.wav"), path("b.aiff"), "--out-dir", path("out"), "-f", "pcm16", "-q"}).status, 0);
  EXPECT_EQ(readAudio(path("out/b.aiff")).info.format.describe(), "aiff:pcm16");
  EXPECT_EQ(readAudio(path("out/a.wav")).info.format.describe(), "wav:pcm16");
  for (const char* name : {"out/a.wav", "out/b.aiff"}) std::remove(path(name).c_str());
  removeDirHere(path("out"));
  ASSERT_EQ(qvhost({"render", nativeModule(), path("b.aiff"), path("a.ogg"), "-q"}).status, 0);
  expectOneLineFailure(qvhost({"render", nativeModule(), path("a.wav"), path("a.ogg"), "--out-dir", path("new"), "-f", "flac"}),
                       "two inputs would both be written to '" + path("new/a.flac") + "'");
}
#endif

// A module that crashes mid-render is named with its block, and leaves no file behind.
TEST_F(QvhostCli, RenderReportsTheBlockAModuleCrashedIn) {
  const std::string in = writeAudio("in.wav", 1, 10000, 48000, "float", [](int32_t f, int32_t) {
    return f < 5500 ? 0.25f : 2.0f;
  });
  setEnvironment("QV_FIXTURE_FAULT", "crash-on-loud");
  const std::vector<std::string> before = listDir();
  const Outcome run = qvhost({"render", fixtureModule(), in, path("out.wav"), "--block", "1000", "--quiet"});
  EXPECT_EQ(countOf(run.err, "\n"), 1u) << run.err;
  EXPECT_EQ(run.status, 1);
#if defined(_WIN32)
  const std::string cause = "EXCEPTION_ACCESS_VIOLATION";
#else
  const std::string cause = "SIGSEGV";
#endif
  EXPECT_NE(run.err.find("the module crashed in block 5 (" + cause + "); the block holds frames 5000 to 5999"),
            std::string::npos) << run.err;
  EXPECT_EQ(listDir(), before) << "a file was left behind";
}

#if !defined(_WIN32)
// The Windows module, run for real under wine by the Windows module server, renders what the Linux build
// of the same sources renders, bit for bit.
TEST_F(QvhostCli, BridgedRenderOfTheWindowsModuleEqualsTheNativeRender) {
  const std::string in = makeSignal("signal.wav");
  const std::string clip = writeAudio("clip.wav", 1, 12 * 48000, 48000, "float", [](int32_t f, int32_t) {
    return 0.5f + static_cast<float>((f / 4000) % 8);
  });
  for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{{"--clip", "4", "--format", "float"}, {"--clip-file", clip, "--block", "100"}}) {
    std::vector<std::string> native = {"render", binary("Quorvantine.so"), in, path("native.wav")};
    std::vector<std::string> bridged = {"render", binary("Quorvantine.sem"), in, path("bridged.wav")};
    native.insert(native.end(), extra.begin(), extra.end());
    bridged.insert(bridged.end(), extra.begin(), extra.end());
    const Outcome a = qvhost(native);
    const Outcome b = qvhost(bridged);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    const std::string nativeFile = readText(path("native.wav"));
    EXPECT_GT(nativeFile.size(), 1000000u);
    EXPECT_TRUE(nativeFile == readText(path("bridged.wav"))) << extra[0];
    // Same counts on both sides: the same host runs both modules.
    auto counts = [](const std::string& summary) {
      const size_t from = summary.find("samples (");
      return summary.substr(from, summary.find(" NaN samples") - from);
    };
    EXPECT_EQ(counts(a.out), counts(b.out))
        << a.out << b.out;
  }
}

// A /dev/shm too small for a render's audio (1 MB, in a mount namespace of the test's own)
// slows a render and never ends it: the audio travels on the channel instead, to a server of
// either build, and the file is the one rendered with shared memory, bit for bit.
TEST_F(QvhostCli, RenderWithoutRoomInSharedMemorySendsTheAudioOnTheChannel) {
  const std::string cramped = "mount -t tmpfs -o size=1m tmpfs /dev/shm && exec \"$0\" \"$@\"";
  if (run({"unshare", "-m", "sh", "-c", cramped, "true"}).status != 0) {
    GTEST_SKIP() << "this machine permits no mount namespace with a tmpfs of its own (unshare -m, mount)";
  }
  const std::string in = makeSignal("signal.wav");
  const Outcome roomy = qvhost({"render", binary("Quorvantine.so"), in, path("roomy.wav")});
  ASSERT_EQ(roomy.status, 0) << roomy.err;
  const std::string expected = readText(path("roomy.wav"));
  EXPECT_GT(expected.size(), 1000000u);
  for (const char* module : {"Quorvantine.so", "Quorvantine.sem"}) {
    std::remove(path("cramped.wav").c_str());
    const Outcome outcome =
        run({"unshare", "-m", "sh", "-c", cramped, binary("qvhost"), "render", binary(module), in, path("cramped.wav")});
    ASSERT_EQ(outcome.status, 0) << module << "\n" << outcome.err;
    EXPECT_TRUE(readText(path("cramped.wav")) == expected) << module;
  }
}
#endif

}  // namespace
}  // namespace qvcli
