// The audio path allocates nothing: no process call, event, status report or dispatcher call
// other than open and close reaches the heap. This program defines the C allocation functions
// and the global operator new and delete itself and exports them (linked with -rdynamic), so the
// module that it loads resolves its calls to these. A call counts when it comes from the
// module's own code; the host's allocations (its call log, its buffers) do not.
// Linux without sanitizers only, which bring allocators of their own.
#include <gtest/gtest.h>

#include <link.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "tests/support/module_under_test.h"
#include "tests/support/open_cycles.h"
#include "tools/hostlib/hosting/recording_host.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* memory, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* memory);
}

namespace {

// Where the module's code lies, and what it allocated while counting was on.
uintptr_t moduleStart = 0;
uintptr_t moduleEnd = 0;
bool counting = false;
long allocations = 0;
long releases = 0;

bool fromModule(void* caller) {
  const auto address = reinterpret_cast<uintptr_t>(caller);
  return address >= moduleStart && address < moduleEnd;
}

}  // namespace

// The caller's address is taken in each function itself: the call that counts is the one that
// the module makes.
#define QV_NOTE_ALLOCATION() \
  if (counting && fromModule(__builtin_return_address(0))) ++allocations
#define QV_NOTE_RELEASE(memory) \
  if (counting && (memory) != nullptr && fromModule(__builtin_return_address(0))) ++releases

extern "C" {
void* malloc(size_t size) {
  QV_NOTE_ALLOCATION();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  QV_NOTE_ALLOCATION();
  return __libc_calloc(count, size);
}
void* realloc(void* memory, size_t size) {
  QV_NOTE_ALLOCATION();
  return __libc_realloc(memory, size);
}
void* memalign(size_t alignment, size_t size) {
  QV_NOTE_ALLOCATION();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  QV_NOTE_ALLOCATION();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** memory, size_t alignment, size_t size) {
  QV_NOTE_ALLOCATION();
  *memory = __libc_memalign(alignment, size);
  return *memory != nullptr ? 0 : 12;  // ENOMEM
}
void free(void* memory) {
  QV_NOTE_RELEASE(memory);
  __libc_free(memory);
}
}

// The global forms too, in case module code reaches the heap through the language runtime.
void* operator new(size_t size) {
  QV_NOTE_ALLOCATION();
  if (void* memory = __libc_malloc(size != 0 ? size : 1)) return memory;
  throw std::bad_alloc();
}
void* operator new[](size_t size) {
  QV_NOTE_ALLOCATION();
  if (void* memory = __libc_malloc(size != 0 ? size : 1)) return memory;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  QV_NOTE_ALLOCATION();
  return __libc_malloc(size != 0 ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  QV_NOTE_ALLOCATION();
  return __libc_malloc(size != 0 ? size : 1);
}
void operator delete(void* memory) noexcept {
  QV_NOTE_RELEASE(memory);
  __libc_free(memory);
}
void operator delete[](void* memory) noexcept {
  QV_NOTE_RELEASE(memory);
  __libc_free(memory);
}
void operator delete(void* memory, size_t) noexcept {
  QV_NOTE_RELEASE(memory);
  __libc_free(memory);
}
void operator delete[](void* memory, size_t) noexcept {
  QV_NOTE_RELEASE(memory);
  __libc_free(memory);
}

namespace {

using qvtest::ModuleUnderTest;

// The loadable segments of the object that holds `code`.
void findModuleRange(const void* code) {
  struct Search {
    uintptr_t code;
    uintptr_t start;
    uintptr_t end;
  } search{reinterpret_cast<uintptr_t>(code), 0, 0};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* wanted = static_cast<Search*>(data);
        uintptr_t start = UINTPTR_MAX, end = 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const auto& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_LOAD) continue;
          const uintptr_t from = info->dlpi_addr + segment.p_vaddr;
          start = std::min(start, from);
          end = std::max(end, from + segment.p_memsz);
        }
        if (wanted->code < start || wanted->code >= end) return 0;
        wanted->start = start;
        wanted->end = end;
        return 1;
      },
      &search);
  moduleStart = search.start;
  moduleEnd = search.end;
}

// Counts the module's allocations and releases from the start of the scope to its end.
class AllocationCount {
 public:
  AllocationCount() {
    if (moduleEnd == 0) {
      findModuleRange(reinterpret_cast<const void*>(ModuleUnderTest::makeModule()));
    }
    allocations = 0;
    releases = 0;
    counting = true;
  }
  ~AllocationCount() { counting = false; }
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;
  long allocated() const { return allocations; }
  long released() const { return releases; }
};

class AllocationTest : public qvtest::ModuleTest {};

// The counter sees the module's own allocations: one instance from makeModule, one pin array at
// open, both released at close.
TEST_F(AllocationTest, CountsTheModulesOwnAllocations) {
  std::unique_ptr<qvhost::HostedInstance> instance;
  {
    AllocationCount count;
    instance = host.create();
    EXPECT_EQ(count.allocated(), 1);
  }
  instance->attachAudioBuffers(64);
  {
    AllocationCount count;
    instance->open();
    EXPECT_EQ(count.allocated(), 1);
    EXPECT_EQ(count.released(), 0);
  }
  {
    AllocationCount count;
    EXPECT_EQ(instance->close(), 1);
    EXPECT_EQ(count.allocated(), 0);
    EXPECT_EQ(count.released(), 2);
  }
}

// A repeated open replaces the pin array; open and close cycles with every kind of pin count
// allocate once per instance and once per pin array, and release all of it.
TEST_F(AllocationTest, OpenAndCloseCyclesReleaseWhatTheyAllocate) {
  long expected = 0;
  AllocationCount count;
  for (int32_t cycle = 0; cycle < 200; ++cycle) {
    auto instance = host.create();
    ++expected;
    qvtest::openRepeatedly(*instance, cycle, 3, [&](int32_t pins) {
      if (qvtest::pinCountAllocates(pins)) ++expected;
    });
    instance->close();
  }
  EXPECT_EQ(count.allocated(), expected);
  EXPECT_EQ(count.released(), expected);
}

TEST_F(AllocationTest, ProcessEventsAndStatusReportsAllocateNothing) {
  constexpr int32_t kFrames = 512;
  auto instance = openInstance(kFrames);
  ASSERT_NE(instance, nullptr);
  instance->buffer(0)->fill(0.5f);
  instance->buffer(1)->fill(2.0f);
  instance->answers.sampleClock = 100;
  instance->answers.blockStart[0] = 90;
  instance->setBlockSize(64);

  AllocationCount count;
  auto events = [&](int32_t pin) {
    for (int32_t status : {int32_t{PIN_STATUS_STREAMING}, int32_t{PIN_STATUS_STEADY},
                           int32_t{PIN_STATUS_ONE_CHANGE}, int32_t{7}, int32_t{-1}}) {
      instance->sendPinStatus(pin, status);
      instance->process(0, 100);  // streaming or steady, with HOST_SLEEP from the second block
      instance->process(7, 33);
    }
  };
  events(0);
  events(1);  // a streaming clip factor on a steady input
  events(2);
  instance->buffer(0)->data()[10] = -0.0f;  // the zero-input rule
  instance->sendPinStatus(0, PIN_STATUS_STEADY);
  instance->process(0, kFrames);
  HostEvent other{};
  other.type = EVENT_TYPE_2;
  instance->sendEvent(other);
  other.type = 6;
  instance->sendEvent(other);
  instance->sendPinStatus(3, PIN_STATUS_STREAMING);  // no such pin
  PinDescription description{};
  const int32_t otherOpcodes[] = {OP_SAMPLE_RATE, OP_BLOCK_SIZE, OP_HOOK_8, OP_HOOK_12, OP_PROCESS_SLOT, 4,
                                  14, -1};
  for (int32_t opcode : otherOpcodes) {
    instance->dispatch(opcode, 3, 256, nullptr, 48000.0f);
  }
  instance->dispatch(OP_DESCRIBE_PIN, 1, 0, &description);
  ModuleDescription module{};
  ModuleUnderTest::getModuleProperties()(0, &module);

  EXPECT_EQ(count.allocated(), 0);
  EXPECT_EQ(count.released(), 0);
  // The paths were taken: both modes, the sleep request, a report per evaluation.
  const std::vector<int32_t> opcodes = instance->opcodes();
  auto times = [&](int32_t opcode) { return std::count(opcodes.begin(), opcodes.end(), opcode); };
  EXPECT_GE(times(HOST_SLEEP), 1);
  EXPECT_GE(times(HOST_PROCESS_CHANGED), 3);
  EXPECT_EQ(times(HOST_PIN_STATUS), 16);
}

}  // namespace
