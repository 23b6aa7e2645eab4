// How a double becomes a stored single-precision value. C++ leaves the
// conversion of a double outside float's range undefined, so the
// out-of-range rounding is done here: values from FLT_MAX + half an ulp
// (2^128 - 2^103) on round to infinity, as IEEE round-to-nearest does;
// NaN stays NaN.
#pragma once

#include <cfloat>
#include <limits>

namespace kel {

inline float nearest_single(double d) {
  constexpr double kOverflow = 0x1.ffffffp127;
  if (d >= kOverflow) return std::numeric_limits<float>::infinity();
  if (d <= -kOverflow) return -std::numeric_limits<float>::infinity();
  if (d > FLT_MAX) return FLT_MAX;
  if (d < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(d);
}

}  // namespace kel
