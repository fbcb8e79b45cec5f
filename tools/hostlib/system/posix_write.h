// Writing a whole buffer to a POSIX file descriptor: a write may take fewer bytes than asked
// (a pipe, a signal), so the rest is written until none is left.
#pragma once

#if !defined(_WIN32)
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace qvhost {

// False on the first failed write, with errno as that write left it.
inline bool writeAllToFd(int fd, const void* data, size_t bytes) {
  const char* next = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t written = ::write(fd, next, bytes);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    next += written;
    bytes -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace qvhost
#endif
