// Many instances at once, as a host with a large patch runs them: each with its own signals,
// status events, block lengths and block sizes, processed interleaved in a changing order, and
// on several threads at once. Each instance's output and host calls must be bit for bit what the
// same instance gives when it is processed alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "tests/support/module_under_test.h"
#include "tools/hostlib/hosting/recording_host.h"
#include "tools/hostlib/hosting/sample_bits.h"

namespace {

constexpr int32_t kFrames = 160;
constexpr int32_t kSteps = 48;

// One instance's life: its pin count, and for every step a status event or a block size change
// or a block, with samples of its own.
struct Schedule {
  uint32_t seed;
  int32_t pinCount;
  bool withCallback;
};

struct Outcome {
  std::vector<uint32_t> output;  // the bits of every block's output
  std::vector<int32_t> calls;    // opcode, index, value, ptr of every host call
  bool operator==(const Outcome& other) const {
    return output == other.output && calls == other.calls;
  }
};

Schedule scheduleFor(int32_t instance) {
  const int32_t counts[] = {3, 3, 3, 4, 2};
  return {0x9E3779B9u * static_cast<uint32_t>(instance + 1), counts[instance % 5],
          instance % 16 != 15};
}

// Runs the schedule one step at a time, so that steps of many instances can be interleaved.
class Player {
 public:
  Player(qvhost::RecordingHost& host, const Schedule& schedule)
      : schedule_(schedule), random_(schedule.seed) {
    instance_ = host.create(schedule.withCallback);
    instance_->answers.pinCount = schedule.pinCount;
    instance_->attachAudioBuffers(kFrames);
    instance_->open();
  }

  void step() {
    const uint32_t roll = random_() % 100;
    float* in = instance_->buffer(0)->data();
    float* clip = instance_->buffer(1)->data();
    if (roll < 15) {
      const int32_t statuses[] = {0, 1, 2, 0, 3};
      // The sample the evaluation reads: sometimes exactly zero.
      const int32_t position = static_cast<int32_t>(random_() % kFrames);
      in[position] = random_() % 3 == 0 ? 0.0f : in[position];
      clock_ += 17;
      instance_->answers.sampleClock = clock_;
      instance_->answers.blockStart[0] = clock_ - position;
      instance_->sendPinStatus(static_cast<int32_t>(random_() % 3), statuses[random_() % 5]);
    } else if (roll < 20) {
      instance_->setBlockSize(static_cast<int32_t>(random_() % 300));
    } else {
      const int32_t frames = 1 + static_cast<int32_t>(random_() % 128);
      const int32_t offset = static_cast<int32_t>(random_() % (kFrames - frames + 1));
      for (int32_t i = offset; i < offset + frames; ++i) {
        in[i] = static_cast<float>(static_cast<int32_t>(random_() % 20001) - 10000) * 1e-3f;
        clip[i] = static_cast<float>(random_() % 10000) * 0.01f;
      }
      instance_->process(offset, frames);
      const float* out = instance_->buffer(2)->data();
      for (int32_t i = offset; i < offset + frames; ++i) {
        outcome_.output.push_back(qvhost::floatBits(out[i]));
      }
    }
    for (const qvhost::HostCall& call : instance_->takeCalls()) {
      outcome_.calls.insert(outcome_.calls.end(), {call.opcode, call.index, call.value,
                                                   static_cast<int32_t>(call.ptrWord())});
    }
  }

  const Outcome& outcome() const { return outcome_; }

 private:
  Schedule schedule_;
  std::mt19937 random_;
  std::unique_ptr<qvhost::HostedInstance> instance_;
  int32_t clock_ = 1000;
  Outcome outcome_;
};

Outcome alone(qvhost::RecordingHost& host, const Schedule& schedule) {
  Player player(host, schedule);
  for (int32_t step = 0; step < kSteps; ++step) player.step();
  return player.outcome();
}

// Steps the players in rounds, each round in its own order.
void interleave(std::vector<std::unique_ptr<Player>>& players, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<size_t> order(players.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (int32_t step = 0; step < kSteps; ++step) {
    std::shuffle(order.begin(), order.end(), random);
    for (size_t i : order) players[i]->step();
  }
}

class ConcurrentInstancesTest : public qvtest::ModuleTest {};

TEST_F(ConcurrentInstancesTest, InterleavedInstancesMatchEachProcessedAlone) {
  constexpr int32_t kInstances = 256;
  std::vector<std::unique_ptr<Player>> players;
  for (int32_t i = 0; i < kInstances; ++i) {
    players.push_back(std::make_unique<Player>(host, scheduleFor(i)));
  }
  interleave(players, 7);
  std::vector<Outcome> interleaved;
  for (const auto& player : players) interleaved.push_back(player->outcome());
  players.clear();  // alone means alone: the others are closed
  for (int32_t i = 0; i < kInstances; ++i) {
    const Outcome expected = alone(host, scheduleFor(i));
    ASSERT_FALSE(expected.output.empty());
    EXPECT_TRUE(interleaved[static_cast<size_t>(i)] == expected) << "instance " << i;
  }
}

TEST_F(ConcurrentInstancesTest, InstancesOnSeveralThreadsMatchEachProcessedAlone) {
  constexpr int32_t kThreads = 4;
  constexpr int32_t kPerThread = 48;
  std::vector<std::vector<std::unique_ptr<Player>>> groups(kThreads);
  for (int32_t t = 0; t < kThreads; ++t) {
    for (int32_t i = 0; i < kPerThread; ++i) {
      groups[static_cast<size_t>(t)].push_back(
          std::make_unique<Player>(host, scheduleFor(t * kPerThread + i)));
    }
  }
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&groups, t] {
      interleave(groups[static_cast<size_t>(t)], static_cast<uint32_t>(100 + t));
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<Outcome> threaded;
  for (const auto& group : groups) {
    for (const auto& player : group) threaded.push_back(player->outcome());
  }
  groups.clear();
  for (int32_t i = 0; i < kThreads * kPerThread; ++i) {
    EXPECT_TRUE(threaded[static_cast<size_t>(i)] == alone(host, scheduleFor(i))) << "instance " << i;
  }
}

}  // namespace
