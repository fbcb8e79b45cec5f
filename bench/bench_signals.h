// The material the benchmark plays: blocks of realistic audio with a clip factor that moves at
// audio rate over its whole declared range, the same audio with a clip factor that a knob holds or
// steps, and two variants whose every result is subnormal.
#pragma once

#include <cstdint>
#include <vector>

namespace qvbench {

constexpr int32_t kLongestBlock = 4096;

struct Signal {
  std::vector<float> input;
  std::vector<float> clip;
};

// Two tones, noise and a swelling envelope that peaks at 1.5; the clip factor sweeps
// log-uniformly between 0.01 and 100 several times per block.
Signal realisticAudio();
// The same audio with the clip factor held at one value for the whole block.
Signal heldClipFactor();
// The same audio with the clip factor of realisticAudio() held for 64 samples at a time.
Signal steppedClipFactor();
// The same audio scaled down into the subnormal range, small enough that every result is
// subnormal as well (or zero where the input is).
Signal subnormalAudio();
// Inputs near the largest float with clip factors from 10 to 100: normal inputs, subnormal results.
Signal hugeInputsTinyResults();

}  // namespace qvbench
