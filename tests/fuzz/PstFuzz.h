#pragma once
// The start of the PST storage-layer fuzz targets: the first input byte picks the
// format of an in-memory database, the rest is the data of one node.
#include "pstcore/memory_database.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace menvara::fuzz {

inline std::shared_ptr<pstcore::memory_database> PstDatabaseFor(uint8_t selector) {
    static const uint16_t versions[3] = {pstcore::format_ansi, pstcore::format_unicode, pstcore::format_ost2013};
    pstcore::memory_database_options options;
    options.format_version = versions[selector % 3];
    return pstcore::memory_database::create(options);
}

inline std::vector<uint8_t> PstNodeData(const uint8_t* data, size_t size) {
    return std::vector<uint8_t>(data + 1, data + size);
}

}  // namespace menvara::fuzz
