// A wider width's kernel file as it must not be: it defines an inline function with external
// linkage, which this file compiles for AVX-512 and the linker may keep for every caller.
#include <cstdint>

inline int32_t sharedHelper(int32_t x) { return x * 3 + 1; }

namespace clipper {

int32_t clipBlockFaulty(int32_t x) { return sharedHelper(x); }

}  // namespace clipper

// Taken by address, so that the inline function is emitted, as a caller elsewhere would make it.
[[gnu::used]] static int32_t (*const keptHelper)(int32_t) = &sharedHelper;
