// How much random material the long suites run through. Under valgrind a suite runs dozens of
// times slower and adds only what valgrind sees (heap memory read or written wrongly), which
// the layouts show, not the number of values poured through them; the plain run has already
// compared every value. QV_TEST_MATERIAL=short in the environment (scripts/test.sh sets it for
// the valgrind stage) asks those suites for the same cases with less material each.
#pragma once

#include <cstdint>

namespace qvtest {

// `full`, or `brief` when QV_TEST_MATERIAL is "short".
int64_t materialSize(int64_t full, int64_t brief);

}  // namespace qvtest
