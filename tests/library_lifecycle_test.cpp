// Loading and unloading do no work of the library's own and accept every notification: the
// library loads, works, unloads and loads again, threads start and end while it is loaded, and
// nothing keeps it in memory once the host has let go of it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/module_under_test.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using qvhost::ModuleLibrary;

bool stillLoaded(const std::string& path) {
#if defined(_WIN32)
  return GetModuleHandleA(path.c_str()) != nullptr;
#else
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
#endif
}

// One use of a loaded library, as a host makes it: describe, make, open, process, close.
void useLibrary(const ModuleLibrary& library) {
  ModuleDescription desc{};
  ASSERT_EQ(library.getModuleProperties()(0, &desc), 1);
  EXPECT_STREQ(desc.name, "Quorvantine");
  qvhost::RecordingHost host(library);
  auto instance = host.create();
  ASSERT_NE(instance, nullptr);
  instance->attachAudioBuffers(256);
  instance->buffer(0)->fill(0.5f);
  instance->buffer(1)->fill(1.0f);
  instance->open();
  instance->process(0, 256);
  EXPECT_FALSE(qvhost::GuardedBuffer::isSentinel(instance->buffer(2)->data()[255]));
  EXPECT_EQ(instance->close(), 1);
}

// A thread that waits until told to end.
class ParkedThread {
 public:
  ParkedThread() : thread_([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      released_.wait(lock, [this] { return release_; });
    }) {}
  ~ParkedThread() {
    if (thread_.joinable()) end();
  }
  void end() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  std::thread thread_;
};

TEST(LibraryLifecycle, LoadsWorksAndUnloadsAgainAndAgainWithThreadsComingAndGoing) {
  // A copy of the module under a name of its own: the test program keeps the module itself
  // loaded, so only a separate file shows whether an unload really unloads.
  const std::string path = qvtest::privateCopyOfModule("lifecycle_copy_");
  ASSERT_FALSE(path.empty()) << "cannot copy the module";
  ASSERT_FALSE(stillLoaded(path));
  for (int cycle = 0; cycle < 20; ++cycle) {
    SCOPED_TRACE(cycle);
    auto olderThread = std::make_unique<ParkedThread>();  // started before the load
    std::unique_ptr<ParkedThread> outliving;
    {
      std::string error;
      auto library = ModuleLibrary::load(path, &error);
      ASSERT_NE(library, nullptr) << error;
      ASSERT_TRUE(stillLoaded(path));
      useLibrary(*library);

      // A thread that starts and ends while the library is loaded, and uses it.
      std::thread worker([&library] { useLibrary(*library); });
      worker.join();
      olderThread->end();                             // ends while loaded
      outliving = std::make_unique<ParkedThread>();   // starts while loaded, ends after unload
      useLibrary(*library);
    }
    EXPECT_FALSE(stillLoaded(path)) << "the library stayed in memory after its last unload";
    outliving->end();
  }
  std::remove(path.c_str());
}

}  // namespace
