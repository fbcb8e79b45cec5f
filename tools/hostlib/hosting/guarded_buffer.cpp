/*
 * Surrounds a sample block with sentinel samples and checks later that they still hold the same
 * bits.
 */
#include "tools/hostlib/hosting/guarded_buffer.h"

#include "tools/hostlib/hosting/sample_bits.h"

namespace qvhost {

namespace {

constexpr uint32_t kSentinelBits = 0x7FC0DEADu;  // a quiet NaN with a payload of its own

}  // namespace

// Both guards count towards the storage: 512 frames take 640 samples.
GuardedBuffer::GuardedBuffer(int32_t frames)
    : frames_(frames), storage_(static_cast<size_t>(frames) + 2 * kGuard, sentinel()) {}

float GuardedBuffer::sentinel() { return floatFromBits(kSentinelBits); }

// Compares bits, because a NaN is unequal even to itself.
bool GuardedBuffer::isSentinel(float value) { return floatBits(value) == kSentinelBits; }

void GuardedBuffer::fill(float value) {
  for (int32_t i = 0; i < frames_; ++i) data()[i] = value;
}

bool GuardedBuffer::guardsIntact() const {
  for (int32_t i = 0; i < kGuard; ++i) {
    if (!isSentinel(storage_[static_cast<size_t>(i)])) return false;
    // Walks the rear guard inwards from the last sample.
    if (!isSentinel(storage_[storage_.size() - 1 - static_cast<size_t>(i)])) return false;
  }
  return true;
}

}  // namespace qvhost
