// The loops of the limit plug-ins (limit_plugins.cpp), also timed bare beside our kernels by
// lv2_limits_bench: the same code in both places, so that the two measurements compare alike.
#pragma once

#include <cstdint>

namespace quorvantine_limits {

// out[i] = float(double(in[i]) / held): the floor of a held clip factor's one division.
void divideOnce(const float* in, double held, float* out, uint32_t count);
// Two independent divisions a sample, one by the signal: the floor of a moving clip factor.
void divideTwice(const float* in, const float* signal, float* out, uint32_t count);

}  // namespace quorvantine_limits
