#include "tools/qvhost/compare_scenarios.h"

#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tools/clip_cases/clip_hard_cases.h"
#include "tools/hostlib/hosting/sample_bits.h"
#include "tools/qvhost/validate_session.h"

namespace qvhost {

namespace {

constexpr int32_t kLargestBlock = 4096;
constexpr int32_t kLargestOffset = 5;

// The first input gets the audio material, the second the clip factors, any others noise.
Stimulus material(const PinLayout& layout, uint32_t seed) {
  const float inf = std::numeric_limits<float>::infinity();
  const float largest = std::numeric_limits<float>::max();
  const std::vector<float> audio = {0.0f, -0.0f, 1e-45f, -1e-45f, 1.1754942e-38f, -5e-39f, 1.17549435e-38f,
                                    std::numeric_limits<float>::quiet_NaN(), inf, -inf, largest, -largest,
                                    1.0f, -1.0f, 0.5f, 1.5f, 1.8898815f, 1e-20f, 1e20f};
  const std::vector<float> clips = {0.0f, -0.0f, -4.0f, 4.0f, -1.0f, 0.01f, 100.0f, -100.0f, 1e-40f,
                                    std::numeric_limits<float>::quiet_NaN(), inf, -inf, largest};
  std::vector<std::pair<float, float>> pairs;
  for (const qvcases::HardClipCase& hard : qvcases::kHardClipCases) {
    pairs.emplace_back(floatFromBits(hard.xBits), floatFromBits(hard.kBits));
    pairs.emplace_back(-floatFromBits(hard.xBits), floatFromBits(hard.kBits));
  }
  for (float x : audio) {
    for (float k : clips) pairs.emplace_back(x, k);
  }
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> exponent(-40, 4);
  std::uniform_real_distribution<float> factor(0.01f, 100.0f);
  while (pairs.size() < 20000) {
    const float x = std::ldexp(unit(random), exponent(random));
    const int pick = static_cast<int>(pairs.size() % 4);
    const float k = pick == 0 ? factor(random) : pick == 1 ? -factor(random) : pick == 2 ? -4.0f : unit(random) * 8.0f;
    pairs.emplace_back(x, k);
  }
  Stimulus stimulus = ordinaryStimulus(layout, static_cast<int32_t>(pairs.size()), seed);
  for (size_t i = 0; i < pairs.size(); ++i) {
    stimulus.inputs[0][i] = pairs[i].first;
    if (stimulus.inputs.size() > 1) stimulus.inputs[1][i] = pairs[i].second;
  }
  return stimulus;
}

// Closes the instance and records what it called on the way out.
void closeInto(Session& session, Trace* trace) {
  session.close();
  trace->calls("close", session.instance().takeCalls());
}

void runMaterial(const ModuleLibrary& library, const PinLayout& layout, const Stimulus& stimulus, int32_t blockSize,
                 int32_t offset, bool moveBuffers, Trace* trace, std::string* problem) {
  const int32_t span = kLargestOffset + kLargestBlock;
  std::unique_ptr<Session> session = Session::open(library, layout, blockSize, 3 * span, nullptr, problem);
  if (!session) return;
  trace->calls("open", session->openCalls());
  int32_t number = 0;
  for (int32_t position = 0; position < stimulus.frames; position += blockSize, ++number) {
    const int32_t frames = std::min(blockSize, stimulus.frames - position);
    const int32_t base = moveBuffers ? (number % 3) * span : 0;
    for (size_t k = 0; k < layout.inputs.size(); ++k) {
      float* buffer = session->input(k).data() + base;
      std::memcpy(buffer + offset, stimulus.inputs[k].data() + position, static_cast<size_t>(frames) * sizeof(float));
      session->instance().writePinVariable(layout.inputs[k], buffer);
    }
    float* output = session->output().data() + base;
    session->instance().writePinVariable(layout.outputs[0], output);
    session->setClock(position - offset);
    trace->calls("process", session->process(offset, frames));
    trace->block(number, offset, frames, output);
  }
  closeInto(*session, trace);
}

void runStatus(const ModuleLibrary& library, const PinLayout& layout, Trace* trace, std::string* problem) {
  constexpr int32_t kBlock = 256;
  const float held[] = {0.5f, 0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(), 1e-40f, -2.0f};
  const int32_t statuses[] = {PIN_STATUS_STREAMING, PIN_STATUS_STEADY, PIN_STATUS_ONE_CHANGE, PIN_STATUS_STREAMING,
                              3, -1, PIN_STATUS_STEADY, PIN_STATUS_ONE_CHANGE, PIN_STATUS_STEADY};
  for (int32_t pin = 0; pin < layout.pinCount; ++pin) {
    trace->scenario("status-pin-" + std::to_string(pin));
    std::unique_ptr<Session> session = Session::open(library, layout, 2 * kBlock, kBlock, nullptr, problem);
    if (!session) return;
    trace->calls("open", session->openCalls());
    int32_t number = 0;
    int32_t clock = 0;
    for (float value : held) {
      for (int32_t status : statuses) {
        for (size_t k = 0; k < layout.inputs.size(); ++k) {
          for (int32_t i = 0; i < kBlock; ++i) session->input(k).data()[i] = k == 0 ? value : 0.25f;
        }
        session->output().fill(GuardedBuffer::sentinel());
        session->setClock(clock);
        trace->calls("event", session->status(pin, status));
        for (int b = 0; b < 3; ++b, ++number, clock += kBlock) {
          session->setClock(clock);
          trace->calls("process", session->process(0, kBlock));
          trace->block(number, 0, kBlock, session->output().data());
        }
      }
    }
    closeInto(*session, trace);
  }
}

// Held inputs under statuses in and out of the defined range, with the buffers moved before every
// status event and every block (the old ones poisoned, so that a read or write through an old
// address shows), process calls of 0 and negative counts, and then enough blocks for a module
// that counts down to sleep to reach its steady, sleeping path. The counts after a status event
// take turns: none below 0, so that a countdown of whole blocks meets 0 exactly; -1 and minus a
// block; the most negative, after which such a module may never sleep. At each status event the current
// sample is not element 0: the block started kCurrentAt samples earlier, and only the current
// element holds the held value, so that a current value read from another element shows. The
// whole run is made twice: with the other inputs streaming, and with them steady, where a module
// whose output streams with any input has only the first input's value to go by.
void runHeldMoves(const ModuleLibrary& library, const PinLayout& layout, Trace* trace, std::string* problem) {
  constexpr int32_t kBlock = 256;
  constexpr int32_t kPlaces = 3;
  constexpr int32_t kCurrentAt = 100;
  constexpr float kElsewhere = 0.75f;
  const float held[] = {0.0f, -0.0f, 1e-45f, -1e-40f, std::numeric_limits<float>::quiet_NaN(), 0.5f};
  const int32_t statuses[] = {PIN_STATUS_STEADY, PIN_STATUS_ONE_CHANGE, -1, std::numeric_limits<int32_t>::min(),
                              100, std::numeric_limits<int32_t>::max(), PIN_STATUS_STREAMING};
  const std::vector<int32_t> counts[] = {{0}, {0, -1, -kBlock}, {0, std::numeric_limits<int32_t>::min()}};
  std::unique_ptr<Session> session = Session::open(library, layout, 2 * kBlock, kPlaces * kBlock, nullptr, problem);
  if (!session) return;
  trace->calls("open", session->openCalls());
  int32_t place = 0;
  int32_t clock = 0;
  int32_t number = 0;
  size_t event = 0;
  // Every buffer to the next place, holding `value` on the first input; the places left behind
  // hold the poison.
  auto move = [&](float value) {
    place = (place + 1) % kPlaces;
    for (size_t k = 0; k < layout.inputs.size(); ++k) {
      float* all = session->input(k).data();
      for (int32_t i = 0; i < kPlaces * kBlock; ++i) all[i] = GuardedBuffer::sentinel();
      float* now = all + place * kBlock;
      for (int32_t i = 0; i < kBlock; ++i) now[i] = k == 0 ? value : 0.25f;
      session->instance().writePinVariable(layout.inputs[k], now);
    }
    session->output().fill(GuardedBuffer::sentinel());
    session->instance().writePinVariable(layout.outputs[0], session->output().data() + place * kBlock);
    session->setClock(clock);
  };
  auto block = [&](int32_t frames) {
    trace->calls("process", session->process(0, frames));
    trace->block(number++, 0, frames > 0 ? frames : 0, session->output().data() + place * kBlock);
  };
  for (int32_t others : {PIN_STATUS_STREAMING, PIN_STATUS_STEADY}) {
    for (size_t k = 1; k < layout.inputs.size(); ++k) trace->calls("event", session->status(session->inputPin(k), others));
    for (float value : held) {
      for (int32_t status : statuses) {
        move(value);
        float* first = session->input(0).data() + place * kBlock;
        for (int32_t i = 0; i < kBlock; ++i) first[i] = i == kCurrentAt ? value : kElsewhere;
        for (int32_t pin = 0; pin < layout.pinCount; ++pin) session->instance().answers.blockStart[pin] = clock - kCurrentAt;
        trace->calls("event", session->status(session->inputPin(0), status));
        session->setClock(clock);
        for (int32_t count : counts[event++ % std::size(counts)]) block(count);
        for (int b = 0; b < 6; ++b, clock += kBlock) {
          move(value);
          block(kBlock);
        }
      }
    }
  }
  closeInto(*session, trace);
}

}  // namespace

bool recordScenarios(const ModuleLibrary& library, uint32_t seed, Trace* trace, std::string* problem) {
  const PinLayout layout = readPinLayout(library);
  if (!layout.problem.empty()) {
    *problem = layout.problem;
    return false;
  }
  const Stimulus stimulus = material(layout, seed);
  for (int32_t blockSize : {1, 7, 64, 333, 1024, kLargestBlock}) {
    for (int32_t offset : {0, kLargestOffset}) {
      trace->scenario("material-block-" + std::to_string(blockSize) + "-offset-" + std::to_string(offset));
      runMaterial(library, layout, stimulus, blockSize, offset, false, trace, problem);
      if (!problem->empty()) return false;
    }
  }
  runStatus(library, layout, trace, problem);
  if (!problem->empty()) return false;
  trace->scenario("held-moves-and-counts");
  runHeldMoves(library, layout, trace, problem);
  if (!problem->empty()) return false;
  trace->scenario("moves");
  runMaterial(library, layout, stimulus, 1024, 0, true, trace, problem);
  return problem->empty();
}

}  // namespace qvhost
