#include "olm/LocalHeaderWalk.h"

#include <zip.h>

#include <algorithm>
#include <optional>

#include "common/ReusedBuffer.h"

using namespace ZipFormat;
using Kind = LocalHeaderIndex::Kind;

namespace {

// Block size of the search for the next header where the walk has no index.
constexpr size_t kScanBlock = 64 * 1024;

// A folder entry's name ends with "/".
bool IsFolderName(const std::string& name) { return !name.empty() && name.back() == '/'; }

// The compressed bytes one listing may inflate to check entries: the data of
// every entry once, and as much again for the headers met inside damaged
// entries, however their data overlaps.
uint64_t InflateAllowance(uint64_t fileSize) {
    return SpanEnd(SpanEnd(fileSize, fileSize), SpanEnd(fileSize, uint64_t{64} << 20));
}

}  // namespace

void LocalHeaderWalk::Rewind() {
    m_next = 0;
    m_endOfList = false;
    m_endedEarly = false;
    m_centralListed.assign(m_directory.Records().size(), false);
    m_centralNamed = false;
    m_unlistedNames.clear();
    m_foundOutside.clear();
    // Every listing makes its own pass over the file and learns alike.
    m_index.Clear();
    m_facts = std::vector<Facts>();
    m_inflateAllowance = InflateAllowance(m_file.size);
    m_endOfListEnds.clear();
    m_heldStarts.clear();
    m_crcSearchAllowance = 0;
    m_crcScanAllowance = SpanEnd(m_file.size, m_file.size);
}

bool LocalHeaderWalk::Poll(uint64_t done) const {
    if (m_poll && m_poll(std::min(done, m_file.size), m_file.size)) m_stopped = true;
    return m_stopped;
}

ZipHeaderKind LocalHeaderWalk::Parse(uint64_t position, ZipLocalHeader& header, std::string* name,
                                     bool recordPoints) const {
    return ParseLocalHeader(m_file, position, header, name, recordPoints || m_directory.IsRecordOffset(position),
                            m_damagedSignatures.count(position) != 0);
}

bool LocalHeaderWalk::EnsureIndex(uint64_t position) {
    if (m_index.Covers(position)) return true;
    const bool built = m_index.Build(
        m_file, position, [this](uint64_t p) { return m_directory.IsRecordOffset(p); }, m_poll, m_stopped);
    m_facts.assign(m_index.Candidates().size(), Facts{});
    m_crcSearchAllowance = 8 * m_index.Candidates().size() + 4096;
    return built;
}

uint64_t LocalHeaderWalk::ContentBound(const ZipLocalHeader& header) {
    return header.DeclaredSize() == 0 ? UINT64_MAX : header.DeclaredSize();
}

void LocalHeaderWalk::ApplySizeFix(ZipLocalHeader& header, const SizeFix& fix) {
    header.recordUncompressed = fix.recordUncompressed;
    if (!fix.sizes) return;
    header.compressedSize = fix.compressedSize;
    header.uncompressedSize = fix.uncompressedSize;
    header.crc = fix.crc;
    header.flags = static_cast<uint16_t>(header.flags & ~kFlagDataDescriptor);
    header.failed = false;
}

ZipHeaderKind LocalHeaderWalk::HeaderAt(uint64_t position, ZipLocalHeader& header, std::string* name) const {
    const auto established = m_established.find(position);
    if (established != m_established.end()) {
        header = established->second;
        if (name != nullptr) {
            ZipLocalHeader parsed;
            ParseLocalHeader(m_file, position, parsed, name, true, true);
        }
        return ZipHeaderKind::Entry;
    }
    const ZipHeaderKind kind = Parse(position, header, name);
    if (kind != ZipHeaderKind::Entry) return kind;
    const auto fix = m_sizeFixes.find(position);
    if (fix != m_sizeFixes.end()) ApplySizeFix(header, fix->second);
    return kind;
}

LocalEntryLimit LocalHeaderWalk::LimitAt(uint64_t position, const ZipLocalHeader& header) const {
    const LocalEntryLimit limit = HeaderLimit(m_file, header);
    // The listing knows where the next entry starts; the data may not run into it.
    const auto known = m_limits.find(position);
    if (known != m_limits.end() && known->second.available <= limit.available) return known->second;
    return limit;
}

uint64_t LocalHeaderWalk::FindNextHeader(uint64_t from, uint64_t limit) const {
    const uint64_t cap = std::min(limit, m_file.size);
    uint64_t scanTo = cap;
    if (m_index.Covers(from)) {
        const std::vector<LocalHeaderIndex::Candidate>& candidates = m_index.Candidates();
        const size_t i = m_index.FirstAtOrAfter(from);
        const uint64_t found = i < candidates.size() ? std::min(candidates[i].position, cap) : cap;
        // Past the first of end records one after another, the index does not
        // know whether more follow: those up to the next header are looked for.
        if (i == 0 || candidates[i - 1].kind != LocalHeaderIndex::Kind::EndOfList) return found;
        scanTo = found;
    }
    // Blocks overlap by three bytes so that a signature across a block edge is seen.
    std::vector<unsigned char> block(kScanBlock);
    uint64_t at = from;
    while (at < scanTo) {
        if (Poll(at)) return scanTo;
        const int64_t got = m_file.ReadAt(at, block.data(), std::min<uint64_t>(block.size(), scanTo - at + 3));
        if (got < 4) break;
        const size_t n = static_cast<size_t>(got);
        for (size_t i = 0; i + 4 <= n && at + i < scanTo; ++i) {
            if (block[i] != 'P' || block[i + 1] != 'K') continue;
            const uint32_t signature = Le32(block.data() + i);
            if (signature != kLocalHeaderSignature && !IsEndOfEntriesSignature(signature)) continue;
            ZipLocalHeader header;
            if (Parse(at + i, header, nullptr) != ZipHeaderKind::NotAHeader) return at + i;
        }
        if (n < block.size()) break;
        at += n - 3;
    }
    return scanTo;
}

bool LocalHeaderWalk::EndsAtBoundary(uint64_t end) const {
    if (end == m_file.size || end == m_directory.Offset()) return true;
    if (end > m_file.size) return false;
    ZipLocalHeader next;
    return Parse(end, next, nullptr) != ZipHeaderKind::NotAHeader || m_file.SignatureAt(end) == kDataDescriptorSignature;
}

bool LocalHeaderWalk::IsBoundary(uint64_t end) const {
    if (end == m_file.size || end == m_directory.Offset()) return true;
    if (end > m_file.size) return false;
    if (!m_index.Covers(end)) {
        ZipLocalHeader next;
        return Parse(end, next, nullptr) != ZipHeaderKind::NotAHeader;
    }
    // The index keeps the first of end records one after another.
    return m_index.At(end) != nullptr || IsEndOfEntriesSignature(m_file.SignatureAt(end));
}

uint64_t LocalHeaderWalk::AfterData(const ZipLocalHeader& header, uint64_t end) const {
    if ((header.flags & kFlagDataDescriptor) != 0 && end < m_file.size &&
        m_file.SignatureAt(end) == kDataDescriptorSignature)
        return end + (EndsAtBoundary(end + 24) ? 24 : 16);
    return end;
}

// ---------------------------------------------------------------------------
// The listing

bool LocalHeaderWalk::Next(ZipEntryInfo& info) {
    while (m_file.fd >= 0 && !m_endOfList && !m_stopped) {
        const uint64_t position = m_next;
        m_damagedSignatures.erase(position);
        if (position >= m_file.size) {
            // No central directory came, and the end records name none: the file
            // stops where the archive's writing stopped.
            m_endedEarly = m_directory.Offset() >= m_file.size;
            m_endOfList = true;
            break;
        }
        m_established.erase(position);
        if (HasRecords() && EstablishByRecord(position, info)) {
            m_sizeFixes.erase(position);
            m_limits.erase(position);
            return true;
        }
        if (m_stopped) continue;
        ZipLocalHeader header;
        std::string name;
        ZipHeaderKind kind = Parse(position, header, &name);
        std::optional<bool> extraWhole;  // read once
        auto extraFieldIsWhole = [&] {
            if (!extraWhole) extraWhole = ExtraFieldIsWhole(m_file, position, header);
            return *extraWhole;
        };
        if (kind == ZipHeaderKind::Entry && !HasRecords() && !extraFieldIsWhole() &&
            FindNextHeader(position + kLocalHeaderSize + header.nameLength, header.dataOffset) < header.dataOffset) {
            // An extra field that is no run of whole fields and holds a header: its
            // length is damaged, and the header is not read as one.
            kind = ZipHeaderKind::NotAHeader;
        }
        if (kind == ZipHeaderKind::Entry && HasRecords()) {
            // A name or extra field that runs over a place where a record says another
            // entry starts has a damaged length: the header is not read as one.
            const uint64_t nextRecord = m_directory.NextRecordOffset(position);
            if (nextRecord < header.dataOffset) {
                ZipLocalHeader other;
                const ZipCentralRecord* own = m_directory.RecordAt(position, name);
                if (Parse(nextRecord, other, nullptr, true) == ZipHeaderKind::Entry ||
                    (own != nullptr && own->name.size() != header.nameLength) ||
                    !ExtraFieldIsWhole(m_file, position, header)) {
                    kind = ZipHeaderKind::NotAHeader;
                }
            }
        }
        // A header that does not read whole, which no record describes, may still
        // give the span of its data.
        const bool described = HasRecords() && m_directory.At(position).first != m_directory.At(position).second;
        if (kind == ZipHeaderKind::Entry && !described && (header.flags & kFlagDataDescriptor) == 0 &&
            (header.failed || !extraFieldIsWhole()) && EstablishByDeclaredEnd(position, info)) {
            m_sizeFixes.erase(position);
            m_limits.erase(position);
            return true;
        }
        if (kind == ZipHeaderKind::Entry && !m_directoryExplains && m_index.Covers(position) &&
            m_index.At(position) != nullptr) {
            // The first entry of an archive stored as data whose own header did not
            // tell its span: its entries run on to its directory, which further
            // entries follow, and its end record says it starts here. They are
            // passed over whole and named, never read as the archive's entries.
            const uint64_t held = HeldArchiveEnd(position, true);
            if (m_stopped) continue;
            if (held > position) {
                m_problems.Add("bytes " + std::to_string(position) + " to " + std::to_string(held - 1) + " (" +
                               std::to_string(held - position) + " bytes) hold an archive stored as data, from the "
                               "entry " + name + " on to its own central directory, which further entries follow; "
                               "its entries are not the archive's and were not read");
                m_next = held;
                continue;
            }
        }
        if (kind == ZipHeaderKind::EndOfList) {
            // A directory and end record that further entries follow close an
            // archive stored as data; the walk goes on past them.
            const uint64_t after = AfterForeignEndOfList(position);
            if (m_stopped) continue;
            if (after > position) {
                m_problems.Add("bytes " + std::to_string(position) + " to " + std::to_string(after - 1) + " (" +
                               std::to_string(after - position) +
                               " bytes) hold a central directory that further entries follow, not the archive's "
                               "own, and were skipped");
                m_next = after;
                continue;
            }
            m_endOfList = true;
            break;
        }
        std::optional<Stop> known;
        if (kind == ZipHeaderKind::NotAHeader) {
            const uint32_t signature = m_file.SignatureAt(position);
            if (signature == kLocalHeaderSignature && !described && EstablishByDeclaredEnd(position, info)) {
                m_sizeFixes.erase(position);
                m_limits.erase(position);
                return true;
            }
            if (m_stopped) continue;
            // A data descriptor behind an entry's data is passed over quietly.
            if (signature == kDataDescriptorSignature) {
                ZipLocalHeader next;
                for (uint64_t length : {16, 24}) {
                    std::string nextName;
                    if (Parse(position + length, next, nullptr) != ZipHeaderKind::NotAHeader ||
                        position + length == m_file.size || m_directory.IsRecordOffset(position + length) ||
                        ReadsAsHeader(position + length, next, nextName)) {
                        m_next = position + length;
                        break;
                    }
                }
                if (m_next != position) continue;
            }
            uint64_t passed = 0;
            if (TakeDamagedSignature(position, header, name, known, passed)) {
                kind = ZipHeaderKind::Entry;
            } else if (m_stopped) {
                continue;
            } else if (passed > position) {
                m_next = passed;
                continue;
            }
        }
        if (kind == ZipHeaderKind::NotAHeader) {
            // Damage: go on at the next header that can be read, unless the entries
            // from there run on to a directory that further entries follow: those
            // are an archive stored as the damaged entry's data, passed over whole.
            uint64_t next = FindNextHeader(position + 1);
            const uint64_t held = next < m_file.size ? HeldArchiveEnd(next) : 0;
            if (m_stopped) continue;
            if (held > next) next = held;
            const std::string damaged = NameOfDamagedHeader(position);
            m_problems.Add("bytes " + std::to_string(position) + " to " + std::to_string(next - 1) + " (" +
                           std::to_string(next - position) + " bytes)" +
                           (damaged.empty() ? "" : ", from the damaged local header of the entry " + damaged + " on,") +
                           " hold no readable entry and were skipped");
            m_next = next;
            continue;
        }

        // Where a central-directory record describes the entry and the header's own
        // sizes do not lead to the next entry but the record's do, the record's are
        // taken: the entry's data is skipped whole, never read as entries.
        m_sizeFixes.erase(position);
        m_limits.erase(position);
        const ZipCentralRecord* record = HasRecords() ? m_directory.RecordAt(position, name) : nullptr;
        if (record != nullptr && !known) {
            const bool headerFits =
                !header.failed && (header.DataSize() != 0 || (header.flags & kFlagDataDescriptor) == 0) &&
                EndsAtBoundary(SpanEnd(header.dataOffset, header.DataSize()));
            const bool differs = header.failed || record->compressedSize != header.compressedSize ||
                                 record->uncompressedSize != header.uncompressedSize;
            std::optional<SizeFix> fix;
            // (A record that gives no content is no better than a header that
            // gives some: the entry is empty only when both say so.)
            if (!headerFits && differs && (record->uncompressedSize != 0 || header.SaysEmpty()) &&
                EndsAtBoundary(SpanEnd(header.dataOffset, record->compressedSize))) {
                fix = SizeFix{record->compressedSize, record->uncompressedSize, record->crc, true, 0};
            } else if (header.method == kMethodDeflated && record->uncompressedSize > header.uncompressedSize) {
                // The record declares more: inflating stops at its size instead.
                fix = SizeFix{0, 0, 0, false, record->uncompressedSize};
            }
            if (fix) {
                m_sizeFixes[position] = *fix;
                ApplySizeFix(header, *fix);
            }
        }
        if (header.failed) {
            m_problems.Add("the entry " + name + " at byte " + std::to_string(position) +
                           " declares Zip64 sizes it does not hold; it was skipped");
            // (An archive held as its data, whose entries run on to a directory
            // that further entries follow, is passed over with it.)
            m_next = std::max(FindNextHeader(header.dataOffset), position + 1);
            const uint64_t held = m_next < m_file.size ? HeldArchiveEnd(m_next) : 0;
            if (held > m_next) m_next = held;
            continue;
        }
        // An entry is empty only when both of its copies say so. Where the record
        // gives content that the local header says the entry does not have, the
        // entry's data is looked for by the record's CRC-32.
        const bool headerGivesNone = !header.failed && (header.flags & kFlagDataDescriptor) == 0 &&
                                     header.uncompressedSize == 0 && header.crc == 0 &&
                                     (header.method != kMethodStored || header.compressedSize == 0);
        const bool recordClaims = record != nullptr && headerGivesNone &&
                                  (record->crc != 0 || record->uncompressedSize != 0 ||
                                   (record->method == kMethodStored && record->compressedSize != 0));
        if (recordClaims) {
            m_problems.Add("the local header of the entry " + name + " at byte " + std::to_string(position) +
                           " says it holds nothing, but its central-directory record gives it " +
                           (record->uncompressedSize != 0
                                ? std::to_string(record->uncompressedSize) + " bytes of content"
                                : std::to_string(record->compressedSize) + " bytes of data") +
                           " and a CRC-32 of 0x" + Hex32(record->crc));
            if (record->crc != 0 && !known) {
                const SizeFix fix{0, 0, record->crc, true, 0};
                m_sizeFixes[position] = fix;
                ApplySizeFix(header, fix);
            }
        }
        bool listed = true;
        bool empty = false;
        // Every step leads on: the walk never comes back to a place it has passed.
        m_next = std::max(Settle(position, header, name, record, listed, empty, known ? &*known : nullptr),
                          position + 1);
        if (!listed) continue;
        // (Where its header leaves its CRC-32 and sizes to a data descriptor, the
        // record gives content all the same where the descriptor says none.)
        const bool recordGivesContent = record != nullptr && (record->crc != 0 || record->uncompressedSize != 0 ||
                                                              (record->method == kMethodStored && record->compressedSize != 0));
        if ((recordClaims || recordGivesContent) && empty) {
            // Its record gives it content, but no CRC-32 to find its data by.
            empty = false;
            m_problems.Add("the entry " + name + " at byte " + std::to_string(position) +
                           " declares no content in its local header, and no data of the content its "
                           "central-directory record gives was found; its content is lost");
        }
        info.name = std::move(name);
        info.position = position;
        info.size = header.uncompressedSize;
        info.lostContent = info.size == 0 && !empty;
        if (info.lostContent && header.crc == 0 && m_limits.count(position) == 0) {
            // Nothing in its sizes or CRC-32 would show the loss when it is read.
            m_limits[position] = LocalEntryLimit{0, kErrorContentLost};
        }
        MatchCentralRecords(position, info);
        return true;
    }
    NameUnlistedCentralRecords();
    // What the pass over the file found serves the listing only.
    m_index.Clear();
    m_facts = std::vector<Facts>();
    return false;
}

uint64_t LocalHeaderWalk::Settle(uint64_t position, ZipLocalHeader& header, const std::string& name,
                                 const ZipCentralRecord* record, bool& listed, bool& empty, const Stop* known) {
    empty = false;
    const uint64_t size = header.DataSize();
    const uint64_t declaredEnd = SpanEnd(header.dataOffset, size);
    const bool recordVouches = known == nullptr && m_directoryExplains && record != nullptr &&
                               record->crc == header.crc && record->compressedSize == header.compressedSize &&
                               record->uncompressedSize == header.uncompressedSize;
    // Its sizes, or its CRC-32 at least, follow its data in a data descriptor:
    // the data is read to its end and checked against the descriptor, whatever
    // sizes the header gives.
    if (header.SizesFollowData() || (!header.HasCrc() && !recordVouches))
        return SettleFollowingSizes(position, header, name, listed, empty);

    // The CRC-32 of no bytes is 0: an entry without data is empty when its CRC-32
    // says so too, and the entry after it starts right there. One that gives
    // another CRC-32 has lost its data, or its sizes.
    if (header.SaysEmpty()) {
        if (!recordVouches && header.method == kMethodStored && !IsFolderName(name)) {
            // Entries that run on from its header to a directory that further
            // entries follow are an archive stored as its data.
            const uint64_t held = HeldArchiveEnd(header.dataOffset);
            if (m_stopped) return header.dataOffset;
            if (held > header.dataOffset) return KeepHeldArchive(position, header, name, held);
        }
        if (recordVouches || FollowedByEntry(header.dataOffset)) {
            empty = true;
            return header.dataOffset;
        }
        if (m_stopped) return header.dataOffset;
        // Data follows a header that gives no sizes and no CRC-32: they may follow
        // the data, the flag that says so lost. A descriptor that matches the data
        // vouches for them (a deflate stream is followed to its end). Without one,
        // the sizes are what nothing vouches for, unless the entry is a folder.
        if (header.method == kMethodDeflated) return SettleFollowingSizes(position, header, name, listed, empty, true);
        uint64_t descriptor = 0;
        if (header.method == kMethodStored && EnsureIndex(position) &&
            m_index.StoredDescriptor(header.dataOffset, descriptor)) {
            return SettleFollowingSizes(position, header, name, listed, empty, true);
        }
        if (m_stopped) return header.dataOffset;
        if (IsFolderName(name)) {
            // A folder holds nothing, whatever follows it: the bytes after it are
            // damage, and the walk names them.
            empty = true;
            return header.dataOffset;
        }
    }
    std::optional<Stop> read;  // where reading the data found its end
    if (known == nullptr) {
        if (recordVouches && declaredEnd <= m_file.size) {
            empty = header.uncompressedSize == 0;
            return declaredEnd;
        }
        // Nothing vouches for the declared sizes: the data must match its CRC-32 at
        // them, or the entry ends where the file shows it does. (Stored data is
        // checked by the index where the pass over the file has been made, read
        // otherwise; deflated data by inflating it.)
        // Before the pass is made, stored data is read to the first place where it
        // matches its CRC-32 and a header, a directory or the end of the file
        // follows (its declared end, when its sizes hold): nothing inside it is
        // looked at again, and no more of the file is read than its data.
        if (!m_index.Covers(position) && header.method == kMethodStored && header.HasCrc() && header.crc != 0 &&
            (header.flags & kFlagDataDescriptor) == 0) {
            read = ScanForCrcEnd(header);
            if (m_stopped) return declaredEnd;
        }
        if (!read && size != 0 && declaredEnd <= m_file.size && header.Readable() && header.HasCrc() &&
            WholeAsDeclared(header)) {
            empty = header.uncompressedSize == 0;
            return declaredEnd;
        }
        if (m_stopped) return declaredEnd;
        if (read) known = &*read;
        else if (!EnsureIndex(position)) return declaredEnd;
    }
    const Stop stop = known != nullptr ? *known : FindStop(header, declaredEnd);
    if (m_stopped) return declaredEnd;
    if (!stop.whole && known == nullptr && size == 0 && header.method == kMethodStored && !IsFolderName(name)) {
        // No data matches its CRC-32; entries that run on from its header to a
        // directory that further entries follow are an archive stored as its data.
        const uint64_t held = HeldArchiveEnd(header.dataOffset);
        if (m_stopped) return declaredEnd;
        if (held > header.dataOffset) return KeepHeldArchive(position, header, name, held);
    }
    // Empty only when its sizes said so too: data that ends at once because its
    // CRC-32 is that of no bytes does not make an entry that declares content
    // empty.
    empty = stop.whole && stop.fix.uncompressedSize == 0 && header.DeclaredSize() == 0 &&
            (header.method != kMethodStored || size == 0);
    const uint64_t next = SettleStop(position, header, name, declaredEnd, stop);
    if (!header.Readable()) {
        m_problems.Add("the entry " + name + " cannot be read without the central directory (" +
                       (header.method != kMethodStored ? "it is compressed" : "its stored sizes differ") + ")");
    }
    return next;
}

bool LocalHeaderWalk::ReadsAsHeader(uint64_t position, ZipLocalHeader& header, std::string& name,
                                    bool anySpan) const {
    const uint32_t signature = m_file.SignatureAt(position);
    return !IsEndOfEntriesSignature(signature) && signature != kDataDescriptorSignature &&
           ParseLocalHeader(m_file, position, header, &name, false, true) == ZipHeaderKind::Entry && !header.failed &&
           IsArchivePath(name) && ExtraFieldIsWhole(m_file, position, header) &&
           (anySpan || SpanEnd(header.dataOffset, header.DataSize()) <= m_file.size) &&
           !(HasRecords() && m_directory.NextRecordOffset(position) < header.dataOffset);
}

bool LocalHeaderWalk::FollowedByEntry(uint64_t at) {
    if (IsBoundary(at)) return true;
    ZipLocalHeader next;
    std::string name;
    return ReadsAsHeader(at, next, name);
}

bool LocalHeaderWalk::TakeDamagedSignature(uint64_t position, ZipLocalHeader& header, std::string& name,
                                           std::optional<Stop>& stop, uint64_t& next) {
    next = 0;
    stop.reset();
    if (!ReadsAsHeader(position, header, name, true)) return false;
    if (SpanEnd(header.dataOffset, header.DataSize()) > m_file.size) {
        // Its stored data runs past the end of a file without a directory: where
        // the file was cut inside it (or its data matches its CRC-32 all the
        // same), it is the entry, and nothing in its data is read as one.
        if (header.method != kMethodStored ||
            SpanEnd(header.dataOffset, header.DataSize()) == UINT64_MAX || m_directory.Offset() < m_file.size ||
            !EnsureIndex(position) || !m_index.Keep(m_file, header.dataOffset))
            return false;
        Stop found = FindStop(header, SpanEnd(header.dataOffset, header.DataSize()));
        if (m_stopped || !(found.whole || found.at == m_file.size)) return false;
        m_problems.Add("the entry " + name + " at byte " + std::to_string(position) +
                       " has a damaged local header signature; the rest of the header is whole, and it was read");
        m_damagedSignatures.insert(position);
        stop = std::move(found);
        return true;
    }
    const std::string where = "the entry " + name + " at byte " + std::to_string(position);
    const std::string said = where + " has a damaged local header signature";
    bool whole = false;
    if (header.SizesFollowData()) {
        // Only deflate tells where such data ends without the pass over the file.
        StreamEnd stream;
        Descriptor descriptor;
        whole = (header.method == kMethodDeflated || EnsureIndex(position)) && FollowData(header, stream, descriptor) &&
                descriptor.matches;
    } else if (header.HasCrc() && header.Readable() && EnsureIndex(position) &&
               m_index.Keep(m_file, header.dataOffset)) {
        const uint64_t declaredEnd = SpanEnd(header.dataOffset, header.DataSize());
        Stop found;
        uint32_t crc = 0;
        if (header.method == kMethodStored && header.DataSize() != 0 && m_index.Keep(m_file, declaredEnd) &&
            m_index.Crc(m_file, header.dataOffset, declaredEnd, crc) && crc == header.crc) {
            // Its data matches its CRC-32 at the end its sizes give: that is its
            // end, whatever follows it (the next header may be damaged too).
            found.at = AfterData(header, declaredEnd);
            found.whole = true;
            found.fix = SizeFix{header.compressedSize, header.uncompressedSize, header.crc, true, 0};
        } else {
            // Where its data matches its CRC-32, by the rules of any entry whose
            // sizes nothing vouches for.
            found = FindStop(header, declaredEnd);
        }
        whole = found.whole && !m_stopped;
        if (!whole && !m_stopped && found.at == AfterData(header, declaredEnd)) {
            // Its sizes lead to the next entry: its data is passed over whole.
            NamePassedOver(found, found.at, where);
            next = found.at;
        }
        if (whole) stop = std::move(found);
    }
    if (m_stopped) return false;
    if (!whole) {
        m_problems.Add(said + ", and its data does not match its CRC-32; it was not read");
        return false;
    }
    m_problems.Add(said + "; the rest of the header and its data are whole, and it was read");
    m_damagedSignatures.insert(position);
    return true;
}

bool LocalHeaderWalk::WholeAsDeclared(const ZipLocalHeader& header) {
    if (header.method == kMethodStored) {
        uint32_t crc = 0;
        return m_index.Crc(m_file, header.dataOffset, header.dataOffset + header.DataSize(), crc) && crc == header.crc;
    }
    return DeflatedAsDeclared(header);
}

bool LocalHeaderWalk::DeflatedAsDeclared(const ZipLocalHeader& header) {
    // The stream must end at the declared compressed size, having made the
    // declared content; making more than the declared size stops the check.
    const ReusedBuffer scratch(kCopyBlock);
    LocalInflater inflater;
    const uint64_t bound = header.DeclaredSize();
    const uint64_t available = std::min(header.compressedSize, m_inflateAllowance);
    uint32_t crc = 0;
    while (!inflater.Ended() && inflater.Error() == 0 && inflater.Produced() <= bound) {
        if (Poll(header.dataOffset + inflater.StreamLength())) break;
        const uint64_t want = std::min<uint64_t>(kCopyBlock, SpanEnd(bound - inflater.Produced(), 1));
        const uint64_t n =
            inflater.Produce(m_file, header.dataOffset, available, ZIP_ER_INCONS, scratch.Bytes(), want);
        crc = Crc32(crc, scratch.Bytes(), n);
    }
    m_inflateAllowance -= std::min(m_inflateAllowance, inflater.Consumed());
    return inflater.Ended() && inflater.StreamLength() == header.compressedSize &&
           inflater.Produced() == header.uncompressedSize && crc == header.crc;
}

// ---------------------------------------------------------------------------
// Where an entry ends whose declared sizes do not hold

bool LocalHeaderWalk::EmptyBeforeEntry(const ZipLocalHeader& header) {
    if (header.crc != 0) return false;
    const LocalHeaderIndex::Candidate* next = m_index.At(header.dataOffset);
    ZipLocalHeader after;
    std::string name;
    if (next != nullptr && next->kind == Kind::LocalHeader) {
        // (Also where the entry after it has a damaged signature.)
        const size_t i = static_cast<size_t>(next - m_index.Candidates().data());
        uint64_t end = 0;
        return Plausible(i) || (Vouched(i, end) && (IsBoundary(end) || ReadsAsHeader(end, after, name)));
    }
    // A header whose signature alone is damaged, whose sizes lead to a header
    // (also one whose signature is damaged).
    ZipLocalHeader damaged;
    if (next != nullptr || !ReadsAsHeader(header.dataOffset, damaged, name) || damaged.SizesFollowData()) return false;
    const uint64_t end = AfterData(damaged, SpanEnd(damaged.dataOffset, damaged.DataSize()));
    return IsBoundary(end) || ReadsAsHeader(end, after, name);
}

bool LocalHeaderWalk::SizesHold(const ZipLocalHeader& header, uint64_t declaredEnd) {
    // A CRC-32 of 0 is that of no bytes: over data that declares content it
    // tells nothing, unless the entry is empty.
    if (header.crc == 0) return !EmptyBeforeEntry(header);
    uint32_t crc = 0;
    if (!m_index.Crc(m_file, header.dataOffset, declaredEnd, crc)) return false;
    return CrcSaysDamagedField(header, crc);
}

bool LocalHeaderWalk::CrcSaysDamagedField(const ZipLocalHeader& header, uint32_t crc) {
    // Its bytes as they are match its CRC-32 (its method is damaged), or a
    // CRC-32 one bit away from it (the CRC-32 is damaged): damaged data makes
    // neither.
    const uint32_t differ = crc ^ header.crc;
    return (header.method != kMethodStored && differ == 0) || (differ != 0 && (differ & (differ - 1)) == 0);
}

LocalHeaderWalk::Stop LocalHeaderWalk::FindStop(const ZipLocalHeader& header, uint64_t declaredEnd) {
    Stop stop;
    const uint64_t data = header.dataOffset;
    const uint64_t declaredNext = declaredEnd <= m_file.size ? AfterData(header, declaredEnd) : declaredEnd;
    if (header.method == kMethodDeflated && header.HasCrc()) {
        // Deflate marks where its data ends.
        const StreamEnd stream = FollowStream(data, ContentBound(header));
        const uint64_t end = stream.ended ? AfterData(header, data + stream.length) : 0;
        if (stream.ended && (stream.crc == header.crc || IsBoundary(end))) {
            stop.at = end;
            stop.whole = stream.crc == header.crc;
            stop.fix = SizeFix{stream.length, stream.produced, header.crc, true, 0};
            stop.streamEnd = true;
            return stop;
        }
    }
    // Stored data ends where it matches its CRC-32 (joined from the index, so no
    // byte is read again however far the declared sizes reach).
    const bool crcTest = header.method == kMethodStored && header.HasCrc();
    auto matchesAt = [&](uint64_t end) {
        uint32_t crc = 0;
        if (m_index.Crc(m_file, data, end, crc) && crc == header.crc) {
            stop.whole = true;
            stop.fix = SizeFix{end - data, end - data, header.crc, true, 0};
            stop.passedOver.clear();
            return true;
        }
        if ((header.flags & kFlagDataDescriptor) == 0) return false;
        for (const uint64_t length : {16, 24}) {  // a data descriptor before the next header
            if (end < data + length || m_file.SignatureAt(end - length) != kDataDescriptorSignature) continue;
            if (m_index.Crc(m_file, data, end - length, crc) && crc == header.crc) {
                stop.whole = true;
                stop.fix = SizeFix{end - length - data, end - length - data, header.crc, true, 0};
                stop.passedOver.clear();
                return true;
            }
        }
        return false;
    };
    const std::vector<LocalHeaderIndex::Candidate>& candidates = m_index.Candidates();
    LocalHeaderIndex::CrcSearch search;
    // (Sizes that run past the end of the file leave nothing else to end the
    // data by: the search starts from its first byte, kept for it if need be.)
    if (crcTest && header.crc != 0 && (header.flags & kFlagDataDescriptor) == 0 &&
        (m_index.StartCrcSearch(data, search) ||
         (declaredEnd > m_file.size && m_index.Keep(m_file, data) && m_index.StartCrcSearch(data, search)))) {
        // A span that matches the CRC-32 is the entry's data, whatever reads as
        // headers or directories inside it: the first such end is taken.
        for (size_t i = m_index.NextCrcMatch(search, m_index.FirstAtOrAfter(data + 1), header.crc, m_crcSearchAllowance);
             i < candidates.size();
             i = m_index.NextCrcMatch(search, i + 1, header.crc, m_crcSearchAllowance)) {
            if (Poll(candidates[i].position)) return stop;
            if (matchesAt(candidates[i].position)) {
                stop.at = candidates[i].position;
                return stop;
            }
            // Past the end record of an archive held as data, where the next
            // header may be damaged.
            const uint64_t past = candidates[i].kind == Kind::EndOfList ? EndOfListEnd(candidates[i].position) : 0;
            if (past > candidates[i].position && past < m_file.size && matchesAt(past)) {
                stop.at = past;
                return stop;
            }
        }
        if (matchesAt(m_file.size)) {
            stop.at = m_file.size;
            return stop;
        }
        stop = Stop{};
    }
    if (declaredEnd > m_file.size && declaredEnd != UINT64_MAX && header.method == kMethodStored &&
        header.Readable() && m_directory.Offset() >= m_file.size && !EmptyBeforeEntry(header) && !m_stopped) {
        // Its declared size runs past the end of the file, no directory follows,
        // its sizes agree, and no span of its data matches its CRC-32: the file
        // was cut inside it. Everything from its data on is its data, cut short;
        // whatever reads as a header, a directory or an end record in there is
        // its (an archive it holds, cut). Unless the entries from the first
        // header in there run on to the end of the file, the last of them whole
        // (its sizes are damaged, and they are the archive's own, written up to
        // where the file ends), or to a directory and end record that further
        // entries follow, of an archive that starts at its data (that archive
        // ends there, and its data with it, damaged). A cut right at the end of
        // an entry of an archive it holds is not told from the former.
        // (A size that does not fit in a number at all is damage, not a cut.
        // Deflated data shows no header of what it holds: where its stream
        // breaks, the rules below find its end.)
        bool cut = true;
        for (size_t i = m_index.FirstAtOrAfter(data); !m_stopped;) {
            const uint64_t chain = i < candidates.size() ? ChainEnd(i) : kNone;
            if (chain == m_file.size) {
                cut = false;  // the archive's own entries
                break;
            }
            if (chain == kNone) break;  // cut in there
            const uint64_t after = EndOfListEnd(chain);
            ZipLocalHeader next;
            std::string nextName;
            if (after > chain && after < m_file.size && HeldArchiveStart(chain, after) == data &&
                (Parse(after, next, nullptr) == ZipHeaderKind::Entry || ReadsAsHeader(after, next, nextName))) {
                // The archive it holds ends there, and its data with it (damaged).
                stop.at = after;
                return stop;
            }
            // On past the records (of an archive another entry holds, or damaged)
            // to the next local header; none: the file was cut in there.
            i = m_index.FirstAtOrAfter(after > chain ? after : chain + 1);
            while (i < candidates.size() && candidates[i].kind != Kind::LocalHeader) ++i;
            if (i == candidates.size()) break;
        }
        if (m_stopped) return stop;
        if (cut) {
            stop.at = m_file.size;
            return stop;
        }
    }
    const uint64_t limit = std::min(declaredEnd, m_file.size);
    // Sizes that lead to an entry (also one whose signature is damaged) hold any
    // directory before their end as data: the archive's own stands after its entries.
    ZipLocalHeader after;
    std::string afterName;
    const bool sizesLead = declaredEnd < m_file.size &&
                           (IsBoundary(declaredNext) || ReadsAsHeader(declaredNext, after, afterName));
    if (sizesLead && declaredNext > data && SizesHold(header, declaredEnd)) {
        // Its sizes lead to the next entry, and what its header says of its data
        // is what is damaged: the span they give is its data, and whatever reads
        // as an entry or a directory inside it is that data.
        stop.at = declaredNext;
        return stop;
    }
    if (sizesLead && declaredNext > data) {
        // Its data is an archive from its first byte to the end of its records,
        // as that archive's end record says, and its sizes end right there: they
        // hold, and its data is damaged (whatever reads as headers inside it is
        // that archive's).
        const size_t last = m_index.FirstAtOrAfter(declaredEnd);
        if (last > 0 && candidates[last - 1].kind == Kind::EndOfList && candidates[last - 1].position > data &&
            EndOfListEnd(candidates[last - 1].position) == declaredEnd &&
            HeldArchiveStart(candidates[last - 1].position, declaredEnd) == data) {
            stop.at = declaredNext;
            return stop;
        }
    }
    for (size_t i = m_index.FirstAtOrAfter(data); i < candidates.size() && !m_stopped; ++i) {
        const uint64_t at = candidates[i].position;
        stop.at = at;
        if ((crcTest && matchesAt(at)) || at == declaredNext) return stop;
        if (candidates[i].kind == Kind::EndOfList) {
            if (IsOwnEndOfList(at) && !(sizesLead && at < declaredEnd)) return stop;
            continue;  // the directory of an archive held as data
        }
        const uint64_t endOfList = FirstEndOfList(i);
        // (Unless its end record says that archive starts at a later header:
        // the entries up to that are the archive's own.)
        const uint64_t heldStart =
            endOfList != kNone && endOfList < limit ? HeldArchiveStart(endOfList, EndOfListEnd(endOfList)) : UINT64_MAX;
        const bool laterStart = heldStart != UINT64_MAX && heldStart > at && m_index.At(heldStart) != nullptr;
        if (endOfList != kNone && endOfList < limit && (sizesLead || !IsOwnEndOfList(endOfList)) && !laterStart) {
            // Entries that run on to a central directory inside what this entry
            // declares: an archive held as data, passed over to its directory.
            i = m_index.FirstAtOrAfter(endOfList) - 1;
            continue;
        }
        uint64_t end = 0;
        if (Vouched(i, end) || Plausible(i)) {
            // A span that matches the CRC-32 wins over a header found inside it:
            // the data is checked once more where the entries from this header
            // lead (past the directory of an archive they make up, when they run
            // on to one that is not the archive's own).
            if (crcTest) {
                const bool held = endOfList != kNone && !IsOwnEndOfList(endOfList);
                const size_t k = m_index.FirstAtOrAfter(held ? endOfList + 1 : Successor(i));
                const uint64_t beyond = k < candidates.size() ? candidates[k].position : m_file.size;
                if (beyond > at && matchesAt(beyond)) stop.at = beyond;
            }
            return stop;
        }
        stop.passedOver.push_back(at);
    }
    stop.at = m_file.size;
    if (crcTest) matchesAt(m_file.size);
    return stop;
}

uint64_t LocalHeaderWalk::SettleStop(uint64_t position, ZipLocalHeader& header, const std::string& name,
                                     uint64_t declaredEnd, const Stop& stop) {
    const uint64_t data = header.dataOffset;
    const std::string where = "the entry " + name + " at byte " + std::to_string(position);
    const std::string declares = where + " declares " + std::to_string(header.DataSize()) + " bytes of data";
    const uint64_t declaredNext = declaredEnd <= m_file.size ? AfterData(header, declaredEnd) : declaredEnd;
    if (stop.whole && stop.at == declaredNext && stop.fix.compressedSize == header.DataSize() &&
        stop.fix.uncompressedSize == header.uncompressedSize) {
        // Its sizes were right after all (a header whose signature is damaged).
        return stop.at;
    }
    if (header.DeclaredSize() == 0) {
        // Its sizes say it holds nothing, its CRC-32 or its stream that it holds
        // something: its data up to where the file says it ends is its content.
        const std::string emptySaid = where + " declares no content, but ";
        const SizeFix fix =
            stop.whole || stop.streamEnd ? stop.fix : SizeFix{stop.at - data, stop.at - data, header.crc, true, 0};
        const bool keep = stop.at <= m_file.size && fix.uncompressedSize != 0 &&
                          (stop.streamEnd || (stop.at > declaredNext && header.method == kMethodStored));
        if (stop.whole || keep) {
            m_problems.Add(emptySaid + "its data up to " + DescribePlace(stop.at) + " gives " +
                           std::to_string(fix.uncompressedSize) + " bytes of content that " +
                           (stop.whole ? "match its CRC-32; they were kept as its content"
                                       : "do not match its CRC-32; they were kept as its damaged content"));
            m_sizeFixes[position] = fix;
            ApplySizeFix(header, fix);
            if (!stop.whole) NamePassedOver(stop, stop.at, where);
            return stop.at;
        }
        m_problems.Add(emptySaid +
                       (header.HasCrc() && header.crc != 0 ? "its CRC-32 is not that of no content"
                        : header.method == kMethodDeflated ? "its data inflates to content"
                                                           : "data that no local header starts follows its header") +
                       ", and no data of it that matches its CRC-32 was found; its content is lost");
    }
    if (stop.whole) {
        const std::string kept = std::to_string(stop.fix.compressedSize);
        std::string text;
        if (stop.at < declaredNext) {
            text = declares + ", which " +
                   (stop.at == m_file.size ? "run past the end of the archive" : "cover " + DescribePlace(stop.at)) +
                   "; its first " + kept + " bytes match its CRC-32 and were kept as its content";
        } else if (stop.at > declaredNext) {
            text = declares + ", but its data runs on to " + DescribePlace(stop.at) + "; its " + kept +
                   " bytes match its CRC-32 and were kept as its content";
        } else {
            text = where + " declares sizes its data does not have; its " + kept +
                   " bytes match its CRC-32 and were kept as its content";
        }
        m_problems.Add(std::move(text));
        m_sizeFixes[position] = stop.fix;
        ApplySizeFix(header, stop.fix);
        return stop.at;
    }
    // Its data is damaged too. The headers passed over on the way are not the
    // archive's own entries as far as the file tells, but they are named.
    auto namePassedOver = [&](uint64_t before) { NamePassedOver(stop, before, where); };
    if (stop.at == declaredNext) {
        // Its sizes lead to the next entry: it keeps them, and reading it shows the damage.
        namePassedOver(stop.at);
        return declaredNext;
    }
    if (declaredEnd <= m_file.size && stop.at > declaredNext) {
        // Its sizes lead nowhere either: it keeps them, and the bytes after its data
        // are named as skipped.
        namePassedOver(declaredEnd);
        return declaredEnd;
    }
    const uint64_t kept = stop.at - data;
    if (stop.at == m_file.size && declaredEnd > m_file.size) {
        m_limits[position] = LocalEntryLimit{kept, ZIP_ER_EOF};
        m_problems.Add("the archive ends inside the entry " + name + " (" + std::to_string(kept) + " of " +
                       std::to_string(header.DataSize()) + " bytes)");
    } else {
        m_limits[position] = LocalEntryLimit{kept, ZIP_ER_INCONS};
        m_problems.Add(declares + ", which cover " + DescribePlace(stop.at) + "; " + std::to_string(kept) +
                       " of its bytes were kept");
    }
    namePassedOver(stop.at);
    return stop.at;
}

void LocalHeaderWalk::NamePassedOver(const Stop& stop, uint64_t before, const std::string& where) {
    for (const uint64_t at : stop.passedOver) {
        if (at >= before) break;
        ZipLocalHeader inner;
        std::string innerName;
        Parse(at, inner, &innerName);
        m_problems.Add("the entry " + innerName + " at byte " + std::to_string(at) + " lies inside the damaged " +
                       where.substr(4) + ", and no end of its own data matches its CRC-32; it was not read");
    }
}

std::string LocalHeaderWalk::DescribePlace(uint64_t position) {
    if (position == m_file.size) return "the end of the archive at byte " + std::to_string(position);
    // (Data read to its end before the pass over the file: the pass starts there.)
    if (!m_index.Covers(position) && !EnsureIndex(position)) return "byte " + std::to_string(position);
    const LocalHeaderIndex::Candidate* candidate = m_index.At(position);
    if (candidate == nullptr) return "byte " + std::to_string(position);
    if (candidate->kind == Kind::EndOfList) return "the central directory at byte " + std::to_string(position);
    uint64_t end = 0;
    const bool whole = Vouched(static_cast<size_t>(candidate - m_index.Candidates().data()), end);
    return std::string(whole ? "the whole entry" : "the entry") + " at byte " + std::to_string(position);
}

// ---------------------------------------------------------------------------
// What the walk learns of the headers it meets inside other entries' data

LocalHeaderWalk::Facts& LocalHeaderWalk::FactsOf(size_t i) {
    if (m_facts.size() != m_index.Candidates().size()) m_facts.assign(m_index.Candidates().size(), Facts{});
    return m_facts[i];
}

bool LocalHeaderWalk::Vouched(size_t i, uint64_t& end) {
    if (FactsOf(i).vouched < 0) {
        bool vouched = false;
        uint64_t at = 0;
        const LocalHeaderIndex::Candidate candidate = m_index.Candidates()[i];
        ZipLocalHeader header;
        if (candidate.kind == Kind::LocalHeader && Parse(candidate.position, header, nullptr) == ZipHeaderKind::Entry &&
            !header.failed) {
            const uint64_t data = header.dataOffset;
            if (header.SizesFollowData()) {
                StreamEnd stream;
                Descriptor descriptor;
                vouched = FollowData(header, stream, descriptor) && descriptor.matches;
                at = descriptor.end;
            } else if (header.DataSize() == 0) {
                // Nothing to check: an empty entry is whole when it claims no content.
                vouched = !header.HasCrc() || header.crc == 0;
                at = data;
            } else if (header.HasCrc() && header.method == kMethodStored) {
                // At its declared size, at its content's size, or at the next header
                // (whatever follows: the header after it may be the damaged one).
                const size_t next = m_index.FirstAtOrAfter(data);
                const uint64_t nextHeader =
                    next < m_index.Candidates().size() ? m_index.Candidates()[next].position : m_file.size;
                for (const uint64_t candidateEnd :
                     {SpanEnd(data, header.DataSize()), SpanEnd(data, header.uncompressedSize), nextHeader}) {
                    uint32_t crc = 0;
                    if (candidateEnd > m_file.size || !m_index.Crc(m_file, data, candidateEnd, crc) ||
                        crc != header.crc)
                        continue;
                    vouched = true;
                    at = AfterData(header, candidateEnd);
                    break;
                }
            } else if (header.HasCrc() && header.method == kMethodDeflated) {
                const StreamEnd stream = FollowStream(data, ContentBound(header));
                at = stream.ended ? AfterData(header, data + stream.length) : 0;
                vouched = stream.ended && stream.crc == header.crc;
            }
        }
        Facts& facts = FactsOf(i);
        facts.vouched = vouched ? 1 : 0;
        facts.end = at;
    }
    end = FactsOf(i).end;
    return FactsOf(i).vouched == 1;
}

bool LocalHeaderWalk::Plausible(size_t i) {
    if (FactsOf(i).plausible < 0) {
        const LocalHeaderIndex::Candidate candidate = m_index.Candidates()[i];
        ZipLocalHeader header;
        bool plausible = false;
        if (candidate.kind == Kind::LocalHeader && Parse(candidate.position, header, nullptr) == ZipHeaderKind::Entry &&
            !header.failed && !header.SizesFollowData()) {
            const uint64_t end = SpanEnd(header.dataOffset, header.DataSize());
            plausible = end <= m_file.size && IsBoundary(AfterData(header, end));
        }
        FactsOf(i).plausible = plausible ? 1 : 0;
    }
    return FactsOf(i).plausible == 1;
}

uint64_t LocalHeaderWalk::Successor(size_t i) {
    const uint64_t position = m_index.Candidates()[i].position;
    uint64_t end = 0;
    if (Vouched(i, end) && end > position) return end;
    if (Plausible(i)) {
        ZipLocalHeader header;
        Parse(position, header, nullptr);
        return AfterData(header, header.dataOffset + header.DataSize());
    }
    return position + 1;  // past damage, to the next header
}

uint64_t LocalHeaderWalk::FirstEndOfList(size_t i) {
    // Each entry leads only forward, so the run from any header is walked once:
    // what it finds is kept for every header on the way.
    const std::vector<LocalHeaderIndex::Candidate>& candidates = m_index.Candidates();
    std::vector<size_t> path;
    uint64_t found = kNone;
    while (i < candidates.size() && !m_stopped) {
        const uint64_t known = FactsOf(i).firstEndOfList;
        if (known != kUnknown) {
            found = known;
            break;
        }
        if (candidates[i].kind == Kind::EndOfList) {
            found = candidates[i].position;
            FactsOf(i).firstEndOfList = found;
            break;
        }
        path.push_back(i);
        const uint64_t next = Successor(i);
        if (m_index.At(next) == nullptr && IsEndOfEntriesSignature(m_file.SignatureAt(next))) {
            found = next;  // an end record right after another one
            break;
        }
        i = m_index.FirstAtOrAfter(next);
    }
    // A stopped listing keeps nothing it did not finish.
    if (m_stopped) return kNone;
    for (const size_t k : path) FactsOf(k).firstEndOfList = found;
    return found;
}

uint64_t LocalHeaderWalk::ChainEnd(size_t i) {
    // As FirstEndOfList: each entry leads only forward, and the run from any
    // header is walked once.
    const std::vector<LocalHeaderIndex::Candidate>& candidates = m_index.Candidates();
    std::vector<size_t> path;
    uint64_t found = kNone;
    while (i < candidates.size() && !m_stopped) {
        const uint64_t known = FactsOf(i).chainEnd;
        if (known != kUnknown) {
            found = known;
            break;
        }
        path.push_back(i);
        if (candidates[i].kind == Kind::EndOfList) {
            found = candidates[i].position;
            break;
        }
        uint64_t end = 0;
        bool leads = (Vouched(i, end) && end > candidates[i].position) || Plausible(i);
        uint64_t next = Successor(i);
        ZipLocalHeader header;
        std::string name;
        if (!leads && Parse(candidates[i].position, header, nullptr) == ZipHeaderKind::Entry && !header.failed &&
            !header.SizesFollowData()) {
            // Its sizes lead to a header whose signature alone is damaged.
            const uint64_t declared = AfterData(header, SpanEnd(header.dataOffset, header.DataSize()));
            ZipLocalHeader damaged;
            if (declared < m_file.size && ReadsAsHeader(declared, damaged, name)) {
                leads = true;
                next = declared;
            }
        }
        if (leads && next == m_file.size) {
            found = next;
            break;
        }
        if (m_index.At(next) == nullptr && IsEndOfEntriesSignature(m_file.SignatureAt(next))) {
            found = next;  // an end record right after another one
            break;
        }
        // Headers whose signature alone is damaged lead on by their sizes.
        ZipLocalHeader damaged;
        while (leads && next < m_file.size && m_index.At(next) == nullptr && ReadsAsHeader(next, damaged, name) &&
               !damaged.SizesFollowData()) {
            next = std::max(AfterData(damaged, SpanEnd(damaged.dataOffset, damaged.DataSize())), next + 1);
        }
        if (leads && next == m_file.size) {
            found = next;
            break;
        }
        // Past damage, on to the next header; the last one leads nowhere.
        i = m_index.FirstAtOrAfter(next);
    }
    if (m_stopped) return kNone;
    for (const size_t k : path) FactsOf(k).chainEnd = found;
    return found;
}

bool LocalHeaderWalk::IsOwnEndOfList(uint64_t position) const {
    if (position == m_directory.Offset()) return true;
    // Without a directory that the end records name, the records after the last
    // local header are the archive's own.
    return m_directory.Offset() >= m_file.size && position > m_index.LastLocalHeader();
}

// ---------------------------------------------------------------------------
// The central directory's records beside the walk

void LocalHeaderWalk::MatchCentralRecords(uint64_t position, ZipEntryInfo& info) {
    if (!HasRecords()) return;
    const std::vector<ZipCentralRecord>& records = m_directory.Records();
    const auto [from, to] = m_directory.At(position);
    if (from == to) {
        // The archive has a central directory, and no record of it points here.
        // (Named at the end of the listing, once it is known whether the directory
        // describes any entry at all.)
        if (m_foundOutside.size() < 100000) m_foundOutside.emplace_back(info.name, position);
        return;
    }
    auto chosen = std::find_if(from, to, [&](uint32_t i) { return records[i].name == info.name; });
    if (chosen == to) {
        chosen = from;
        info.otherName = records[*chosen].name;
        info.namesDiffer = true;
    }
    for (auto it = from; it != to; ++it) {
        m_centralListed[*it] = true;
        if (it == chosen) continue;
        m_problems.Add("central-directory record " + std::to_string(*it) + " (" + records[*it].name +
                       ") points at the entry at byte " + std::to_string(position) + " that record " +
                       std::to_string(*chosen) + " (" + records[*chosen].name + ") already lists; it was not read again");
    }
}

void LocalHeaderWalk::NameUnlistedCentralRecords() {
    const std::vector<ZipCentralRecord>& records = m_directory.Records();
    if (m_centralNamed || m_centralListed.size() != records.size()) return;
    m_centralNamed = true;
    if (!records.empty() && !m_foundOutside.empty() &&
        std::none_of(m_centralListed.begin(), m_centralListed.end(), [](bool listed) { return listed; })) {
        // A directory that describes none of the entries is not the archive's.
        m_problems.Add("the central directory at byte " + std::to_string(m_directory.Offset()) +
                       " describes none of the archive's entries; it is not the archive's own and was not used");
        return;
    }
    for (const auto& [name, position] : m_foundOutside) {
        m_problems.Add("the entry " + name + " at byte " + std::to_string(position) +
                       " has no central-directory record; it was found by its local header and read");
    }
    std::sort(m_foundOutside.begin(), m_foundOutside.end());
    for (uint32_t i = 0; i < records.size(); ++i) {
        if (m_centralListed[i]) continue;
        const auto found = std::lower_bound(m_foundOutside.begin(), m_foundOutside.end(), records[i].name,
                                            [](const auto& entry, const std::string& n) { return entry.first < n; });
        if (found != m_foundOutside.end() && found->first == records[i].name) {
            m_problems.Add("central-directory record " + std::to_string(i) + " (" + records[i].name +
                           ") points at byte " + std::to_string(records[i].localOffset) +
                           ", where its entry does not start; the entry was found at byte " +
                           std::to_string(found->second));
            continue;
        }
        m_unlistedNames.push_back(records[i].name);
        m_problems.Add("central-directory record " + std::to_string(i) + " (" + records[i].name + ") points at byte " +
                       std::to_string(records[i].localOffset) + ", where no readable entry starts; its entry was not read");
    }
}
