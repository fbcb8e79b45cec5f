#include "tools/qvhost/heap_usage.h"

#if defined(_WIN32)
#include <malloc.h>
#elif defined(__SANITIZE_ADDRESS__)
#include <cstddef>
// From the sanitizer runtime's allocator interface, whose header GCC does not install.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

namespace qvhost {

int64_t heapBytesInUse() {
#if defined(_WIN32)
  // The module and the host share msvcrt.dll's heap; its walk is the only figure it gives.
  _HEAPINFO entry{};
  int64_t used = 0;
  int status;
  while ((status = _heapwalk(&entry)) == _HEAPOK) {
    if (entry._useflag == _USEDENTRY) used += static_cast<int64_t>(entry._size);
  }
  return status == _HEAPEND || status == _HEAPEMPTY ? used : -1;
#elif defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator serves every malloc in the process, the module's included.
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 info = mallinfo2();
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
#endif
}

}  // namespace qvhost
