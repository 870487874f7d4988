#pragma once
// A GUID as the file stores it (first three fields little-endian), and the property
// sets of the named properties this layer and its callers use. Every set is a
// constant expression: it holds its value before any code runs, whatever order the
// program's files are initialised in.
#include "pstcore/bytes.h"

#include <array>
#include <cstdint>

namespace pstcore {

struct guid {
    std::array<uint8_t, 16> bytes{};
    bool operator==(const guid&) const = default;
    // From the usual text form's fields.
    static constexpr guid from_fields(uint32_t data1, uint16_t data2, uint16_t data3, std::array<uint8_t, 8> data4) {
        guid g;
        store_le(g.bytes.data(), data1);
        store_le(g.bytes.data() + 4, data2);
        store_le(g.bytes.data() + 6, data3);
        for (int i = 0; i < 8; ++i) g.bytes[8 + i] = data4[i];
        return g;
    }
};

namespace detail {
// {xxxxxxxx-0000-0000-C000-000000000046}, the shape of every set below but the first.
constexpr guid mapi_style_set(uint32_t data1) { return guid::from_fields(data1, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}); }
}  // namespace detail

inline constexpr guid ps_none{};
inline constexpr guid ps_mapi = detail::mapi_style_set(0x00020328);
inline constexpr guid ps_public_strings = detail::mapi_style_set(0x00020329);
inline constexpr guid ps_internet_headers = detail::mapi_style_set(0x00020386);
inline constexpr guid psetid_common = detail::mapi_style_set(0x00062008);
inline constexpr guid psetid_address = detail::mapi_style_set(0x00062004);
inline constexpr guid psetid_appointment = detail::mapi_style_set(0x00062002);

}  // namespace pstcore
