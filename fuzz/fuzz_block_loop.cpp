// libFuzzer target: one block through the process entry, with the samples, the offset, the
// length, the aliasing of the buffers and the processing mode taken from the input. Every stored
// sample must have the reference bits (any NaN for a NaN), and nothing outside the block may
// change: this holds every kernel path, alignment and tail to the one formula.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzzed_module.h"
#include "tools/hostlib/hosting/fp_control_state.h"
#include "tools/hostlib/hosting/recording_host.h"
#include "tools/hostlib/hosting/sample_bits.h"
#include "verification/model/fp_setting.h"
#include "verification/model/reference_transfer.h"

namespace {

// The aliases are exclusive: one input byte modulo kAliasings, the count of the cases before it,
// picks one. A byte of 6 gives 6 % 4 = 2, kOutputIsClip.
enum Aliasing : uint8_t { kSeparate, kOutputIsInput, kOutputIsClip, kInputsShared, kAliasings };

// Input layout: offset, aliasing, mode, floating-point setting, then (x, k) float pairs.
constexpr size_t kHeader = 4;
constexpr int32_t kMostOffset = 15;
// Samples kept after the block inside the buffers, so that a kernel writing a little past its last
// frame changes a sample that the final loop compares.
constexpr int32_t kTail = 8;

const qvhost::ModuleLibrary* library = nullptr;

[[noreturn]] void fail(const char* what, int32_t position, float expected, float actual) {
  std::fprintf(stderr, "%s at position %d: expected %s, actual %s\n", what, position,
               qvhost::sampleText(expected).c_str(), qvhost::sampleText(actual).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  library = &qvfuzz::loadFuzzedModule();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  const int32_t offset = data[0] % (kMostOffset + 1);
  const auto aliasing = static_cast<Aliasing>(data[1] % kAliasings);
  const bool steady = (data[2] & 1) != 0;
  const qvhost::FpControlState fp = qvmodel::fpSettingForSeed(data[3]);
  // Leftover bytes that do not fill a pair are ignored: 33 bytes give (33 - 4) / 8 = 3 frames.
  // With 4 to 11 bytes there are no frames, and the run checks that an empty block changes
  // nothing.
  const auto frames = static_cast<int32_t>((size - kHeader) / 8);
  const int32_t length = offset + frames + kTail;

  std::vector<float> x(static_cast<size_t>(frames)), k(static_cast<size_t>(frames));
  for (int32_t i = 0; i < frames; ++i) {
    // Copied bytewise because the input has no float alignment; any bit pattern can arrive, NaNs
    // and infinities included.
    std::memcpy(&x[static_cast<size_t>(i)], data + kHeader + 8 * static_cast<size_t>(i), 4);
    std::memcpy(&k[static_cast<size_t>(i)], data + kHeader + 8 * static_cast<size_t>(i) + 4, 4);
  }
  // Both pins will read one buffer, so the reference must be given the same value twice. It also
  // makes the two stores per frame below write equal values.
  if (aliasing == kInputsShared) k = x;

  // Set before the instance exists, so that opening, processing and the reference formula all run
  // under the chosen setting.
  qvhost::ScopedFpControl control(fp);
  qvhost::RecordingHost host(*library);
  auto instance = host.create();
  instance->attachAudioBuffers(length);
  qvhost::GuardedBuffer* in = instance->buffer(0);
  qvhost::GuardedBuffer* clip = instance->buffer(1);
  qvhost::GuardedBuffer* out = instance->buffer(2);
  if (aliasing == kInputsShared) clip = in;
  if (aliasing == kOutputIsInput) out = in;
  if (aliasing == kOutputIsClip) out = clip;
  instance->writePinVariable(1, clip->data());
  instance->writePinVariable(2, out->data());
  for (int32_t i = 0; i < frames; ++i) {
    in->data()[offset + i] = x[static_cast<size_t>(i)];
    clip->data()[offset + i] = k[static_cast<size_t>(i)];
  }
  const std::vector<float> before(out->data(), out->data() + length);

  // Opening installs processStreaming, so a steady status sent earlier would have its choice of
  // processStatic overwritten.
  instance->open();
  if (steady) instance->sendPinStatus(0, PIN_STATUS_STEADY);  // processStatic
  instance->process(offset, frames);

  const qvhost::FpControlState after = qvhost::FpControlState::now();
  if (after.mxcsrControl != fp.mxcsrControl || after.x87Control != fp.x87Control) {
    std::fprintf(stderr, "the process entry changed the floating-point control: %s\n",
                 after.describe().c_str());
    std::abort();
  }
  if (!in->guardsIntact() || !clip->guardsIntact() || !out->guardsIntact()) {
    std::fprintf(stderr, "a write outside the buffers\n");
    std::abort();
  }
  // With offset 3 and 5 frames the length is 16: positions 3 to 7 are held to the formula, 0 to 2
  // and 8 to 15 to the snapshot.
  for (int32_t i = 0; i < length; ++i) {
    const float actual = out->data()[i];
    if (i < offset || i >= offset + frames) {
      // Bits are compared, not values: a NaN would differ from itself, and a zero that changed
      // sign would pass.
      if (qvmodel::floatBits(actual) != qvmodel::floatBits(before[static_cast<size_t>(i)])) {
        fail("a sample outside the block changed", i, before[static_cast<size_t>(i)], actual);
      }
      continue;
    }
    // Computed from the copies in x and k, since an aliased output has overwritten the buffer it
    // shares.
    const float expected =
        qvmodel::referenceClip(x[static_cast<size_t>(i - offset)], k[static_cast<size_t>(i - offset)]);
    if (!qvmodel::sameSample(expected, actual)) fail("a wrong sample", i, expected, actual);
  }
  instance->close();
  return 0;
}
