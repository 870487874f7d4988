#pragma once
// Small helpers of the storage-layer tests.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pstcore::test {

// Bytes that differ from position to position and from seed to seed.
inline std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

}  // namespace pstcore::test
