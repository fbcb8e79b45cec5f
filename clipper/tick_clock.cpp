// Written against the system's clock directly, so that the DLL's resolution does not depend on
// how a mingw-w64 runtime builds the standard library's steady clock.
#include "clipper/tick_clock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace clipper {

int64_t monotonicTicks() {
#ifdef _WIN32
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
#else
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
#endif
}

}  // namespace clipper
