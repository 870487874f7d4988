#include "tests/support/ZipLocalHeaders.h"

#include <algorithm>

namespace menvara::test {

std::vector<LocalHeaderRecord> WalkLocalHeaders(std::string_view file) {
    auto le = [&](size_t at, int bytes) {
        uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(file[at + i]);
        return v;
    };
    std::vector<LocalHeaderRecord> records;
    size_t at = 0;
    while (at + 30 <= file.size() && le(at, 4) == 0x04034B50) {
        LocalHeaderRecord record;
        record.method = static_cast<uint16_t>(le(at + 8, 2));
        record.compressedSize = le(at + 18, 4);
        record.uncompressedSize = le(at + 22, 4);
        const size_t nameLength = le(at + 26, 2);
        const size_t extraLength = le(at + 28, 2);
        const size_t extra = at + 30 + nameLength;
        if (extra + extraLength > file.size()) break;
        record.name = std::string(file.substr(at + 30, nameLength));
        for (size_t e = extra; e + 4 <= extra + extraLength;) {
            const size_t id = le(e, 2), size = le(e + 2, 2);
            if (id == 1) {
                size_t v = e + 4;
                const size_t end = std::min(e + 4 + size, extra + extraLength);
                if (record.uncompressedSize == 0xFFFFFFFF && v + 8 <= end) record.uncompressedSize = le(v, 8), v += 8;
                if (record.compressedSize == 0xFFFFFFFF && v + 8 <= end) record.compressedSize = le(v, 8);
                break;
            }
            e += 4 + size;
        }
        record.dataOffset = extra + extraLength;
        const uint64_t next = record.dataOffset + record.compressedSize;
        const bool wraps = next < record.dataOffset;
        records.push_back(std::move(record));
        if (wraps) break;
        at = static_cast<size_t>(next);
    }
    return records;
}

}  // namespace menvara::test
