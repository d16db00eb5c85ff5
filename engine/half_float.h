// binary16 conversions as the model's tensors use them: toward zero (the
// dropped fraction bits are cut), magnitudes above 65504 and infinities
// saturate to +-65504, NaN becomes 0; on the way back infinities and NaNs
// read as +0. The scalar pair is the reference; the array forms give
// bit-identical results and use the CPU's conversion instructions where it
// has them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace halffloat {

uint16_t fromFloat(float x);
float toFloat(uint16_t h);

void fromFloats(const float* src, uint16_t* dst, size_t n);
void toFloats(const uint16_t* src, float* dst, size_t n);

} // namespace halffloat
