// Instances come and go as a host's patches do: thousands alive at once, and long runs of
// create, open (with every kind of pin count, again and again), use and close. Under valgrind
// and the sanitizers these are the runs that show a leak or a stale access; here each instance
// must also keep working and keep to itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "verification/model/reference_transfer.h"
#include "tests/support/module_under_test.h"
#include "tests/support/open_cycles.h"
#include "tools/hostlib/hosting/recording_host.h"

namespace {

class InstanceLifecycleTest : public qvtest::ModuleTest {};

TEST_F(InstanceLifecycleTest, ThousandsOfInstancesAliveAtOnce) {
  constexpr int32_t kInstances = 4000;
  constexpr int32_t kFrames = 8;
  std::vector<std::unique_ptr<qvhost::HostedInstance>> instances;
  for (int32_t i = 0; i < kInstances; ++i) {
    instances.push_back(openInstance(kFrames));
    ASSERT_NE(instances.back(), nullptr) << "instance " << i;
    // A clip factor and an input of its own, so that a shared buffer or state would show.
    instances.back()->buffer(0)->fill(0.25f + static_cast<float>(i) * 1e-3f);
    instances.back()->buffer(1)->fill(0.01f * static_cast<float>(i + 1));
  }
  for (int32_t i = 0; i < kInstances; ++i) {
    qvhost::HostedInstance& instance = *instances[static_cast<size_t>(i)];
    if (i % 2 == 1) instance.sendPinStatus(0, PIN_STATUS_STEADY);
    instance.process(0, kFrames);
  }
  for (int32_t i = 0; i < kInstances; ++i) {
    qvhost::HostedInstance& instance = *instances[static_cast<size_t>(i)];
    const float expected = qvmodel::referenceClip(0.25f + static_cast<float>(i) * 1e-3f,
                                                  0.01f * static_cast<float>(i + 1));
    for (int32_t n = 0; n < kFrames; ++n) {
      ASSERT_EQ(qvmodel::floatBits(instance.buffer(2)->data()[n]), qvmodel::floatBits(expected))
          << "instance " << i << " sample " << n;
    }
  }
  // Closed in an order unrelated to their making.
  std::mt19937 random(4000);
  std::shuffle(instances.begin(), instances.end(), random);
  for (auto& instance : instances) EXPECT_EQ(instance->close(), 1);
}

// Every kind of open a host may do, cycled: the pins of each open replace the last ones, a
// count that cannot be had leaves none, and each cycle ends with a close that answers 1.
TEST_F(InstanceLifecycleTest, OpenAndCloseCycles) {
  constexpr int32_t kFrames = 4;
  for (int32_t cycle = 0; cycle < 3000; ++cycle) {
    const bool withCallback = cycle % 10 != 9;  // every tenth without one
    auto instance = host.create(withCallback);
    ASSERT_NE(instance, nullptr);
    instance->attachAudioBuffers(kFrames);
    instance->buffer(0)->fill(0.5f);
    instance->buffer(1)->fill(1.0f);
    const int32_t opens = 1 + cycle % 3;
    bool installed = false;
    qvtest::openRepeatedly(*instance, cycle, opens, [&](int32_t count) {
      // Only a count that cannot be allocated keeps the instance from its streaming function
      // (without a callback the count is 0).
      installed = installed || !withCallback || count < (1 << 29);
      for (int32_t pin = -1; pin <= 4; ++pin) instance->sendPinStatus(pin, cycle % 4);
    });
    instance->buffer(2)->fill(-1.0f);
    instance->process(0, kFrames);
    const float expected = installed ? qvmodel::referenceClip(0.5f, 1.0f) : -1.0f;
    EXPECT_EQ(qvmodel::floatBits(instance->buffer(2)->data()[0]), qvmodel::floatBits(expected))
        << "cycle " << cycle;
    EXPECT_EQ(instance->close(), 1);
  }
}

}  // namespace
