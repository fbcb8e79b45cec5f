// Sample pairs whose soft-clip result lies so near the midpoint between two floats that the
// stored sample depends on every intermediate rounding: each pair shows at least one plausible
// mistake in the evaluation (numbered below) that random pairs would almost never reveal, since
// the mistakes move the double result by about one ulp before it is rounded to float. Found by
// find_hard_clip_cases.cpp, next to this file, in the audio range (|x| up to 1.5, k from 0.01 to
// 100). Plain data, used by the clipper's tests and by qvhost compare's scenarios alike.
//   0 t = a*(a*w)    1 q = fma(s, w, 1)    2 y = d*(r*g)    3 y = (g*d)*r
//   4 d = a*(1/q)    5 the whole chain at extended precision
#pragma once

#include <cstdint>

namespace qvcases {

struct HardClipCase {
  uint32_t xBits;
  uint32_t kBits;
};

inline constexpr HardClipCase kHardClipCases[] = {
    {0x3AE6DE0Cu, 0x4260D843u},  // x 0.00176137825, k 56.2111931: shows 5
    {0x3C77B2BCu, 0x3D2EDD8Eu},  // x 0.0151182972, k 0.0426917598: shows 4
    {0xBE17D289u, 0x4077F5F0u},  // x -0.148264065, k 3.87438583: shows 4
    {0xBF045DE5u, 0x42605940u},  // x -0.517057717, k 56.0871582: shows 2
    {0xBE69991Fu, 0x3E6188B8u},  // x -0.228123173, k 0.220248103: shows 3
    {0xBC506271u, 0x3CFC4633u},  // x -0.0127187828, k 0.0307951923: shows 4 5
    {0x3C0FF8D5u, 0x3D0494B2u},  // x 0.00878735352, k 0.0323683694: shows 4
    {0xBA9E48FEu, 0x40106D7Du},  // x -0.00120761967, k 2.25668263: shows 3 5
    {0x3C6A1EB7u, 0x4096FA6Cu},  // x 0.0142895496, k 4.71806908: shows 3
    {0x3F3BD7FBu, 0x4069A3BDu},  // x 0.73376435, k 3.65061879: shows 2 4
    {0xBE6CCBA4u, 0x4290F6C5u},  // x -0.231245577, k 72.4819717: shows 3
    {0xBB283488u, 0x3C9242A7u},  // x -0.00256660767, k 0.0178540479: shows 5
    {0xBD5164E1u, 0x41E5ABB4u},  // x -0.0511215962, k 28.7088394: shows 2 4 5
    {0x3DCE10D9u, 0x422B4818u},  // x 0.100618072, k 42.8204041: shows 2 3
    {0x3EACDA65u, 0x419D93C8u},  // x 0.337603718, k 19.6971588: shows 0 3 5
    {0x3F14AE85u, 0x40C7304Du},  // x 0.580787957, k 6.22464609: shows 0 1
    {0xBF3E3F53u, 0x400A1029u},  // x -0.743153751, k 2.15723634: shows 1
    {0xBE819695u, 0x410B898Bu},  // x -0.253101975, k 8.72107983: shows 0
    {0x3E54B517u, 0x40AFF906u},  // x 0.207722053, k 5.49914837: shows 1 2 5
    {0x3E073699u, 0x415FD2F4u},  // x 0.132044211, k 13.9890022: shows 0 2 3 5
    {0x3E656ADFu, 0x41B4398Au},  // x 0.224040493, k 22.5280952: shows 0 1 5
};

}  // namespace qvcases
