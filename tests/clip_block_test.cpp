// The block loop through the process entry, in both modes: which positions a call reads and
// writes, blocks that end or begin at the edge of readable memory, and counts of zero and below.
// The countdown to HOST_SLEEP is in static_countdown_test.cpp, calls on a stack aligned to 4 bytes
// only in stack_alignment_test.cpp.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "verification/clip_reference.h"
#include "tests/support/module_under_test.h"

namespace {

using qvhost::GuardedBuffer;
using qvtest::sampleText;
using qvtest::referenceClip;

constexpr int32_t kFrames = 4096;

// Readable and writable pages with an inaccessible page on either side: any access just outside
// faults.
class FencedPages {
 public:
  explicit FencedPages(size_t usablePages) {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
    base_ = static_cast<char*>(VirtualAlloc(nullptr, (usablePages + 2) * page_,
                                            MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
    DWORD previous = 0;
    if (base_ != nullptr) VirtualProtect(base_ + page_, usablePages * page_, PAGE_READWRITE, &previous);
#else
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* mapped = mmap(nullptr, (usablePages + 2) * page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS,
                        -1, 0);
    base_ = mapped == MAP_FAILED ? nullptr : static_cast<char*>(mapped);
    if (base_ != nullptr) mprotect(base_ + page_, usablePages * page_, PROT_READ | PROT_WRITE);
#endif
    size_ = (usablePages + 2) * page_;
    usable_ = usablePages * page_;
  }
  ~FencedPages() {
    if (base_ == nullptr) return;
#if defined(_WIN32)
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, size_);
#endif
  }
  FencedPages(const FencedPages&) = delete;
  FencedPages& operator=(const FencedPages&) = delete;

  bool ok() const { return base_ != nullptr; }
  float* first() const { return reinterpret_cast<float*>(base_ + page_); }
  float* end() const { return reinterpret_cast<float*>(base_ + page_ + usable_); }
  // An address inside the inaccessible page below the usable ones.
  float* fence() const { return reinterpret_cast<float*>(base_); }

 private:
  char* base_ = nullptr;
  size_t page_ = 0;
  size_t size_ = 0;
  size_t usable_ = 0;
};

class ClipBlockTest : public qvtest::ModuleTest {
 protected:
  // An opened instance whose input buffer holds a ramp through the interesting range and whose
  // clip factor varies from sample to sample.
  std::unique_ptr<qvhost::HostedInstance> rampInstance() {
    auto instance = openInstance(kFrames);
    if (instance == nullptr) return nullptr;
    float* in = instance->buffer(0)->data();
    float* clip = instance->buffer(1)->data();
    for (int32_t i = 0; i < kFrames; ++i) {
      in[i] = static_cast<float>(i - kFrames / 2) / 512.0f;
      clip[i] = 0.01f + static_cast<float>(i % 97);
    }
    return instance;
  }

  // Puts the instance into static mode with a status event on "Input" while its current
  // sample is 0.5: processStatic installed, countdown at the block size.
  void enterStaticMode(qvhost::HostedInstance& instance, int32_t blockSize) {
    instance.setBlockSize(blockSize);
    instance.buffer(0)->data()[0] = 0.5f;
    instance.answers.sampleClock = 0;
    instance.answers.blockStart[0] = 0;
    instance.sendPinStatus(0, PIN_STATUS_STEADY);
    instance.clearCalls();
  }
};

struct BlockCase {
  int32_t offset;
  int32_t frames;
};

TEST_F(ClipBlockTest, CallWritesExactlyItsBlockFromTheSamePositions) {
  const BlockCase cases[] = {{16, 32}, {0, 1}, {1, 7}, {5, 4091}, {0, kFrames}, {kFrames - 1, 1}};
  for (const BlockCase& block : cases) {
    SCOPED_TRACE("offset " + std::to_string(block.offset) + ", frames " +
                 std::to_string(block.frames));
    auto instance = rampInstance();
    ASSERT_NE(instance, nullptr);
    instance->process(block.offset, block.frames);
    const float* in = instance->buffer(0)->data();
    const float* clip = instance->buffer(1)->data();
    const float* out = instance->buffer(2)->data();
    for (int32_t i = 0; i < kFrames; ++i) {
      const bool inside = i >= block.offset && i < block.offset + block.frames;
      if (inside) {
        ASSERT_TRUE(qvtest::sameSample(referenceClip(in[i], clip[i]), out[i]))
            << "position " << i << ": stored " << sampleText(out[i]);
      } else {
        ASSERT_TRUE(GuardedBuffer::isSentinel(out[i])) << "position " << i << " was written";
      }
    }
    EXPECT_TRUE(instance->buffer(2)->guardsIntact());
  }
}

TEST_F(ClipBlockTest, BlocksAtTheEdgeOfReadableMemoryReadNothingBeyond) {
  constexpr int32_t kLongest = 67;
  FencedPages in(1), clip(1), out(1);
  ASSERT_TRUE(in.ok() && clip.ok() && out.ok());
  auto instance = openInstance(16);
  ASSERT_NE(instance, nullptr);
  for (int32_t frames = 1; frames <= kLongest; ++frames) {
    // Ending at the last readable sample, then starting at the first one.
    for (bool atEnd : {true, false}) {
      float* inBlock = atEnd ? in.end() - frames : in.first();
      float* clipBlock = atEnd ? clip.end() - frames : clip.first();
      float* outBlock = atEnd ? out.end() - frames : out.first();
      for (int32_t i = 0; i < frames; ++i) {
        inBlock[i] = 0.37f * static_cast<float>(i + 1);
        clipBlock[i] = 1.0f + static_cast<float>(i);
      }
      qvtest::bindClipBuffers(*instance, inBlock, clipBlock, outBlock);
      instance->process(0, frames);
      for (int32_t i = 0; i < frames; ++i) {
        ASSERT_TRUE(qvtest::sameSample(referenceClip(inBlock[i], clipBlock[i]), outBlock[i]))
            << frames << " frames " << (atEnd ? "at the end" : "at the start") << ", position " << i;
      }
    }
  }
}

TEST_F(ClipBlockTest, CountOfZeroOrLessReadsAndWritesNothing) {
  FencedPages unreadable(1);
  ASSERT_TRUE(unreadable.ok());
  for (bool steady : {false, true}) {
    auto instance = rampInstance();
    ASSERT_NE(instance, nullptr);
    if (steady) enterStaticMode(*instance, 1 << 30);
    instance->clearCalls();
    // Every buffer member points into memory that faults on any access.
    qvtest::bindClipBuffers(*instance, unreadable.fence(), unreadable.fence(), unreadable.fence());
    for (int32_t frames : {0, -1, -4096, INT32_MIN}) {
      instance->process(0, frames);
      instance->process(16, frames);
    }
    for (const qvhost::HostCall& call : instance->calls()) {
      ADD_FAILURE() << "a countdown far above 0 asks for nothing: " << qvhost::describeHostCall(call);
    }
  }
}

}  // namespace
