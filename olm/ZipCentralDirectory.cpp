#include "olm/ZipCentralDirectory.h"

#include "olm/LocalEntryReader.h"

#include <algorithm>
#include <limits>

using namespace ZipFormat;

namespace {

// Whether the deflated data of `size` bytes at `dataOffset` makes any content.
bool InflatesToSomething(const ArchiveFile& file, uint64_t dataOffset, uint64_t size) {
    LocalInflater inflater;
    unsigned char probe;
    return inflater.Produce(file, dataOffset, std::min(size, file.size - std::min(file.size, dataOffset)), 0, &probe,
                            1) != 0;
}

}  // namespace

std::vector<uint64_t> FindCentralDirectories(const ArchiveFile& file) {
    std::vector<uint64_t> found;
    // The end record sits within the last 64 KiB (its comment) of the file; the
    // Zip64 end record and locator come right before it.
    const uint64_t tailSize =
        std::min<uint64_t>(file.size, kEndRecordSize + 0xFFFF + kZip64LocatorSize + kZip64EndRecordSize);
    const uint64_t tailStart = file.size - tailSize;
    std::vector<unsigned char> tail(static_cast<size_t>(tailSize));
    if (tailSize < kEndRecordSize || file.ReadAt(tailStart, tail.data(), tailSize) != static_cast<int64_t>(tailSize))
        return found;
    auto isRecordAt = [&file](uint64_t offset) { return file.SignatureAt(offset) == kCentralRecordSignature; };
    auto add = [&found](uint64_t offset) {
        if (std::find(found.begin(), found.end(), offset) == found.end()) found.push_back(offset);
    };
    // The directory a Zip64 end record at `at` points at, or the file size.
    auto zip64Directory = [&](uint64_t at) -> uint64_t {
        unsigned char record[kZip64EndRecordSize];
        if (at < file.size && file.ReadAt(at, record, sizeof record) == static_cast<int64_t>(sizeof record) &&
            Le32(record) == kZip64EndRecordSignature && isRecordAt(Le64(record + 48))) {
            return Le64(record + 48);
        }
        return file.size;
    };
    for (size_t i = tail.size() - kEndRecordSize + 1; i-- > 0;) {
        const unsigned char* end = tail.data() + i;
        if (Le32(end) != kEndRecordSignature || i + kEndRecordSize + Le16(end + 20) > tail.size()) continue;
        const uint32_t start32 = Le32(end + 16);
        if (start32 != kZip64Marker && isRecordAt(start32)) {
            add(start32);
            return found;
        }
        // The Zip64 end record: where the locator says, else (a damaged locator)
        // the nearest one before the end record.
        const bool locator = i >= kZip64LocatorSize && Le32(end - kZip64LocatorSize) == kZip64LocatorSignature;
        uint64_t zip64End = file.size;
        if (locator) {
            zip64End = Le64(end - kZip64LocatorSize + 8);
        } else {
            for (size_t j = i; j-- > 0;) {
                if (j + kZip64EndRecordSize <= i && Le32(tail.data() + j) == kZip64EndRecordSignature) {
                    zip64End = tailStart + j;
                    break;
                }
            }
        }
        const uint64_t pointed = zip64Directory(zip64End);
        if (pointed < file.size) add(pointed);
        // The archive's own Zip64 end record sits right before its locator; a
        // locator that points elsewhere may point into an entry's data.
        if (locator && i >= kZip64LocatorSize + kZip64EndRecordSize) {
            const uint64_t own = zip64Directory(tailStart + i - kZip64LocatorSize - kZip64EndRecordSize);
            if (own < file.size) add(own);
        }
        return found;
    }
    return found;
}

namespace {

// The central-directory record at `at`, its name `nameLength` bytes long; false
// when the file does not hold it. `next` is where the record after it starts.
bool ReadCentralRecord(const ArchiveFile& file, uint64_t at, const unsigned char* fixed, size_t nameLength,
                       std::vector<unsigned char>& variable, ZipCentralRecord& record, uint64_t& next,
                       bool* whole = nullptr) {
    if (whole != nullptr) *whole = true;
    const uint32_t compressed32 = Le32(fixed + 20);
    const uint32_t uncompressed32 = Le32(fixed + 24);
    const size_t extraLength = Le16(fixed + 30);
    const size_t commentLength = Le16(fixed + 32);
    const uint32_t offset32 = Le32(fixed + 42);
    variable.resize(nameLength + extraLength);
    if (file.ReadAt(at + kCentralRecordSize, variable.data(), variable.size()) != static_cast<int64_t>(variable.size()))
        return false;
    record = ZipCentralRecord{};
    record.name.assign(reinterpret_cast<const char*>(variable.data()), nameLength);
    record.flags = Le16(fixed + 8);
    record.method = Le16(fixed + 10);
    record.crc = Le32(fixed + 16);
    record.compressedSize = compressed32;
    record.uncompressedSize = uncompressed32;
    record.localOffset = offset32;
    record.zip64Sizes = compressed32 == kZip64Marker || uncompressed32 == kZip64Marker;
    if (compressed32 == kZip64Marker || uncompressed32 == kZip64Marker || offset32 == kZip64Marker) {
        // The Zip64 field holds the values whose 32-bit fields are 0xFFFFFFFF, in
        // the order uncompressed size, compressed size, local-header offset.
        const unsigned char* field = nullptr;
        size_t fieldSize = 0;
        if (FindExtraField(variable.data() + nameLength, extraLength, kZip64ExtraId, field, fieldSize)) {
            size_t used = 0;
            auto take = [&](uint64_t& value) {
                if (used + 8 <= fieldSize) value = Le64(field + used);
                used += 8;
            };
            if (uncompressed32 == kZip64Marker) take(record.uncompressedSize);
            if (compressed32 == kZip64Marker) take(record.compressedSize);
            if (offset32 == kZip64Marker) take(record.localOffset);
            if (whole != nullptr && used > fieldSize) *whole = false;
        } else if (whole != nullptr) {
            *whole = false;
        }
    }
    if (whole != nullptr && !IsArchivePath(record.name)) *whole = false;
    next = at + kCentralRecordSize + nameLength + extraLength + commentLength;
    return true;
}

// Where the record after the one at `at` starts when its name length is
// damaged: the first record signature after the record's fixed fields, within
// the longest name, extra field and comment a record can have, before any end
// record. 0 when there is none.
uint64_t FindFollowingRecord(const ArchiveFile& file, uint64_t at) {
    const uint64_t from = at + kCentralRecordSize;
    const uint64_t until = from + 3 * 65535 + 4;
    unsigned char bytes[4096];
    // Blocks overlap by three bytes so that a signature across an edge is seen.
    for (uint64_t block = from; block < until; block += sizeof bytes - 3) {
        const int64_t got = file.ReadAt(block, bytes, std::min<uint64_t>(sizeof bytes, until - block));
        for (int64_t i = 0; i + 4 <= got; ++i) {
            if (bytes[i] != 'P' || bytes[i + 1] != 'K') continue;
            const uint32_t signature = Le32(bytes + i);
            if (signature == kCentralRecordSignature) return block + static_cast<uint64_t>(i);
            if (IsEndOfEntriesSignature(signature)) return 0;
        }
        if (got < static_cast<int64_t>(sizeof bytes)) break;
    }
    return 0;
}

}  // namespace

std::vector<ZipCentralRecord> ReadCentralRecords(const ArchiveFile& file, uint64_t at) {
    std::vector<ZipCentralRecord> records;
    std::vector<unsigned char> variable;
    while (at < file.size) {
        unsigned char fixed[kCentralRecordSize];
        if (file.ReadAt(at, fixed, sizeof fixed) != static_cast<int64_t>(sizeof fixed) ||
            Le32(fixed) != kCentralRecordSignature) {
            break;
        }
        ZipCentralRecord record;
        uint64_t next = 0;
        bool whole = true;
        if (!ReadCentralRecord(file, at, fixed, Le16(fixed + 28), variable, record, next, &whole)) break;
        if (!whole && next < file.size && !IsEndOfEntriesSignature(file.SignatureAt(next))) {
            // A record that does not read whole (no name that is an archive path,
            // or Zip64 values its extra field does not hold) and after which the
            // next record is not where its lengths say: its name length is damaged
            // when a record follows closer or further on, and the name takes what
            // lies between (its extra field and comment as they say), where that
            // makes a record that reads whole.
            const uint64_t following = FindFollowingRecord(file, at);
            const uint64_t others = next - at - kCentralRecordSize - Le16(fixed + 28);
            if (following != 0 && following - at - kCentralRecordSize >= others) {
                ZipCentralRecord repaired;
                uint64_t repairedNext = 0;
                bool repairedWhole = false;
                if (ReadCentralRecord(file, at, fixed, following - at - kCentralRecordSize - others, variable,
                                      repaired, repairedNext, &repairedWhole) &&
                    repairedNext == following && repairedWhole) {
                    record = std::move(repaired);
                    next = following;
                }
            }
        }
        records.push_back(std::move(record));
        at = next;
    }
    return records;
}

bool CheckCentralDirectory(const ArchiveFile& file, std::vector<ZipCentralRecord>& records, uint64_t directory,
                           std::string& why) {
    std::vector<uint32_t> order(records.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&records](uint32_t a, uint32_t b) { return records[a].localOffset < records[b].localOffset; });
    auto describe = [&records](uint32_t i) {
        return "central-directory record " + std::to_string(i) + " (" + records[i].name + ")";
    };
    bool explains = true;
    auto fail = [&](std::string text) {
        if (explains) why = std::move(text);
        explains = false;
    };
    uint64_t expected = 0;  // where the next entry must start
    for (size_t first = 0; first < order.size();) {
        size_t last = first + 1;
        while (last < order.size() && records[order[last]].localOffset == records[order[first]].localOffset) ++last;
        const uint64_t offset = records[order[first]].localOffset;
        const uint64_t next = last < order.size() ? records[order[last]].localOffset : directory;
        ZipLocalHeader header;
        std::string local;
        const bool found =
            offset < directory && ParseLocalHeader(file, offset, header, &local, true) == ZipHeaderKind::Entry;
        // Of records sharing an entry, the one whose name its local header repeats
        // describes it, else the first.
        uint32_t reader = order[first];
        bool named = false;
        for (size_t k = first; k < last; ++k) {
            ZipCentralRecord& record = records[order[k]];
            record.hasLocal = found;
            if (!found) continue;
            record.localUncompressed = header.uncompressedSize;
            record.localNameDiffers = record.name != local;
            if (record.localNameDiffers) record.localName = local;
            else if (!named) {
                reader = order[k];
                named = true;
            }
        }
        if (!found) {
            fail(describe(reader) + " points at byte " + std::to_string(offset) +
                 (offset >= directory ? ", past the entries" : ", where no entry starts"));
            first = last;
            continue;
        }
        if (offset > expected) {
            fail("no central-directory record accounts for bytes " + std::to_string(expected) + " to " +
                 std::to_string(offset - 1));
        } else if (offset < expected) {
            fail(describe(reader) + " points at byte " + std::to_string(offset) + ", inside the entry before it");
        }
        const ZipCentralRecord& record = records[reader];
        if (record.method != header.method) {
            fail(describe(reader) + " gives compression method " + std::to_string(record.method) +
                 ", its local header " + std::to_string(header.method));
        } else if (((record.flags ^ header.flags) & kFlagEncrypted) != 0) {
            fail(describe(reader) + " and its local header disagree on whether the entry is encrypted");
        } else if (record.method == kMethodStored && record.compressedSize != record.uncompressedSize) {
            fail(describe(reader) + " gives its stored entry " + std::to_string(record.compressedSize) +
                 " bytes of data but " + std::to_string(record.uncompressedSize) + " bytes of content");
        } else if (!header.failed && (header.flags & kFlagDataDescriptor) == 0 &&
                   header.compressedSize == record.compressedSize &&
                   header.uncompressedSize != record.uncompressedSize) {
            // (Where the compressed sizes differ, the record's explain the bytes and
            // the header's are the damaged ones.)
            fail(describe(reader) + " gives its entry " + std::to_string(record.uncompressedSize) +
                 " bytes of content, its local header " + std::to_string(header.uncompressedSize));
        } else if (record.uncompressedSize == 0 && record.crc != 0) {
            // The CRC-32 of no bytes is 0: the sizes are wrong, and nothing tells
            // the right ones but the data.
            fail(describe(reader) + " gives its entry no content, but a CRC-32 of 0x" + Hex32(record.crc) +
                 ", which no content of 0 bytes has");
        } else if (record.uncompressedSize == 0 &&
                   (header.failed || header.uncompressedSize != 0 || (header.HasCrc() && header.crc != 0) ||
                    (header.method == kMethodStored && header.compressedSize != 0))) {
            // An entry is empty only when both of its copies say so: one of them
            // lost the entry's sizes, and the data tells which.
            fail(describe(reader) + " gives its entry no content, but its local header gives it " +
                 (header.failed                        ? std::string("Zip64 sizes it does not hold")
                  : header.uncompressedSize != 0       ? std::to_string(header.uncompressedSize) + " bytes of content"
                  : header.HasCrc() && header.crc != 0 ? "a CRC-32 of 0x" + Hex32(header.crc)
                                                       : std::to_string(header.compressedSize) + " bytes of data"));
        } else if (explains && record.uncompressedSize == 0 && record.method == kMethodDeflated &&
                   record.compressedSize != 0 && InflatesToSomething(file, header.dataOffset, record.compressedSize)) {
            // (Only while the records still explain the archive: their data then
            // does not overlap, so no byte is inflated twice, however many records
            // claim the same bytes.)
            fail(describe(reader) + " gives its entry no content, but its compressed data inflates to content");
        } else if (!header.failed && (header.flags & kFlagDataDescriptor) == 0 && header.crc != record.crc) {
            // Two copies of the CRC-32 that differ leave one of them damaged; the
            // data tells which.
            fail(describe(reader) + " gives its entry a CRC-32 of 0x" + Hex32(record.crc) + ", its local header 0x" +
                 Hex32(header.crc));
        }
        uint64_t end = SpanEnd(header.dataOffset, record.compressedSize);
        if ((record.flags & kFlagDataDescriptor) != 0) {
            // A data descriptor follows the data: 12 or 20 bytes, 16 or 24 with its signature.
            const bool signed_ = file.SignatureAt(end) == kDataDescriptorSignature;
            const uint64_t shortEnd = SpanEnd(end, signed_ ? 16 : 12), longEnd = SpanEnd(end, signed_ ? 24 : 20);
            const bool wide = longEnd == next;
            // The descriptor is a third copy of the CRC-32 and sizes: one that
            // gives others than the record leaves one of them damaged, and the
            // data tells which.
            unsigned char d[24] = {};
            const uint64_t base = signed_ ? 4 : 0;
            if (explains && end < directory && file.ReadAt(end, d, sizeof d) >= static_cast<int64_t>(base + 12)) {
                const uint32_t crc = Le32(d + base);
                const uint64_t compressed = wide ? Le64(d + base + 4) : Le32(d + base + 4);
                const uint64_t uncompressed = wide ? Le64(d + base + 12) : Le32(d + base + 8);
                if (crc != record.crc || compressed != record.compressedSize ||
                    uncompressed != record.uncompressedSize) {
                    fail(describe(reader) + " gives its entry " + std::to_string(record.uncompressedSize) +
                         " bytes of content, " + std::to_string(record.compressedSize) + " bytes of data and a CRC-32 of 0x" +
                         Hex32(record.crc) + ", the data descriptor after its data " + std::to_string(uncompressed) +
                         ", " + std::to_string(compressed) + " and 0x" + Hex32(crc));
                }
            }
            end = wide ? longEnd : shortEnd;
        }
        if (end > next && last < order.size() && explains) {
            fail("the entry at byte " + std::to_string(offset) + " that " + describe(reader) + " describes runs to byte " +
                 std::to_string(end) + ", past byte " + std::to_string(next) + " where " + describe(order[last]) +
                 " points");
        }
        expected = std::max(expected, end);
        first = last;
    }
    if (expected < directory) {
        fail(order.empty() ? "the central directory lists no entry"
                           : "no central-directory record accounts for bytes " + std::to_string(expected) + " to " +
                                 std::to_string(directory - 1));
    } else if (expected > directory) {
        fail("the last entry's data runs into the central directory at byte " + std::to_string(directory));
    }
    return explains;
}

// ---------------------------------------------------------------------------

bool ZipCentralDirectory::Choose(const ArchiveFile& file, const Agreement& agrees) {
    Clear();
    m_offset = file.size;
    const std::vector<uint64_t> candidates = FindCentralDirectories(file);
    if (candidates.empty()) return true;
    std::vector<ZipCentralRecord> pointed = ReadCentralRecords(file, candidates.front());
    const bool agreed = !agrees || agrees(pointed);
    std::string why;
    const bool explains = CheckCentralDirectory(file, pointed, candidates.front(), why);
    auto take = [this](std::vector<ZipCentralRecord> records, uint64_t offset) {
        m_records = std::move(records);
        m_offset = offset;
        m_loaded = true;
    };
    if (explains && !agreed) {
        m_distrust = "the central directory at byte " + std::to_string(candidates.front()) +
                     " explains the archive, but an earlier end record names another one; the archive was read "
                     "entry by entry";
        take(std::move(pointed), candidates.front());
        return false;
    }
    if (!explains) {
        for (size_t i = 1; i < candidates.size(); ++i) {
            std::vector<ZipCentralRecord> other = ReadCentralRecords(file, candidates[i]);
            std::string otherWhy;
            if (other.empty() || !CheckCentralDirectory(file, other, candidates[i], otherWhy)) continue;
            m_distrust = "the end records point at a central directory at byte " + std::to_string(candidates.front()) +
                         " that does not explain the archive (" + why +
                         "); the archive's own central directory is the one at byte " + std::to_string(candidates[i]) +
                         ", and the archive was read entry by entry";
            take(std::move(other), candidates[i]);
            return false;
        }
        m_distrust = "its central directory does not explain the archive (" + why +
                     "); the archive was read entry by entry";
    }
    take(std::move(pointed), candidates.front());
    return explains;
}

void ZipCentralDirectory::Reload(const ArchiveFile& file) {
    if (m_loaded) return;
    m_records.clear();
    if (m_offset < file.size) {
        m_records = ReadCentralRecords(file, m_offset);
        std::string why;
        CheckCentralDirectory(file, m_records, m_offset, why);
    }
    m_loaded = true;
}

void ZipCentralDirectory::Index() {
    std::vector<uint32_t> byOffset(m_records.size());
    for (uint32_t i = 0; i < byOffset.size(); ++i) byOffset[i] = i;
    std::stable_sort(byOffset.begin(), byOffset.end(), [this](uint32_t a, uint32_t b) {
        return m_records[a].localOffset < m_records[b].localOffset;
    });
    m_byOffset = std::move(byOffset);
}

void ZipCentralDirectory::ForgetNames() {
    for (ZipCentralRecord& record : m_records) {
        std::string().swap(record.name);
        std::string().swap(record.localName);
    }
    m_loaded = false;
}

void ZipCentralDirectory::Clear() {
    m_records.clear();
    m_byOffset.clear();
    m_loaded = false;
    m_distrust.clear();
}

std::pair<std::vector<uint32_t>::const_iterator, std::vector<uint32_t>::const_iterator> ZipCentralDirectory::At(
    uint64_t offset) const {
    const auto from = std::lower_bound(m_byOffset.begin(), m_byOffset.end(), offset,
                                       [this](uint32_t i, uint64_t p) { return m_records[i].localOffset < p; });
    auto to = from;
    while (to != m_byOffset.end() && m_records[*to].localOffset == offset) ++to;
    return {from, to};
}

bool ZipCentralDirectory::IsRecordOffset(uint64_t offset) const {
    const auto [from, to] = At(offset);
    return from != to;
}

uint64_t ZipCentralDirectory::NextRecordOffset(uint64_t offset) const {
    const auto next = std::upper_bound(m_byOffset.begin(), m_byOffset.end(), offset,
                                       [this](uint64_t p, uint32_t i) { return p < m_records[i].localOffset; });
    return next == m_byOffset.end() ? std::numeric_limits<uint64_t>::max() : m_records[*next].localOffset;
}

const ZipCentralRecord* ZipCentralDirectory::RecordAt(uint64_t position, const std::string& name) const {
    const auto [from, to] = At(position);
    for (auto it = from; it != to; ++it) {
        if (m_records[*it].name == name) return &m_records[*it];
    }
    return from != to ? &m_records[*from] : nullptr;
}
