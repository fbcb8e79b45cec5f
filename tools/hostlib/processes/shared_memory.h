// Memory that a process shares with a child it starts, so that bulk data (a render's audio)
// crosses without going through a pipe: the parent creates it under a name of its own, the
// child maps it by that name (the Windows build under wine by the same file's Windows path),
// and the name is removed as soon as both have it. The pipe then carries only control words.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace qvhost {

class SharedMemory {
 public:
  // `bytes` of zeroed memory in a file created exclusively under /dev/shm (Linux only), every
  // page of it reserved before it is used; null with the reason if it cannot be had whole.
  static std::unique_ptr<SharedMemory> create(size_t bytes, std::string* error);
  // The memory another process created, mapped by its path; null with the reason.
  static std::unique_ptr<SharedMemory> open(const std::string& path, size_t bytes, std::string* error);
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  void* data() const { return data_; }
  size_t size() const { return size_; }
  const std::string& path() const { return path_; }
  // Removes the name (the mapping stays); done at the latest on destruction by its creator.
  void unlink();

 private:
  SharedMemory(void* data, size_t size, std::string path, bool owner, void* handle)
      : data_(data), size_(size), path_(std::move(path)), owner_(owner), handle_(handle) {}
  void* data_;
  size_t size_;
  std::string path_;
  bool owner_;     // created here: the name is removed here
  [[maybe_unused]] void* handle_;  // Windows: the mapping object (unused on Linux)
};

}  // namespace qvhost
