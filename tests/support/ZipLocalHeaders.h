#pragma once
// A walk over the local file headers of a ZIP file, written for tests that check
// the archive reader against a listing made without it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace menvara::test {

struct LocalHeaderRecord {
    std::string name;
    uint16_t method = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    size_t dataOffset = 0;  // offset of the entry's data in the file
};

// The records from the first byte on, each following the previous one's data.
// A 32-bit size of 0xFFFFFFFF comes from the Zip64 extra field (uncompressed size
// first). The walk stops at the first record that is no local header or whose
// name or extra field the bytes do not hold; a record whose data runs past the
// end of the bytes is still listed (it is the last one).
std::vector<LocalHeaderRecord> WalkLocalHeaders(std::string_view file);

}  // namespace menvara::test
