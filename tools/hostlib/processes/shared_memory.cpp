#include "tools/hostlib/processes/shared_memory.h"

#include <cerrno>
#include <cstdio>

#include "tools/hostlib/processes/termination.h"
#include "tools/hostlib/system/system_error.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace qvhost {

#if defined(_WIN32)

std::unique_ptr<SharedMemory> SharedMemory::create(size_t, std::string* error) {
  *error = "shared memory is made by the Linux build only";
  return nullptr;
}

std::unique_ptr<SharedMemory> SharedMemory::open(const std::string& path, size_t bytes, std::string* error) {
  // Under wine a view of a file mapped for writing is the Linux file's own pages.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = "cannot open the shared memory '" + path + "': " + windowsErrorText(GetLastError());
    return nullptr;
  }
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  CloseHandle(file);
  void* data = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, bytes) : nullptr;
  if (data == nullptr) {
    *error = "cannot map the shared memory '" + path + "': " + windowsErrorText(GetLastError());
    if (mapping != nullptr) CloseHandle(mapping);
    return nullptr;
  }
  return std::unique_ptr<SharedMemory>(new SharedMemory(data, bytes, path, false, mapping));
}

void SharedMemory::unlink() {}

SharedMemory::~SharedMemory() {
  UnmapViewOfFile(data_);
  CloseHandle(static_cast<HANDLE>(handle_));
}

#else

std::unique_ptr<SharedMemory> SharedMemory::create(size_t bytes, std::string* error) {
  std::string path = "/dev/shm/qvhost-audio-XXXXXX";
  const int fd = mkostemp(&path[0], O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot create shared memory in /dev/shm: " + errnoText(errno);
    return nullptr;
  }
  // Its name goes on a terminating signal too, until the child has it and unlink() removes it.
  registerScratchDirectory(path);
  // Every page is reserved now: a file only sized would take its pages as they are first
  // touched, and a full /dev/shm would then end the process with SIGBUS in the middle of a render.
  const int reserved = posix_fallocate(fd, 0, static_cast<off_t>(bytes));
  if (reserved != 0) {
    close(fd);
    ::unlink(path.c_str());
    unregisterScratchDirectory(path);
    *error = "cannot reserve shared memory of " + std::to_string(bytes) + " bytes: " + errnoText(reserved);
    return nullptr;
  }
  void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  const int reason = errno;
  close(fd);
  if (data == MAP_FAILED) {
    ::unlink(path.c_str());
    unregisterScratchDirectory(path);
    *error = "cannot map shared memory of " + std::to_string(bytes) + " bytes: " + errnoText(reason);
    return nullptr;
  }
  return std::unique_ptr<SharedMemory>(new SharedMemory(data, bytes, path, true, nullptr));
}

std::unique_ptr<SharedMemory> SharedMemory::open(const std::string& path, size_t bytes, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  void* data = fd >= 0 ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  const int reason = errno;
  if (fd >= 0) close(fd);
  if (data == MAP_FAILED) {
    *error = "cannot map the shared memory '" + path + "': " + errnoText(reason);
    return nullptr;
  }
  return std::unique_ptr<SharedMemory>(new SharedMemory(data, bytes, path, false, nullptr));
}

void SharedMemory::unlink() {
  if (owner_ && !path_.empty()) {
    ::unlink(path_.c_str());
    unregisterScratchDirectory(path_);
  }
  owner_ = false;
}

SharedMemory::~SharedMemory() {
  unlink();
  munmap(data_, size_);
}

#endif

}  // namespace qvhost
