#pragma once
// The Windows code-page table behind DrovaneStringUtilities::GetTextEncoding.
#include <cstddef>
#include <cstdint>

namespace DrovaneStringUtilities {

struct EncodingTableRow {
    uint32_t codePage;        // Windows code-page number; 0 in the terminator
    uint64_t reserved;        // 0 in every row
    const char* icuName;      // converter name handed to ICU
    const char* displayName;  // human-readable name
};

// 143 rows followed by the terminator (code page 0, empty names).
constexpr size_t kEncodingTableRows = 144;
extern const EncodingTableRow EncodingTable[kEncodingTableRows];

}  // namespace DrovaneStringUtilities
