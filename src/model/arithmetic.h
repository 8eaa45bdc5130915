#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace vistrel::arithmetic {

// Converting a double outside the int64 range (or NaN) to int64 is undefined
// behaviour; these conversions give the nearest representable value instead (NaN
// gives 0). The fractional part is dropped, as a plain conversion does.
inline std::int64_t saturatingInt64(double value) {
    constexpr double kTwo63 = 9223372036854775808.0;  // 2^63, exact in a double
    if (std::isnan(value)) return 0;
    if (value >= kTwo63) return std::numeric_limits<std::int64_t>::max();
    if (value < -kTwo63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

inline std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (!__builtin_add_overflow(a, b, &result)) return result;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

inline std::int64_t saturatingSub(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (!__builtin_sub_overflow(a, b, &result)) return result;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

inline std::int64_t saturatingMul(std::int64_t a, std::int64_t b) {
    std::int64_t result = 0;
    if (!__builtin_mul_overflow(a, b, &result)) return result;
    return (a < 0) != (b < 0) ? std::numeric_limits<std::int64_t>::min()
                              : std::numeric_limits<std::int64_t>::max();
}

// An odd value made even by rounding it down by one (clearing the lowest bit).
inline std::int64_t clearLowestBit(std::int64_t value) { return value & ~std::int64_t{1}; }

}  // namespace vistrel::arithmetic
