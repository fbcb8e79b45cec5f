// The block loops of every kernel, written once over a lane type (clip_lanes.h). A loop of
// lanes of width W runs the block's samples W at a time and hands what is left, fewer than W,
// to the loop of the next narrower lane type, down to one sample: never a padded lane, which
// would compute on values that are not samples and could raise exceptions that the block itself
// does not. Each position's samples are read before it is written, so `out` may be `in` or
// `clip`.
//
// A kernel instantiates these in a file compiled for its width's instruction set
// (clip_kernel_*.cpp, bounded_clip_kernel_*.cpp); see clip_lanes.h.
#pragma once

#include <cstdint>

#include "clipper/clip_factor_range.h"
#include "clipper/clip_lanes.h"
#include "clipper/clip_transfer.h"

namespace clipper {

// Internal to each file that includes this: see clip_lanes.h.
namespace {

// The groups of kWidth samples from `from` on, as long as a whole group remains: `parts(at)`
// computes the group at `at` up to its division (and whatever the rest needs), `finish(at, parts)`
// completes and stores it. Answers the position of the first sample not done.
//
// Software-pipelined: a step divides for the group one ahead and finishes and stores the group
// whose quotients are already there. A division's long latency then no longer holds the rest of
// its step in the reorder buffer, which a busy sibling hyperthread halves.
// Below this many groups the pipeline's first and last steps cost more than it saves.
constexpr int32_t kPipelineFrom = 8;

template <int32_t kWidth, class Parts, class Finish>
inline int32_t pipelinedGroups(int32_t from, int32_t count, Parts parts, Finish finish) {
  int32_t i = from;
  if (kWidth > 1 && i + kPipelineFrom * kWidth <= count) {
    auto ahead = parts(i);
    for (; i + 2 * kWidth <= count; i += kWidth) {
      const auto next = parts(i + kWidth);
      finish(i, ahead);
      ahead = next;
    }
    finish(i, ahead);
    i += kWidth;
  }
  for (; i + kWidth <= count; i += kWidth) finish(i, parts(i));
  return i;
}

// A group up to its last two products: its quotients d and its clip factor's steps.
template <class Doubles>
struct GroupParts {
  Doubles quotient;
  ClipFactorSteps<Doubles> factor;
};

// out[i] = float(clipTransfer(in[i], clip[i])) for `from` <= i < count.
template <class Lanes>
inline void clipLoop(const float* in, const float* clip, float* out, int32_t from,
                     int32_t count) {
  using Doubles = typename Lanes::Doubles;
  const TransferConstants<Doubles> c = transferConstants<Lanes>();
  const int32_t done = pipelinedGroups<Lanes::kWidth>(
      from, count,
      [&](int32_t at) {
        const Doubles k = Lanes::load(clip + at);
        return GroupParts<Doubles>{transferQuotient(Lanes::load(in + at), k, c),
                                   clipFactorSteps(k, c)};
      },
      [&](int32_t at, const GroupParts<Doubles>& group) {
        Lanes::store(out + at, transferFinish(group.quotient, group.factor));
      });
  if constexpr (Lanes::kWidth > 1) {
    clipLoop<typename NarrowerLanes<Lanes>::Type>(in, clip, out, done, count);
  }
}

// The bounded transfer of the LV2 plug-ins, with its clip factor held: out[i] =
// float(g·level · ((a / (a·a·w + 1)) · (1/k))), a NaN result stored as +0, for `from` <= i <
// count. `held` is the scalar steps of the held clip factor, its gain already times the level.
template <class Lanes>
inline void boundedHeldLoop(const float* in, const ClipFactorSteps<double>& held, float* out,
                            int32_t from, int32_t count) {
  using Doubles = typename Lanes::Doubles;
  const TransferConstants<Doubles> c = transferConstants<Lanes>();
  const ClipFactorSteps<Doubles> factor = {Lanes::splat(held.k), Lanes::splat(held.reciprocal),
                                           Lanes::splat(held.gain)};
  const int32_t done = pipelinedGroups<Lanes::kWidth>(
      from, count, [&](int32_t at) { return transferQuotient(Lanes::load(in + at), factor.k, c); },
      [&](int32_t at, const Doubles& quotient) {
        Lanes::storeSilenced(out + at, transferFinish(quotient, factor));
      });
  if constexpr (Lanes::kWidth > 1) {
    boundedHeldLoop<typename NarrowerLanes<Lanes>::Type>(in, held, out, done, count);
  }
}

// The scalar steps of a held clip factor (already within the range) with the level folded into
// the gain: g*level once a call. A level of 1 leaves g, so the module's bits.
inline ClipFactorSteps<double> heldScaledClipFactor(float clip, double level) {
  ClipFactorSteps<double> held = clipFactorSteps<double>(clip, kScalarConstants);
  held.gain = held.gain * level;
  return held;
}

// The bounded transfer with a clip factor a sample, each held to the range here. The range's
// bounds are floats, so clamping the widened clip factor is clamping the float; NaN gives the
// minimum (clampToClipFactorRange). kLevelIsOne leaves out the product by a level of exactly 1,
// which changes no bit.
template <class Lanes, bool kLevelIsOne>
inline void boundedLoop(const float* in, const float* clip, double level, float* out,
                        int32_t from, int32_t count) {
  using Doubles = typename Lanes::Doubles;
  const TransferConstants<Doubles> c = transferConstants<Lanes>();
  const Doubles low = Lanes::splat(kClipFactorMin);
  const Doubles high = Lanes::splat(kClipFactorMax);
  const Doubles gain = Lanes::splat(level);
  const int32_t done = pipelinedGroups<Lanes::kWidth>(
      from, count,
      [&](int32_t at) {
        const Doubles k = Lanes::clamp(Lanes::load(clip + at), low, high);
        ClipFactorSteps<Doubles> factor = clipFactorSteps(k, c);
        if constexpr (!kLevelIsOne) factor.gain = factor.gain * gain;
        return GroupParts<Doubles>{transferQuotient(Lanes::load(in + at), k, c), factor};
      },
      [&](int32_t at, const GroupParts<Doubles>& group) {
        Lanes::storeSilenced(out + at, transferFinish(group.quotient, group.factor));
      });
  if constexpr (Lanes::kWidth > 1) {
    boundedLoop<typename NarrowerLanes<Lanes>::Type, kLevelIsOne>(in, clip, level, out, done,
                                                                  count);
  }
}

// The entry points of one width's bounded kernels.
template <class Lanes>
inline void boundedHeldBlock(const float* in, float clip, double level, float* out,
                             int32_t count) {
  boundedHeldLoop<Lanes>(in, heldScaledClipFactor(clip, level), out, 0, count);
}

// The default level, 0 dB, is the common case: its loop has one product fewer a vector.
template <class Lanes>
inline void boundedBlock(const float* in, const float* clip, double level, float* out,
                         int32_t count) {
  if (level == 1.0) {
    boundedLoop<Lanes, true>(in, clip, level, out, 0, count);
  } else {
    boundedLoop<Lanes, false>(in, clip, level, out, 0, count);
  }
}

}  // namespace

}  // namespace clipper
