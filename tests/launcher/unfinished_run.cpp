// A Windows test program that never reaches its end, for the tests of the wine launcher: one
// test ends the process with exit status 0 in the middle of the run, as wine reports a crash
// under load now and then; the other crashes for real. The launcher must fail both.
#include <gtest/gtest.h>

#include <windows.h>

namespace {

TEST(UnfinishedRun, EndsWithStatusZeroMidRun) {
  TerminateProcess(GetCurrentProcess(), 0);
}

TEST(UnfinishedRun, Crashes) {
  *static_cast<volatile int*>(nullptr) = 1;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
