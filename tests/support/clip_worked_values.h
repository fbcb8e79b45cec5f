// The soft clip's worked values: clip factor, input, and the stored output. Inputs are the floats
// nearest to the decimals; each output is the single-precision sample that its nine significant
// digits identify, or NaN. The reference and the module are both held to this one table.
#pragma once

#include <limits>

namespace qvtest {

struct WorkedValue {
  float k;
  float x;
  float output;  // NaN where the output is NaN
};

inline constexpr float kWorkedNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kWorkedInf = std::numeric_limits<float>::infinity();

inline constexpr WorkedValue kWorkedValues[] = {
    {0.01f, 0.5f, 0.501246512f},    {0.01f, 1.0f, 1.00247192f},
    {0.01f, -1.0f, -1.00247192f},   {0.01f, 10.0f, 9.99700832f},
    {0.01f, 100.0f, 78.3203125f},   {0.01f, 188.982239f, 94.7273483f},
    {0.01f, 1000.0f, 34.5689659f},  {1.0f, 0.25f, 0.3071253f},
    {1.0f, 0.5f, 0.584112167f},     {1.0f, 1.0f, 0.9765625f},
    {1.0f, 4.0f, 0.912408769f},     {1.0f, 100.0f, 0.0446269177f},
    {1.0f, 1e30f, 4.46428567e-30f}, {10.0f, 0.05f, 0.163551405f},
    {10.0f, 1.0f, 0.120689653f},    {100.0f, 0.001f, 0.0259274039f},
    {100.0f, 1.0f, 0.00928239897f}, {-0.01f, 1.0f, 0.997472048f},
    {-4.0f, 1.0f, 0.0f},            {-8.0f, 1.0f, -0.0528541207f},
    {1e-30f, 1.0f, 1.0f},           {3e38f, 3e38f, 0.0f},
    {1.0f, 0.0f, 0.0f},             {0.0f, 1.0f, kWorkedNaN},
    {-0.0f, 0.0f, kWorkedNaN},      {1.0f, kWorkedInf, kWorkedNaN},
};

}  // namespace qvtest
