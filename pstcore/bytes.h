#pragma once
// Little-endian integers in byte buffers: the byte order of every structure the file
// stores.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pstcore {

template <std::unsigned_integral T>
constexpr T load_le(const uint8_t* p) {
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>(v | (static_cast<T>(p[i]) << (8 * i)));
    return v;
}

template <std::unsigned_integral T>
constexpr void store_le(uint8_t* p, T v) {
    for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

template <std::unsigned_integral T>
void append_le(std::vector<uint8_t>& out, T v) {
    for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A value of `count` bytes (at most 8), zero-extended.
inline uint64_t load_le_n(const uint8_t* p, size_t count) {
    uint64_t v = 0;
    for (size_t i = 0; i < count && i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

// The low `count` bytes (at most 8) of the value.
inline void store_le_n(uint8_t* p, uint64_t v, size_t count) {
    for (size_t i = 0; i < count && i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The low `count` bytes of the value (at most 8).
inline std::vector<uint8_t> le_bytes(uint64_t v, size_t count) {
    std::vector<uint8_t> out(count);
    store_le_n(out.data(), v, count);
    return out;
}

inline uint16_t load16(const uint8_t* p) { return load_le<uint16_t>(p); }
inline uint32_t load32(const uint8_t* p) { return load_le<uint32_t>(p); }
inline uint64_t load64(const uint8_t* p) { return load_le<uint64_t>(p); }
inline void store16(uint8_t* p, uint16_t v) { store_le(p, v); }
inline void store32(uint8_t* p, uint32_t v) { store_le(p, v); }
inline void store64(uint8_t* p, uint64_t v) { store_le(p, v); }
inline void append16(std::vector<uint8_t>& out, uint16_t v) { append_le(out, v); }
inline void append32(std::vector<uint8_t>& out, uint32_t v) { append_le(out, v); }
inline void append64(std::vector<uint8_t>& out, uint64_t v) { append_le(out, v); }

}  // namespace pstcore
