// The shared entry point of every test program: it loads the module once, as the host does, and
// hands it to the suites through ModuleUnderTest.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/module_under_test.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!qvtest::ModuleUnderTest::load()) return 1;
  return RUN_ALL_TESTS();
}
