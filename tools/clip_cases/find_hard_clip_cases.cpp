// Searches for sample pairs that tell the soft clip's evaluation apart from plausible wrong
// ones: a regrouped product, a fused multiply-add, a reciprocal in place of the division, the
// whole chain at extended precision. Such pairs are rare, since the wrong evaluations differ
// from the right one by about one double ulp and the result is then rounded to float: only
// results very near the midpoint between two floats show it. Random tests therefore almost never
// meet them; clip_hard_cases.h, next to this file, holds the pairs this program prints.
//
//   find_hard_clip_cases [audio|wide] [cases per kind of mistake] [threads]
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "clipper/clip_transfer.h"
#include "tools/hostlib/hosting/sample_bits.h"

namespace {

using qvhost::doubleBits;
using qvhost::floatBits;
using qvhost::floatFromBits;

// Cheap first filter: a normal result whose 29 significand bits lost on the way to float are
// within a few units of the midpoint 2^28.
bool nearFloatMidpoint(double y) {
  const uint64_t bits = doubleBits(y);
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
  if (exponent < -126 || exponent > 127) return false;
  const int64_t lost = static_cast<int64_t>(bits & ((uint64_t{1} << 29) - 1));
  const int64_t fromMidpoint = lost - (int64_t{1} << 28);
  return fromMidpoint >= -16 && fromMidpoint <= 16;
}

// The mistakes an implementation could make, each as the float it would store.
constexpr int kMistakes = 6;
const char* const kMistakeNames[kMistakes] = {
    "t = a*(a*w)", "q = fma(s, w, 1)", "y = d*(r*g)", "y = (g*d)*r",
    "d = a*(1/q)", "extended precision"};

float withMistake(int mistake, float x, float k) {
  const double w = clipper::kShape;
  const double xd = x, kd = k;
  const double a = xd * kd, r = 1.0 / kd, s = a * a, g = kd * 0.25 + 1.0;
  double q = s * w + 1.0;
  switch (mistake) {
    case 0: q = a * (a * w) + 1.0; break;
    case 1: q = std::fma(s, w, 1.0); break;
    case 2: return static_cast<float>((a / q) * (r * g));
    case 3: return static_cast<float>((g * (a / q)) * r);
    case 4: return static_cast<float>(g * ((a * (1.0 / q)) * r));
    case 5: {
      const long double X = x, K = k, A = X * K, R = 1.0L / K;
      const long double Q = A * A * static_cast<long double>(w) + 1.0L;
      return static_cast<float>((K * 0.25L + 1.0L) * ((A / Q) * R));
    }
  }
  return static_cast<float>(g * ((a / q) * r));
}

struct Xorshift {
  uint64_t state;
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 16);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const bool wide = argc > 1 && std::strcmp(argv[1], "wide") == 0;
  const int perMistake = argc > 2 ? std::atoi(argv[2]) : 4;
  const int threads = argc > 3 ? std::atoi(argv[3]) : 4;
  // Audio: |x| between 2^-10 and 1.5, k between 0.01 and 100, both log-uniform by bit pattern.
  const uint32_t xLow = floatBits(0.0009765625f), xHigh = floatBits(1.5f);
  const uint32_t kLow = floatBits(0.01f), kHigh = floatBits(100.0f);
  std::mutex lock;
  std::vector<int> covered(kMistakes, 0);
  std::atomic<bool> done{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      Xorshift rng{0x9E3779B97F4A7C15ull * static_cast<uint64_t>(t + 1) + (wide ? 7 : 0)};
      while (!done.load(std::memory_order_relaxed)) {
        float x;
        float k;
        if (wide) {
          x = floatFromBits(rng.next() & 0xFF7FFFFFu);  // finite, any magnitude
          k = floatFromBits(rng.next() & 0xFF7FFFFFu);
        } else {
          x = floatFromBits((xLow + rng.next() % (xHigh - xLow)) | (rng.next() & 0x80000000u));
          k = floatFromBits(kLow + rng.next() % (kHigh - kLow));
        }
        const double y = clipper::clipTransfer(x, k);
        if (!nearFloatMidpoint(y)) continue;
        const float right = static_cast<float>(y);
        std::vector<int> shows;
        for (int m = 0; m < kMistakes; ++m) {
          const float wrong = withMistake(m, x, k);
          if (std::memcmp(&wrong, &right, sizeof wrong) != 0) shows.push_back(m);
        }
        std::lock_guard<std::mutex> guard(lock);
        bool useful = false;
        for (int m : shows) useful = useful || covered[m] < perMistake;
        if (!useful || done) continue;
        std::printf("    {0x%08Xu, 0x%08Xu},  // x %.9g, k %.9g; shows", floatBits(x), floatBits(k),
                    static_cast<double>(x), static_cast<double>(k));
        for (int m : shows) {
          ++covered[m];
          std::printf(" %d", m);
        }
        std::printf("\n");
        std::fflush(stdout);
        bool all = true;
        for (int m = 0; m < kMistakes; ++m) all = all && covered[m] >= perMistake;
        if (all) done = true;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  for (int m = 0; m < kMistakes; ++m) std::fprintf(stderr, "%d: %s\n", m, kMistakeNames[m]);
  return 0;
}
