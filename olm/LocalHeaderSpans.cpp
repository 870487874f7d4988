// The spans of data the walk by local headers establishes before it reads a
// header as an entry, so that no byte inside an entry's data is ever taken for
// an entry, an inner central directory or an end record:
//
//  - a central-directory record whose sizes, method and CRC-32 its entry's data
//    matches establishes that entry, whatever its local header says (a damaged
//    signature, method, name or extra length, or sizes): the entry is read by
//    the record, and the header's damage is named;
//  - a central directory and end record that further local headers follow are
//    not the archive's own: they close a span of data that began before them
//    (an archive stored whole as an attachment), and the local headers before
//    them that lead there are part of that data.
#include "olm/LocalHeaderWalk.h"

#include <algorithm>
#include <cstring>

using namespace ZipFormat;
using Kind = LocalHeaderIndex::Kind;

namespace {

// Bytes a data descriptor may take after an entry's data: none, or 12, 16, 20
// or 24 (with or without its signature, sizes of 4 or 8 bytes).
constexpr uint64_t kDescriptorLengths[] = {0, 12, 16, 20, 24};

std::string MethodName(uint16_t method) {
    return method == kMethodStored ? "stored" : method == kMethodDeflated ? "deflated" : "method " + std::to_string(method);
}

}  // namespace

bool LocalHeaderWalk::DataMatchesRecord(uint64_t dataOffset, const ZipCentralRecord& record) {
    if (SpanEnd(dataOffset, record.compressedSize) > m_file.size) return false;
    if (record.method == kMethodStored) {
        uint32_t crc = 0;
        return record.compressedSize == record.uncompressedSize &&
               m_index.Crc(m_file, dataOffset, dataOffset + record.compressedSize, crc) && crc == record.crc;
    }
    if (record.method != kMethodDeflated || record.compressedSize == 0) return false;
    const StreamEnd stream = FollowStream(dataOffset, record.uncompressedSize);
    return stream.ended && stream.length == record.compressedSize && stream.produced == record.uncompressedSize &&
           stream.crc == record.crc;
}

bool LocalHeaderWalk::EstablishByRecord(uint64_t position, ZipEntryInfo& info) {
    const auto [from, to] = m_directory.At(position);
    if (from == to) return false;
    unsigned char fixed[kLocalHeaderSize];
    if (m_file.ReadAt(position, fixed, sizeof fixed) != static_cast<int64_t>(sizeof fixed)) return false;
    const uint16_t flags = Le16(fixed + 6);
    const uint16_t method = Le16(fixed + 8);
    const uint32_t crc = Le32(fixed + 14);
    const size_t nameLength = Le16(fixed + 26);
    const size_t extraLength = Le16(fixed + 28);
    std::string localName(nameLength, '\0');
    if (m_file.ReadAt(position + kLocalHeaderSize, localName.data(), nameLength) != static_cast<int64_t>(nameLength))
        localName.clear();
    ZipLocalHeader parsed;
    const bool readable = ParseLocalHeader(m_file, position, parsed, nullptr, true) == ZipHeaderKind::Entry;
    // Where the entry's data must end: at the next place a record names, or at the directory.
    const uint64_t boundary = std::min(m_directory.NextRecordOffset(position), m_directory.Offset());
    for (auto it = from; it != to; ++it) {
        const ZipCentralRecord& record = m_directory.Records()[*it];
        // Empty entries, and entries the reader cannot read, go by the walk's own rules.
        if (record.compressedSize == 0 || record.uncompressedSize == 0) continue;
        // A header that agrees with its record in every field the walk reads by is
        // read as the walk reads it.
        const bool descriptor = (flags & kFlagDataDescriptor) != 0;
        // (Copies of a name that differ are read by the walk's own rules, where
        // the header's data is the record's.)
        const bool agrees = readable && !parsed.failed && method == record.method &&
                            (descriptor || (crc == record.crc && parsed.compressedSize == record.compressedSize &&
                                            parsed.uncompressedSize == record.uncompressedSize)) &&
                            (localName == record.name || DataMatchesRecord(parsed.dataOffset, record));
        if (agrees) return false;
        std::vector<uint64_t> offsets = {position + kLocalHeaderSize + record.name.size() + extraLength,
                                         position + kLocalHeaderSize + nameLength + extraLength};
        if (boundary <= m_file.size) {
            for (const uint64_t length : kDescriptorLengths) {
                const uint64_t before = SpanEnd(record.compressedSize, length);
                if (before <= boundary && boundary - before >= position + kLocalHeaderSize)
                    offsets.push_back(boundary - before);
            }
        }
        std::sort(offsets.begin(), offsets.end());
        offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
        for (const uint64_t dataOffset : offsets) {
            if (m_stopped || !DataMatchesRecord(dataOffset, record)) continue;
            ZipLocalHeader header;
            header.version = 20;
            header.flags = static_cast<uint16_t>(record.flags & ~kFlagDataDescriptor);
            header.method = record.method;
            header.crc = record.crc;
            header.compressedSize = record.compressedSize;
            header.uncompressedSize = record.uncompressedSize;
            header.dataOffset = dataOffset;
            header.nameLength = record.name.size();
            m_established[position] = header;
            const uint64_t end = dataOffset + record.compressedSize;
            ZipLocalHeader withFlags = header;
            withFlags.flags = static_cast<uint16_t>(header.flags | (flags & kFlagDataDescriptor));
            m_next = std::max(AfterData(withFlags, end), position + 1);
            std::string what;
            if (Le32(fixed) != kLocalHeaderSignature) what = "its signature";
            else if (localName != record.name) what = "its name";
            else if (method != record.method) what = "its method (" + MethodName(method) + ")";
            else if (dataOffset != position + kLocalHeaderSize + nameLength + extraLength) what = "its extra length";
            else what = "its CRC-32 or sizes";
            const std::string where = "the entry " + record.name + " at byte " + std::to_string(position);
            m_problems.Add((what == "its signature" ? where + " has a damaged local header signature"
                                                    : "the local header of " + where + " is damaged (" + what + ")") +
                           "; its data matches its central-directory record (" +
                           MethodName(record.method) + ", " + std::to_string(record.uncompressedSize) +
                           " bytes, CRC-32 " + Hex32(record.crc) + "), by which it was read");
            info.name = record.name;
            info.position = position;
            info.size = record.uncompressedSize;
            info.lostContent = false;
            const std::vector<ZipCentralRecord>& records = m_directory.Records();
            for (auto other = from; other != to; ++other) {
                m_centralListed[*other] = true;
                if (other == it) continue;
                m_problems.Add("central-directory record " + std::to_string(*other) + " (" + records[*other].name +
                               ") points at the entry at byte " + std::to_string(position) + " that record " +
                               std::to_string(*it) + " (" + record.name + ") already lists; it was not read again");
            }
            return true;
        }
    }
    return false;
}

uint64_t LocalHeaderWalk::AfterForeignEndOfList(uint64_t position) {
    if (m_directory.Offset() < m_file.size) {
        // The archive's own directory is known: any other is data.
        if (position >= m_directory.Offset()) return 0;
    }
    if (!EnsureIndex(position)) return 0;
    const std::vector<LocalHeaderIndex::Candidate>& candidates = m_index.Candidates();
    for (size_t i = m_index.FirstAtOrAfter(position + 1); i < candidates.size(); ++i) {
        if (candidates[i].kind == Kind::LocalHeader) return candidates[i].position;
    }
    // Nothing follows: without a directory of its own, this is the archive's.
    return m_directory.Offset() < m_file.size && position < m_directory.Offset() ? m_directory.Offset() : 0;
}

uint64_t LocalHeaderWalk::HeldArchiveEnd(uint64_t at) {
    if (!EnsureIndex(at)) return 0;
    const LocalHeaderIndex::Candidate* candidate = m_index.At(at);
    if (candidate == nullptr || candidate->kind != Kind::LocalHeader) return 0;
    const uint64_t endOfList = FirstEndOfList(static_cast<size_t>(candidate - m_index.Candidates().data()));
    if (endOfList == kNone || m_stopped) return 0;
    return AfterForeignEndOfList(endOfList);
}

std::string LocalHeaderWalk::NameOfDamagedHeader(uint64_t position) const {
    unsigned char fixed[kLocalHeaderSize];
    if (m_file.ReadAt(position, fixed, sizeof fixed) != static_cast<int64_t>(sizeof fixed) ||
        Le32(fixed) != kLocalHeaderSignature)
        return {};
    const size_t nameLength = Le16(fixed + 26);
    std::string name(nameLength, '\0');
    if (nameLength == 0 ||
        m_file.ReadAt(position + kLocalHeaderSize, name.data(), nameLength) != static_cast<int64_t>(nameLength))
        return {};
    // A name length one too long takes in the extra field's first byte.
    while (!name.empty() && !IsArchivePath(name)) name.pop_back();
    return name;
}

bool LocalHeaderWalk::ScanForStoredDescriptor(uint64_t dataOffset, uint64_t& position) {
    constexpr size_t kBlock = 64 * 1024;
    std::vector<unsigned char> block(kBlock + 24);
    uint32_t crc = 0;  // of [dataOffset, done)
    uint64_t done = dataOffset;
    for (uint64_t at = dataOffset; at < m_file.size && m_inflateAllowance > 0;) {
        if (Poll(at)) return false;
        const int64_t got = m_file.ReadAt(at, block.data(), block.size());
        if (got < 4) return false;
        const size_t n = static_cast<size_t>(got);
        const size_t body = std::min(n, kBlock);
        m_inflateAllowance -= std::min<uint64_t>(m_inflateAllowance, body);
        for (size_t i = 0; i < body && i + 16 <= n; ++i) {
            const void* found = std::memchr(block.data() + i, 'P', body - i);
            if (found == nullptr) break;
            i = static_cast<size_t>(static_cast<const unsigned char*>(found) - block.data());
            if (i + 16 > n || Le32(block.data() + i) != kDataDescriptorSignature) continue;
            const uint64_t place = at + i;
            crc = Crc32(crc, block.data() + (done - at), place - done);
            done = place;
            const uint64_t length = place - dataOffset;
            const unsigned char* d = block.data() + i;
            const bool narrow = Le32(d + 8) == Le32(d + 12) && Le32(d + 8) == length;
            const bool wide = i + 24 <= n && Le64(d + 8) == Le64(d + 16) && Le64(d + 8) == length;
            if (Le32(d + 4) == crc && (narrow || wide)) {
                position = place;
                return true;
            }
        }
        crc = Crc32(crc, block.data() + (done - at), at + body - done);
        done = at + body;
        at += body;
    }
    return false;
}
