// The stream status that a render derives from the signals and announces to the module.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "tools/hostlib/hosting/render_engine.h"

namespace {

using qvhost::StreamStatusTracker;

// Successive blocks of one pin and what the host announces before each.
TEST(StreamStatusTracker, AnnouncesEveryChangeOfTheSignalOnce) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Block {
    std::vector<float> samples;
    int32_t expected;  // -1: no event
  };
  const std::vector<Block> blocks = {
      {{0.5f, 0.5f}, PIN_STATUS_ONE_CHANGE},   // first block, constant: a value arrives
      {{0.5f, 0.5f}, -1},                      // continues: steady already
      {{0.5f, 0.7f}, PIN_STATUS_STREAMING},
      {{0.1f, 0.2f}, -1},                      // still streaming
      {{0.2f, 0.2f}, PIN_STATUS_STEADY},       // holds the last value: steady, not a change
      {{0.3f, 0.3f}, PIN_STATUS_ONE_CHANGE},   // a step at the block start
      {{0.4f, 0.4f}, PIN_STATUS_ONE_CHANGE},   // and another
      {{0.4f, 0.4f}, -1},
      {{-0.0f, -0.0f}, PIN_STATUS_ONE_CHANGE}, // bits differ: +0.4 to -0.0
      {{0.0f, 0.0f}, PIN_STATUS_ONE_CHANGE},   // -0.0 to +0.0 is a change of bits too
      {{nan, nan}, PIN_STATUS_ONE_CHANGE},
      {{nan, nan}, -1},                        // a NaN held is steady
  };
  StreamStatusTracker tracker;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const std::optional<int32_t> status =
        tracker.next(blocks[i].samples.data(), static_cast<int32_t>(blocks[i].samples.size()));
    EXPECT_EQ(status.value_or(-1), blocks[i].expected) << "block " << i;
  }
  EXPECT_FALSE(tracker.next(nullptr, 0).has_value());
}

// A block of the render's size is constant only if every sample is: one sample that differs
// anywhere (first, last, either side of a 64-sample boundary, in the tail after the last whole
// run of 64) makes it streaming; a -0.0 among +0.0 differs too.
TEST(StreamStatusTracker, OneDifferingSampleAnywhereInALongBlockIsStreaming) {
  constexpr int32_t kFrames = 1000;
  for (const int32_t at : {1, 63, 64, 127, 128, 959, 960, 999}) {
    for (const float odd : {0.25f, -0.0f}) {
      StreamStatusTracker tracker;
      std::vector<float> block(kFrames, 0.0f);
      EXPECT_EQ(tracker.next(block.data(), kFrames).value_or(-1), PIN_STATUS_ONE_CHANGE) << at;
      block[static_cast<size_t>(at)] = odd;
      EXPECT_EQ(tracker.next(block.data(), kFrames).value_or(-1), PIN_STATUS_STREAMING) << at << " " << odd;
    }
  }
}

}  // namespace
