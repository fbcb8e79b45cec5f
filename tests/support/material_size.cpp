/*
 * Picks the brief amount only for exactly "short"; an unset or different value gives full.
 */
#include "tests/support/material_size.h"

#include <cstdlib>
#include <cstring>

namespace qvtest {

int64_t materialSize(int64_t full, int64_t brief) {
  const char* chosen = std::getenv("QV_TEST_MATERIAL");
  return chosen != nullptr && std::strcmp(chosen, "short") == 0 ? brief : full;
}

}  // namespace qvtest
