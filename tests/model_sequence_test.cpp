// The real module against the reference model, through long random sequences of everything a
// host can do. Budget and seeds come from the environment:
//   QV_MODEL_SEQUENCES  number of sequences (default: per build, see tests/CMakeLists.txt)
//   QV_MODEL_OPS        operations per sequence
//   QV_MODEL_SEED       seed of the first sequence; sequence i uses seed + i
//   QV_MODEL_REPLAY     a file of operations (as a failure prints them) to run instead
//   QV_MODULE           the module to load (default: the one built next to this program)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "verification/model/fp_setting.h"
#include "verification/model/isolated_run.h"
#include "verification/model/reference_transfer.h"
#include "verification/model/sequence_runner.h"
#include "verification/model/sequence_shrinker.h"
#include "tests/support/module_under_test.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#ifndef QV_MODEL_DEFAULT_SEQUENCES
#define QV_MODEL_DEFAULT_SEQUENCES 20
#endif
#ifndef QV_MODEL_DEFAULT_OPS
#define QV_MODEL_DEFAULT_OPS 5000
#endif

namespace {

using qvmodel::SequenceOptions;
using qvmodel::SequenceResult;
using qvmodel::Sequence;

int64_t environmentNumber(const char* name, int64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoll(text, nullptr, 0) : fallback;
}

// What a crash leaves behind in a build that cannot isolate runs: where it happened.
volatile int32_t crashSeed = -1;
volatile int32_t crashProgress = -1;

#if defined(_WIN32)
LONG WINAPI reportCrash(EXCEPTION_POINTERS* info) {
  std::fprintf(stderr, "the module crashed (exception 0x%08lX) in the sequence of seed %ld at "
               "operation %ld; rerun with QV_MODEL_SEED=%ld QV_MODEL_SEQUENCES=1 on Linux to "
               "shrink it\n",
               static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
               static_cast<long>(crashSeed), static_cast<long>(crashProgress),
               static_cast<long>(crashSeed));
  return EXCEPTION_CONTINUE_SEARCH;
}
#endif

SequenceResult runOne(const Sequence& sequence, const SequenceOptions& options, bool quiet) {
  SequenceOptions withProgress = options;
  withProgress.progress = &crashProgress;
  return qvmodel::runIsolated(qvtest::ModuleUnderTest::library(), sequence, withProgress, quiet);
}

// Shrinks a failing sequence, prints it with the difference and writes it where
// QV_MODEL_REPLAY can run it again. Answers the report.
std::string reportFailure(const Sequence& sequence, SequenceResult result, const SequenceOptions& options,
                          const std::string& origin) {
  const size_t original = sequence.size();
  Sequence shrunk = qvmodel::shrinkSequence(
      [&](const Sequence& candidate) { return runOne(candidate, options, true); }, sequence,
      &result);
  // Once more with the child's own reports shown, for a sanitizer's stack.
  result = runOne(shrunk, options, false);
  const std::string file = "model_repro_" + origin + ".txt";
  std::ofstream(file) << "# " << options.fp.describe() << "\n" << qvmodel::formatSequence(shrunk);
  std::ostringstream report;
  report << "module and model differ (" << origin << ", host floating point "
         << options.fp.describe() << "); " << original << " operations shrunk to "
         << shrunk.size() << ":\n";
  for (size_t i = 0; i < shrunk.size(); ++i) {
    report << "  #" << i << " " << qvmodel::formatOp(shrunk[i]) << "\n";
  }
  report << "first difference at #" << result.failedAt << " (" << result.kind
         << "): " << result.message << "\n"
         << "replay: QV_MODEL_REPLAY=" << file << " (in the test's working directory)\n";
  return report.str();
}

TEST(ModelSequence, OperationsReadBackAsPrinted) {
  const Sequence sequence = qvmodel::generateSequence(7, 300);
  Sequence parsed;
  std::string error;
  ASSERT_TRUE(qvmodel::parseSequence(qvmodel::formatSequence(sequence), &parsed, &error)) << error;
  EXPECT_EQ(qvmodel::formatSequence(parsed), qvmodel::formatSequence(sequence));
}

// The tester itself: against a model with a deliberate fault (the sleep request one sample
// late), it must find a difference and shrink it to the few operations that show it.
TEST(ModelSequence, FindsAndShrinksAnInjectedFault) {
  SequenceOptions faulty;
  faulty.fault = qvmodel::ModelFault::kCountdownOneLate;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    const Sequence sequence = qvmodel::generateSequence(seed, 600);
    SequenceResult result = runOne(sequence, faulty, true);
    if (!result.failed) continue;
    EXPECT_EQ(result.kind, "calls") << result.message;
    const Sequence shrunk = qvmodel::shrinkSequence(
        [&](const Sequence& candidate) { return runOne(candidate, faulty, true); }, sequence,
        &result);
    // create, open, a status event for a steady input, and the block that ends the countdown;
    // a block size to make that block short may come with them.
    EXPECT_LE(shrunk.size(), 6u) << qvmodel::formatSequence(shrunk);
    EXPECT_TRUE(runOne(shrunk, faulty, true).failed);
    EXPECT_FALSE(runOne(shrunk, SequenceOptions{}, true).failed) << qvmodel::formatSequence(shrunk);
    return;
  }
  FAIL() << "20 sequences never showed the injected fault";
}

TEST(ModelSequence, RandomSequencesMatchTheModule) {
#if defined(_WIN32)
  SetUnhandledExceptionFilter(reportCrash);
#endif
  if (const char* replay = std::getenv("QV_MODEL_REPLAY")) {
    std::ifstream file(replay);
    ASSERT_TRUE(file) << "cannot read " << replay;
    std::stringstream text;
    text << file.rdbuf();
    Sequence sequence;
    std::string error;
    ASSERT_TRUE(qvmodel::parseSequence(text.str(), &sequence, &error)) << error;
    const SequenceResult result = runOne(sequence, SequenceOptions{}, false);
    EXPECT_FALSE(result.failed) << "#" << result.failedAt << " (" << result.kind
                                << "): " << result.message;
    return;
  }
  // Under valgrind (which preloads its own libraries) a few sequences show what memcheck can
  // find; the budget is for the native and sanitizer runs.
  const char* preload = std::getenv("LD_PRELOAD");
  const bool valgrind = preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
  // QV_MODEL_SEQUENCES_SHARE=n runs 1/n of the default budget (for the runs against the
  // test-only builds of each kernel path).
  const int64_t share = std::max<int64_t>(1, environmentNumber("QV_MODEL_SEQUENCES_SHARE", 1));
  const auto sequences = static_cast<int32_t>(environmentNumber(
      "QV_MODEL_SEQUENCES", valgrind ? 6 : std::max<int64_t>(1, QV_MODEL_DEFAULT_SEQUENCES / share)));
  const auto length = static_cast<int32_t>(
      environmentNumber("QV_MODEL_OPS", valgrind ? 1500 : QV_MODEL_DEFAULT_OPS));
  const auto firstSeed = static_cast<uint32_t>(environmentNumber("QV_MODEL_SEED", 1));
  std::printf("%d sequences of %d operations from seed %u\n", sequences, length, firstSeed);
  for (int32_t i = 0; i < sequences; ++i) {
    const uint32_t seed = firstSeed + static_cast<uint32_t>(i);
    crashSeed = static_cast<int32_t>(seed);
    SequenceOptions options;
    options.fp = qvmodel::fpSettingForSeed(seed);
    const Sequence sequence = qvmodel::generateSequence(seed, length);
    const SequenceResult result = runOne(sequence, options, true);
    if (result.failed) {
      FAIL() << reportFailure(sequence, result, options, "seed" + std::to_string(seed));
    }
  }
}

}  // namespace
