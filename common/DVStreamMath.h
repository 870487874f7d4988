#pragma once
// Small arithmetic helpers shared by the stream implementations.
#include <cstdint>
#include <limits>

namespace dvstream {

// a + b, saturated at the int64_t limits, so that extreme seek offsets
// cannot overflow.
inline int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t result;
    if (__builtin_add_overflow(a, b, &result))
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return result;
}

}  // namespace dvstream
