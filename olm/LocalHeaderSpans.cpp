// The spans of data the walk by local headers establishes before it reads a
// header as an entry, so that no byte inside an entry's data is ever taken for
// an entry, an inner central directory or an end record:
//
//  - a central-directory record whose sizes, method and CRC-32 its entry's data
//    matches establishes that entry, whatever its local header says (a damaged
//    signature, method, name or extra length, or sizes): the entry is read by
//    the record, and the header's damage is named; after it, the data
//    descriptor is as long as the one that gives the record's CRC-32 and sizes
//    (or the next record points, or the record's sizes are wide), and the walk
//    goes on where the next record points;
//  - a record that disagrees with its local header in one field, where the
//    record's data does not match it but the header's data matches its own
//    CRC-32 (its header's, or its data descriptor's), is the damaged copy: the
//    entry is read by the local header, and the record's damage is named;
//  - a central directory and end record that further local headers follow are
//    not the archive's own: they close a span of data that began before them
//    (an archive stored whole as an attachment), and the local headers before
//    them that lead there are part of that data.
#include "olm/LocalHeaderWalk.h"

#include <algorithm>
#include <cstring>
#include <iterator>

using namespace ZipFormat;
using Kind = LocalHeaderIndex::Kind;

namespace {

// Bytes a data descriptor may take after an entry's data: none, or 12, 16, 20
// or 24 (with or without its signature, sizes of 4 or 8 bytes).
constexpr uint64_t kDescriptorLengths[] = {0, 12, 16, 20, 24};

std::string MethodName(uint16_t method) {
    return method == kMethodStored ? "stored" : method == kMethodDeflated ? "deflated" : "method " + std::to_string(method);
}

// The length of the data descriptor at `at` that gives this CRC-32 and these
// sizes (with or without its signature, sizes of 4 or 8 bytes); 0 when none does.
uint64_t DescriptorGiving(const ArchiveFile& file, uint64_t at, uint32_t crc, uint64_t compressed,
                          uint64_t uncompressed) {
    unsigned char d[24] = {};
    const int64_t got = file.ReadAt(at, d, sizeof d);
    if (got < 12) return 0;
    const uint64_t held = static_cast<uint64_t>(got);
    for (const uint64_t base : {uint64_t{4}, uint64_t{0}}) {
        if (base == 4 && Le32(d) != kDataDescriptorSignature) continue;
        if (held < base + 12 || Le32(d + base) != crc) continue;
        if (held >= base + 20 && Le64(d + base + 4) == compressed && Le64(d + base + 12) == uncompressed)
            return base + 20;
        if (Le32(d + base + 4) == compressed && Le32(d + base + 8) == uncompressed) return base + 12;
    }
    return 0;
}

uint64_t DescriptorOfRecord(const ArchiveFile& file, uint64_t at, const ZipCentralRecord& record) {
    return DescriptorGiving(file, at, record.crc, record.compressedSize, record.uncompressedSize);
}

// How the first field in which a record disagrees with the local copy of its
// entry is said; `described`: the local copy's CRC-32 and sizes are its data
// descriptor's.
std::string Disagreement(const ZipCentralRecord& record, const ZipLocalHeader& local, bool described) {
    const std::string copy = described ? ", its data descriptor " : ", its local header ";
    if (record.method != local.method)
        return "compression method " + std::to_string(record.method) + ", its local header " +
               std::to_string(local.method);
    if (record.crc != local.crc) return "a CRC-32 of " + Hex32(record.crc) + copy + Hex32(local.crc);
    if (record.uncompressedSize != local.uncompressedSize)
        return std::to_string(record.uncompressedSize) + " bytes of content" + copy +
               std::to_string(local.uncompressedSize);
    return std::to_string(record.compressedSize) + " bytes of data" + copy + std::to_string(local.compressedSize);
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

bool LocalHeaderWalk::LocalCopyChecksOut(uint64_t position, const ZipLocalHeader& parsed, ZipLocalHeader& copy,
                                         uint64_t& next) {
    if (parsed.failed || (parsed.method != kMethodStored && parsed.method != kMethodDeflated) ||
        (parsed.flags & kFlagEncrypted) != 0)
        return false;
    copy = parsed;
    if (parsed.SizesFollowData() || !parsed.HasCrc()) {
        // Its CRC-32 and sizes follow its data: the descriptor there must give them.
        StreamEnd stream;
        Descriptor descriptor;
        if ((parsed.method != kMethodDeflated && !EnsureIndex(position)) || !FollowData(parsed, stream, descriptor) ||
            !descriptor.matches || stream.produced == 0)
            return false;
        copy.compressedSize = stream.length;
        copy.uncompressedSize = stream.produced;
        copy.crc = stream.crc;
        next = descriptor.end;
    } else {
        // (A zeroed CRC-32 matches nothing: the CRC-32 of no bytes is no check.)
        if (parsed.uncompressedSize == 0 || parsed.crc == 0 || !parsed.Readable() ||
            SpanEnd(parsed.dataOffset, parsed.DataSize()) > m_file.size)
            return false;
        uint32_t crc = 0;
        if (parsed.method == kMethodStored ? !m_index.Crc(m_file, parsed.dataOffset, parsed.dataOffset + parsed.DataSize(), crc) ||
                                                 crc != parsed.crc
                                           : !DeflatedAsDeclared(parsed))
            return false;
        const uint64_t end = parsed.dataOffset + parsed.DataSize();
        const uint64_t length = (parsed.flags & kFlagDataDescriptor) != 0
                                    ? DescriptorGiving(m_file, end, parsed.crc, parsed.compressedSize,
                                                       parsed.uncompressedSize)
                                    : 0;
        next = length != 0 ? end + length : AfterData(parsed, end);
    }
    copy.flags = static_cast<uint16_t>(copy.flags & ~kFlagDataDescriptor);
    copy.recordUncompressed = 0;
    return true;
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
    const bool nameHeld =
        m_file.ReadAt(position + kLocalHeaderSize, localName.data(), nameLength) == static_cast<int64_t>(nameLength);
    if (!nameHeld) localName.clear();
    ZipLocalHeader parsed;
    const bool readable = ParseLocalHeader(m_file, position, parsed, nullptr, true) == ZipHeaderKind::Entry;
    // Where the entry's data must end: at the next place a record names, or at the directory.
    const uint64_t boundary = std::min(m_directory.NextRecordOffset(position), m_directory.Offset());
    // The entry is listed by the record `by`: every record that points at it is
    // done with, and those besides it are named.
    auto ListedBy = [&, from = from, to = to](auto by) {
        const std::vector<ZipCentralRecord>& records = m_directory.Records();
        for (auto other = from; other != to; ++other) {
            m_centralListed[*other] = true;
            if (other == by) continue;
            m_problems.Add("central-directory record " + std::to_string(*other) + " (" + records[*other].name +
                           ") points at the entry at byte " + std::to_string(position) + " that record " +
                           std::to_string(*by) + " (" + records[*by].name + ") already lists; it was not read again");
        }
    };
    for (auto it = from; it != to; ++it) {
        const ZipCentralRecord& record = m_directory.Records()[*it];
        // Empty entries, and entries the reader cannot read, go by the walk's own rules.
        if (record.compressedSize == 0 || record.uncompressedSize == 0) continue;
        // A header that agrees with its record in every field the walk reads by is
        // read as the walk reads it.
        const bool descriptor = (flags & kFlagDataDescriptor) != 0;
        // (Copies of a name that differ are read by the walk's own rules, where
        // the header's data is the record's.)
        // (Where the header leaves them to a descriptor, the descriptor is the
        // copy of the CRC-32 and sizes the record is held against.)
        const bool agrees = readable && !parsed.failed && method == record.method &&
                            (descriptor ? SpanEnd(parsed.dataOffset, record.compressedSize) > m_file.size ||
                                              DescriptorOfRecord(m_file, parsed.dataOffset + record.compressedSize,
                                                                 record) != 0
                                        : crc == record.crc && parsed.compressedSize == record.compressedSize &&
                                              parsed.uncompressedSize == record.uncompressedSize) &&
                            (localName == record.name || DataMatchesRecord(parsed.dataOffset, record)) &&
                            (boundary > m_file.size || SpanEnd(parsed.dataOffset, record.compressedSize) <= boundary);
        if (agrees) return false;
        const uint64_t offsets0[2] = {position + kLocalHeaderSize + record.name.size() + extraLength,
                                      position + kLocalHeaderSize + nameLength + extraLength};
        std::vector<uint64_t> offsets(std::begin(offsets0), std::end(offsets0));
        if (boundary <= m_file.size) {
            for (const uint64_t length : kDescriptorLengths) {
                const uint64_t before = SpanEnd(record.compressedSize, length);
                if (before <= boundary && boundary - before >= position + kLocalHeaderSize)
                    offsets.push_back(boundary - before);
            }
        }
        std::sort(offsets.begin(), offsets.end());
        offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
        // Where no data matches the record, sizes that lead from where the
        // header's or the record's name puts the data to the next entry a record
        // names establish the span all the same: the data is damaged.
        auto leadsToBoundary = [&](uint64_t dataOffset) {
            if (dataOffset != offsets0[0] && dataOffset != offsets0[1]) return false;
            for (const uint64_t length : kDescriptorLengths) {
                if ((length != 0) != ((flags & kFlagDataDescriptor) != 0 || (record.flags & kFlagDataDescriptor) != 0))
                    continue;
                if (SpanEnd(SpanEnd(dataOffset, record.compressedSize), length) == boundary) return true;
            }
            return false;
        };
        int matched = -1;
        for (size_t k = 0; k < offsets.size() && matched < 0 && !m_stopped; ++k) {
            if (DataMatchesRecord(offsets[k], record)) matched = static_cast<int>(k);
        }
        const bool whole = matched >= 0;
        ZipLocalHeader copy;
        uint64_t afterCopy = 0;
        if (!whole && !m_stopped && readable && Le32(fixed) == kLocalHeaderSignature && localName == record.name &&
            LocalCopyChecksOut(position, parsed, copy, afterCopy)) {
            // The record disagrees with a local header whose data matches its own
            // CRC-32: the entry is read by the copy that checks out.
            m_established[position] = copy;
            m_next = std::max(afterCopy, position + 1);
            m_problems.Add("the central-directory record of the entry " + record.name + " at byte " +
                           std::to_string(position) + " is damaged: it gives " +
                           Disagreement(record, copy, parsed.SizesFollowData() || !parsed.HasCrc()) +
                           "; its data matches its local header (" + MethodName(copy.method) + ", " +
                           std::to_string(copy.uncompressedSize) + " bytes, CRC-32 " + Hex32(copy.crc) +
                           "), by which it was read");
            info.name = localName;
            info.otherName.clear();
            info.namesDiffer = false;
            info.position = position;
            info.size = copy.uncompressedSize;
            info.lostContent = false;
            ListedBy(it);
            return true;
        }
        if (m_stopped) continue;
        // (A header that reads, with its data where the record's is, goes by the
        // walk's own rules: its sizes are one copy of two.)
        const bool headerReads = readable && !parsed.failed && method == record.method &&
                                 Le32(fixed) == kLocalHeaderSignature;
        for (size_t k = 0; k < offsets.size() && matched < 0 && !(headerReads && offsets[k] == parsed.dataOffset); ++k) {
            if (boundary <= m_file.size && leadsToBoundary(offsets[k])) matched = static_cast<int>(k);
        }
        if (m_stopped || matched < 0) continue;
        {
            const uint64_t dataOffset = offsets[static_cast<size_t>(matched)];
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
            uint64_t after = end;
            if (((flags | record.flags) & kFlagDataDescriptor) != 0 && end < m_file.size) {
                // The descriptor after the data is as long as its sizes are wide:
                // the one that gives the record's CRC-32 and sizes tells by itself;
                // else the next record points where it ends, or the record's sizes
                // are Zip64 (a descriptor of 24 bytes) or not.
                const uint64_t length = DescriptorOfRecord(m_file, end, record);
                const uint64_t nextRecord = m_directory.NextRecordOffset(position);
                const bool signedDescriptor = m_file.SignatureAt(end) == kDataDescriptorSignature;
                if (length != 0) {
                    after = end + length;
                } else if (nextRecord != UINT64_MAX && nextRecord > end &&
                           std::find(std::begin(kDescriptorLengths), std::end(kDescriptorLengths), nextRecord - end) !=
                               std::end(kDescriptorLengths)) {
                    after = nextRecord;
                } else if (signedDescriptor) {
                    after = end + (record.zip64Sizes ? 24 : 16);
                } else {
                    after = AfterData(withFlags, end);
                }
            }
            m_next = std::max(after, position + 1);
            std::string what;
            if (Le32(fixed) != kLocalHeaderSignature) what = "its signature";
            else if (localName != record.name) what = "its name";
            else if (method != record.method) what = "its method (" + MethodName(method) + ")";
            else if (dataOffset != position + kLocalHeaderSize + nameLength + extraLength) what = "its extra length";
            else what = "its CRC-32 or sizes";
            const std::string where = "the entry " + record.name + " at byte " + std::to_string(position);
            m_problems.Add((what == "its signature" ? where + " has a damaged local header signature"
                                                    : "the local header of " + where + " is damaged (" + what + ")") +
                           (whole ? "; its data matches its central-directory record ("
                                  : "; the sizes of its central-directory record lead to the next entry (") +
                           MethodName(record.method) + ", " + std::to_string(record.uncompressedSize) +
                           " bytes, CRC-32 " + Hex32(record.crc) + "), by which it was read" +
                           (whole ? "" : ", though its data does not match that CRC-32"));
            // Listed by its header's name, the record's as the second copy: where
            // they differ, the store reads it under the one the layout explains.
            // (A name the file does not hold whole is no copy.)
            const bool differ = nameHeld && localName != record.name;
            info.name = nameHeld ? localName : record.name;
            info.otherName = differ ? record.name : std::string();
            info.namesDiffer = differ;
            info.position = position;
            info.size = record.uncompressedSize;
            info.lostContent = false;
            ListedBy(it);
            return true;
        }
    }
    return false;
}

bool LocalHeaderWalk::EstablishByDeclaredEnd(uint64_t position, ZipEntryInfo& info) {
    unsigned char fixed[kLocalHeaderSize];
    if (m_file.ReadAt(position, fixed, sizeof fixed) != static_cast<int64_t>(sizeof fixed) ||
        Le32(fixed) != kLocalHeaderSignature)
        return false;
    const uint16_t flags = Le16(fixed + 6);
    const uint16_t method = Le16(fixed + 8);
    const uint32_t compressed32 = Le32(fixed + 18);
    const uint32_t uncompressed32 = Le32(fixed + 22);
    const size_t nameLength = Le16(fixed + 26);
    const size_t extraLength = Le16(fixed + 28);
    // Sizes that follow the data lead nowhere by themselves.
    if ((flags & kFlagDataDescriptor) != 0) return false;
    // The name and extra field as the header gives them, and one byte more.
    std::vector<unsigned char> variable(nameLength + extraLength + 1);
    const int64_t got = m_file.ReadAt(position + kLocalHeaderSize, variable.data(), variable.size());
    if (got < static_cast<int64_t>(nameLength + extraLength)) return false;
    variable.resize(static_cast<size_t>(got));
    // The extra field from `start` on as a run of whole fields: its length (at
    // most `limit`).
    auto wholeRun = [&](size_t start, size_t limit) {
        size_t at = 0;
        while (start + at + 4 <= variable.size() && at + 4 <= limit) {
            const size_t next = at + 4 + Le16(variable.data() + start + at + 2);
            if (next > limit || start + next > variable.size()) break;
            at = next;
        }
        return at;
    };
    struct Reading {
        size_t name;
        size_t extra;
        const char* damaged;
    };
    // The header as it is (another of its fields is damaged), its name length
    // one byte off either way, its extra length off.
    std::vector<Reading> readings = {{nameLength, extraLength, "its method or version"}};
    if (nameLength > 1) readings.push_back({nameLength - 1, extraLength, "its name length"});
    readings.push_back({nameLength + 1, extraLength, "its name length"});
    if (nameLength <= variable.size()) {
        const size_t whole = wholeRun(nameLength, extraLength);
        if (whole != extraLength) readings.push_back({nameLength, whole, "its extra length"});
    }
    for (const Reading& r : readings) {
        if (r.name == 0 || r.name + r.extra > variable.size()) continue;
        const std::string name(reinterpret_cast<const char*>(variable.data()), r.name);
        if (!IsArchivePath(name) || wholeRun(r.name, r.extra) != r.extra) continue;
        const unsigned char* extra = variable.data() + r.name;
        uint64_t compressed = compressed32;
        uint64_t uncompressed = uncompressed32;
        if (compressed32 == kZip64Marker || uncompressed32 == kZip64Marker) {
            const unsigned char* field = nullptr;
            size_t fieldSize = 0;
            const size_t needed = (uncompressed32 == kZip64Marker ? 8 : 0) + (compressed32 == kZip64Marker ? 8 : 0);
            if (!FindExtraField(extra, r.extra, kZip64ExtraId, field, fieldSize) || fieldSize < needed) continue;
            if (uncompressed32 == kZip64Marker) {
                uncompressed = Le64(field);
                field += 8;
            }
            if (compressed32 == kZip64Marker) compressed = Le64(field);
        }
        const uint64_t dataOffset = position + kLocalHeaderSize + r.name + r.extra;
        const uint64_t size = compressed != 0 ? compressed : uncompressed;
        const uint64_t end = SpanEnd(dataOffset, size);
        // Entries that declare no content go by the walk's own rules; the span
        // must end where the next entry (or the directory, or the end of the
        // file) starts.
        if (size == 0 || uncompressed == 0 || end > m_file.size) continue;
        ZipLocalHeader next;
        if (end != m_file.size && end != m_directory.Offset() && Parse(end, next, nullptr) == ZipHeaderKind::NotAHeader)
            continue;
        ZipLocalHeader header;
        header.version = Le16(fixed + 4);
        header.flags = flags;
        header.method = method;
        header.crc = Le32(fixed + 14);
        header.compressedSize = compressed;
        header.uncompressedSize = uncompressed;
        header.dataOffset = dataOffset;
        header.nameLength = r.name;
        // Sizes are one field of many: the span is its data only where its bytes
        // show that no more than a field of its header is damaged (they match
        // its CRC-32 read as stored, or one bit away from it), or where its
        // CRC-32 is 0 (that of no bytes, which tells nothing) and it is no
        // empty entry before the next one.
        // (Checked through the pass over the file, so that damaged headers whose
        // spans overlap read no byte twice.)
        uint32_t crc = 0;
        if (!EnsureIndex(position)) return false;
        if (!m_index.Keep(m_file, dataOffset) || (end < m_file.size && !m_index.Keep(m_file, end)) ||
            !m_index.Crc(m_file, dataOffset, end, crc))
            continue;
        const bool shown = crc == header.crc || CrcSaysDamagedField(header, crc) ||
                           (header.crc == 0 && !EmptyBeforeEntry(header));
        if (m_stopped) return false;
        if (!shown) continue;
        m_established[position] = header;
        m_next = std::max(end, position + 1);
        m_problems.Add("the local header of the entry " + name + " at byte " + std::to_string(position) +
                       " is damaged (" + r.damaged + "); its declared size leads from its data to the next entry, by "
                       "which it was read");
        info.name = name;
        info.position = position;
        info.size = uncompressed;
        info.lostContent = false;
        MatchCentralRecords(position, info);
        return true;
    }
    return false;
}

uint64_t LocalHeaderWalk::EndOfListEnd(uint64_t position) {
    // Each end-of-list is read once a listing (runs of entries lead many
    // headers to the same one).
    const auto known = m_endOfListEnds.find(position);
    if (known != m_endOfListEnds.end()) return known->second;
    const uint64_t end = ReadEndOfListEnd(position);
    m_endOfListEnds.emplace(position, end);
    return end;
}

uint64_t LocalHeaderWalk::ReadEndOfListEnd(uint64_t position) const {
    // Central-directory records, a Zip64 end record and locator, then the end
    // record with its comment.
    uint64_t at = position;
    unsigned char fixed[kCentralRecordSize];
    while (at < m_file.size) {
        const int64_t got = m_file.ReadAt(at, fixed, sizeof fixed);
        if (got < 4) return 0;
        const uint32_t signature = Le32(fixed);
        if (signature == kCentralRecordSignature && got >= static_cast<int64_t>(kCentralRecordSize)) {
            at += kCentralRecordSize + Le16(fixed + 28) + Le16(fixed + 30) + Le16(fixed + 32);
        } else if (signature == kZip64EndRecordSignature && got >= 12) {
            at = SpanEnd(at, SpanEnd(12, Le64(fixed + 4)));
        } else if (signature == kZip64LocatorSignature) {
            at += kZip64LocatorSize;
        } else if (signature == kEndRecordSignature && got >= static_cast<int64_t>(kEndRecordSize)) {
            const uint64_t end = at + kEndRecordSize + Le16(fixed + 20);
            return end <= m_file.size ? end : 0;
        } else {
            return 0;
        }
    }
    return 0;
}

uint64_t LocalHeaderWalk::AfterForeignEndOfList(uint64_t position) {
    // The archive's own directory is known: any other is data; without one, an
    // end-of-list that further local headers follow is.
    const bool known = m_directory.Offset() < m_file.size;
    if (known && position >= m_directory.Offset()) return 0;
    if (!EnsureIndex(position)) return 0;
    // An archive's own end record ends the file: bytes after it (an entry,
    // or damage the walk names) show another archive's.
    const uint64_t end = EndOfListEnd(position);
    if (end > position && end < m_file.size) return end;
    if (end == m_file.size) return 0;
    const std::vector<LocalHeaderIndex::Candidate>& candidates = m_index.Candidates();
    for (size_t i = m_index.FirstAtOrAfter(position + 1); i < candidates.size(); ++i) {
        if (candidates[i].kind == Kind::LocalHeader) return candidates[i].position;
    }
    // Nothing follows: without a directory of its own, this is the archive's.
    return known ? m_directory.Offset() : 0;
}

uint64_t LocalHeaderWalk::HeldArchiveEnd(uint64_t at, bool startsHere) {
    if (!EnsureIndex(at)) return 0;
    const LocalHeaderIndex::Candidate* candidate = m_index.At(at);
    if (candidate == nullptr || candidate->kind != Kind::LocalHeader) return 0;
    const uint64_t endOfList = FirstEndOfList(static_cast<size_t>(candidate - m_index.Candidates().data()));
    if (endOfList == kNone || m_stopped) return 0;
    const uint64_t after = AfterForeignEndOfList(endOfList);
    if (after <= endOfList) return 0;
    // The held archive's end record says where its directory stands from its
    // own first byte: where that is another local header than `at`, the entries
    // from `at` up to it are entries of the archive, not data.
    const uint64_t start = HeldArchiveStart(endOfList, after);
    if (start != at && (startsHere || (start != UINT64_MAX && m_index.At(start) != nullptr))) return 0;
    return after;
}

uint64_t LocalHeaderWalk::HeldArchiveStart(uint64_t endOfList, uint64_t after) {
    const auto known = m_heldStarts.find(endOfList);
    if (known != m_heldStarts.end()) return known->second;
    const uint64_t start = ReadHeldArchiveStart(endOfList, after);
    m_heldStarts.emplace(endOfList, start);
    return start;
}

uint64_t LocalHeaderWalk::ReadHeldArchiveStart(uint64_t endOfList, uint64_t after) const {
    // The end record (or the Zip64 end record) between the directory and `after`.
    constexpr size_t kBlock = 4096;
    unsigned char bytes[kBlock];
    for (uint64_t block = endOfList; block < after; block += kBlock - 3) {
        const int64_t got = m_file.ReadAt(block, bytes, std::min<uint64_t>(kBlock, after - block));
        for (int64_t i = 0; i + 4 <= got; ++i) {
            if (bytes[i] != 'P' || bytes[i + 1] != 'K') continue;
            const uint32_t signature = Le32(bytes + i);
            const uint64_t at = block + static_cast<uint64_t>(i);
            if (signature == kLocalHeaderSignature) return StartByFirstRecord(endOfList);  // past the records
            unsigned char record[56];
            // The directory ends right before the record (its first record may
            // be damaged): its size and offset, back from there. Where they do
            // not lead back into the file, they are damaged.
            if (signature == kZip64EndRecordSignature && m_file.ReadAt(at, record, 56) == 56) {
                const uint64_t back = SpanEnd(Le64(record + 40), Le64(record + 48));
                return back <= at ? at - back : StartByFirstRecord(endOfList);
            }
            if (signature == kEndRecordSignature && m_file.ReadAt(at, record, 22) == 22) {
                if (Le32(record + 16) == kZip64Marker || Le32(record + 12) == kZip64Marker) continue;
                const uint64_t back = uint64_t{Le32(record + 12)} + Le32(record + 16);
                return back <= at ? at - back : StartByFirstRecord(endOfList);
            }
        }
        if (got < static_cast<int64_t>(kBlock)) break;
    }
    return StartByFirstRecord(endOfList);
}

uint64_t LocalHeaderWalk::StartByFirstRecord(uint64_t endOfList) const {
    // (Only a directory the pass over the file kept, the first of records one
    // after another, so that no two searches below share a header.)
    unsigned char fixed[kCentralRecordSize];
    const LocalHeaderIndex::Candidate* directory = m_index.Covers(endOfList) ? m_index.At(endOfList) : nullptr;
    if (directory == nullptr || directory->kind != Kind::EndOfList ||
        m_file.ReadAt(endOfList, fixed, sizeof fixed) != static_cast<int64_t>(sizeof fixed) ||
        Le32(fixed) != kCentralRecordSignature)
        return UINT64_MAX;
    const size_t nameLength = Le16(fixed + 28);
    const size_t extraLength = Le16(fixed + 30);
    std::string wanted(nameLength, '\0');
    std::vector<unsigned char> extra(extraLength);
    if (nameLength == 0 ||
        m_file.ReadAt(endOfList + kCentralRecordSize, wanted.data(), nameLength) != static_cast<int64_t>(nameLength) ||
        m_file.ReadAt(endOfList + kCentralRecordSize + nameLength, extra.data(), extraLength) !=
            static_cast<int64_t>(extraLength))
        return UINT64_MAX;
    uint64_t offset = Le32(fixed + 42);
    if (offset == kZip64Marker) {
        // Its Zip64 field holds the sizes first, where they do not fit either.
        const unsigned char* zip64 = nullptr;
        size_t size = 0;
        if (!FindExtraField(extra.data(), extra.size(), kZip64ExtraId, zip64, size)) return UINT64_MAX;
        const size_t at = (Le32(fixed + 24) == kZip64Marker ? 8 : 0) + (Le32(fixed + 20) == kZip64Marker ? 8 : 0);
        if (at + 8 > size) return UINT64_MAX;
        offset = Le64(zip64 + at);
    }
    // The entry it names is the last header of that name before the directory,
    // among the headers after the end-of-list before it (so each header is
    // looked at for one directory only).
    const std::vector<LocalHeaderIndex::Candidate>& candidates = m_index.Candidates();
    for (size_t i = m_index.FirstAtOrAfter(endOfList); i-- > 0 && candidates[i].kind == Kind::LocalHeader;) {
        ZipLocalHeader header;
        std::string name;
        if (Parse(candidates[i].position, header, &name) != ZipHeaderKind::Entry || name != wanted) continue;
        return offset <= candidates[i].position ? candidates[i].position - offset : UINT64_MAX;
    }
    return UINT64_MAX;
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

uint64_t LocalHeaderWalk::KeepHeldArchive(uint64_t position, ZipLocalHeader& header, const std::string& name,
                                          uint64_t held) {
    const uint64_t length = held - header.dataOffset;
    m_problems.Add("the entry " + name + " at byte " + std::to_string(position) +
                   " declares no content, but an archive stored whole follows its header up to a central directory "
                   "that further entries follow; its " + std::to_string(length) +
                   " bytes were kept as its content, which " +
                   (header.crc == 0 ? "no CRC-32 vouches for" : "do not match its CRC-32"));
    const SizeFix fix{length, length, header.crc, true, 0};
    m_sizeFixes[position] = fix;
    ApplySizeFix(header, fix);
    return held;
}

std::optional<LocalHeaderWalk::Stop> LocalHeaderWalk::ScanForCrcEnd(const ZipLocalHeader& header) {
    constexpr size_t kBlock = 256 * 1024;
    std::vector<unsigned char> block(kBlock + 4);
    const uint64_t data = header.dataOffset;
    uint32_t crc = 0;  // of [data, done)
    uint64_t done = data;
    auto found = [&](uint64_t end) {
        Stop stop;
        stop.at = end;
        stop.whole = true;
        stop.fix = SizeFix{end - data, end - data, header.crc, true, 0};
        return stop;
    };
    for (uint64_t at = data; at < m_file.size;) {
        if (m_crcScanAllowance == 0 || Poll(at)) return std::nullopt;
        const int64_t got = m_file.ReadAt(at, block.data(), block.size());
        if (got <= 0) return std::nullopt;
        const size_t n = static_cast<size_t>(got);
        const size_t body = std::min(n, kBlock);
        m_crcScanAllowance -= std::min<uint64_t>(m_crcScanAllowance, body);
        for (size_t i = (at == data ? 1 : 0); i < body; ++i) {
            const void* next = std::memchr(block.data() + i, 'P', body - i);
            if (next == nullptr) break;
            i = static_cast<size_t>(static_cast<const unsigned char*>(next) - block.data());
            if (i + 4 > n || block[i + 1] != 'K') continue;
            const uint32_t signature = Le32(block.data() + i);
            if (signature != kLocalHeaderSignature && signature != kDataDescriptorSignature &&
                !IsEndOfEntriesSignature(signature))
                continue;
            crc = Crc32(crc, block.data() + (done - at), at + i - done);
            done = at + i;
            if (crc == header.crc) return found(done);
        }
        crc = Crc32(crc, block.data() + (done - at), at + body - done);
        done = at + body;
        at += body;
    }
    if (done == m_file.size && crc == header.crc) return found(done);
    return std::nullopt;
}
