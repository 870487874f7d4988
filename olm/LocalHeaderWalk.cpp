#include "olm/LocalHeaderWalk.h"

#include <zip.h>

#include <algorithm>
#include <optional>

#include "common/ReusedBuffer.h"

using namespace ZipFormat;

namespace {

// Block size of the search for the next header in a damaged archive.
constexpr size_t kScanBlock = 64 * 1024;

}  // namespace

void LocalHeaderWalk::Rewind() {
    m_next = 0;
    m_endOfList = false;
    m_endedEarly = false;
    m_centralListed.assign(m_directory.Records().size(), false);
    m_centralNamed = false;
    m_unlistedNames.clear();
    m_foundOutside.clear();
}

bool LocalHeaderWalk::Poll(uint64_t done) const {
    if (m_poll && m_poll(std::min(done, m_file.size), m_file.size)) m_stopped = true;
    return m_stopped;
}

ZipHeaderKind LocalHeaderWalk::Parse(uint64_t position, ZipLocalHeader& header, std::string* name,
                                     bool recordPoints) const {
    return ParseLocalHeader(m_file, position, header, name, recordPoints || m_directory.IsRecordOffset(position));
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

uint64_t LocalHeaderWalk::FindNextHeader(uint64_t from) const {
    // Blocks overlap by three bytes so that a signature across a block edge is seen.
    std::vector<unsigned char> block(kScanBlock);
    uint64_t at = from;
    while (at < m_file.size) {
        if (Poll(at)) return m_file.size;
        const int64_t got = m_file.ReadAt(at, block.data(), block.size());
        if (got < 4) break;
        const size_t n = static_cast<size_t>(got);
        for (size_t i = 0; i + 4 <= n; ++i) {
            if (block[i] != 'P' || block[i + 1] != 'K') continue;
            const uint32_t signature = Le32(block.data() + i);
            if (signature != kLocalHeaderSignature && !IsEndOfEntriesSignature(signature)) continue;
            ZipLocalHeader header;
            if (Parse(at + i, header, nullptr) != ZipHeaderKind::NotAHeader) return at + i;
        }
        if (n < block.size()) break;
        at += n - 3;
    }
    return m_file.size;
}

bool LocalHeaderWalk::EndsAtBoundary(uint64_t end) const {
    if (end == m_file.size || end == m_directory.Offset()) return true;
    if (end > m_file.size) return false;
    ZipLocalHeader next;
    return Parse(end, next, nullptr) != ZipHeaderKind::NotAHeader || m_file.SignatureAt(end) == kDataDescriptorSignature;
}

// ---------------------------------------------------------------------------
// The listing

bool LocalHeaderWalk::Next(ZipEntryInfo& info) {
    while (m_file.fd >= 0 && !m_endOfList && !m_stopped) {
        const uint64_t position = m_next;
        if (position >= m_file.size) {
            // No central directory came, and the end records name none: the file
            // stops where the archive's writing stopped.
            m_endedEarly = m_directory.Offset() >= m_file.size;
            m_endOfList = true;
            break;
        }
        ZipLocalHeader header;
        std::string name;
        ZipHeaderKind kind = Parse(position, header, &name);
        if (kind == ZipHeaderKind::Entry && !HasRecords() && !ExtraFieldIsWhole(m_file, position, header) &&
            FindNextHeader(position + kLocalHeaderSize + header.nameLength) < header.dataOffset) {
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
        if (kind == ZipHeaderKind::EndOfList) {
            m_endOfList = true;
            break;
        }
        if (kind == ZipHeaderKind::NotAHeader) {
            // A data descriptor behind an entry's data is passed over quietly.
            if (m_file.SignatureAt(position) == kDataDescriptorSignature) {
                ZipLocalHeader next;
                for (uint64_t length : {16, 24}) {
                    if (Parse(position + length, next, nullptr) != ZipHeaderKind::NotAHeader ||
                        position + length == m_file.size) {
                        m_next = position + length;
                        break;
                    }
                }
                if (m_next != position) continue;
            }
            // Damage: go on at the next header that can be read.
            const uint64_t next = FindNextHeader(position + 1);
            m_problems.Add("bytes " + std::to_string(position) + " to " + std::to_string(next - 1) + " (" +
                           std::to_string(next - position) + " bytes) hold no readable entry and were skipped");
            m_next = next;
            continue;
        }

        // Where a central-directory record describes the entry and the header's own
        // sizes do not lead to the next entry but the record's do, the record's are
        // taken: the entry's data is skipped whole, never read as entries.
        m_sizeFixes.erase(position);
        m_limits.erase(position);
        const ZipCentralRecord* record = HasRecords() ? m_directory.RecordAt(position, name) : nullptr;
        if (record != nullptr) {
            const bool headerFits =
                !header.failed && (header.DataSize() != 0 || (header.flags & kFlagDataDescriptor) == 0) &&
                EndsAtBoundary(header.dataOffset + header.DataSize());
            const bool differs = header.failed || record->compressedSize != header.compressedSize ||
                                 record->uncompressedSize != header.uncompressedSize;
            std::optional<SizeFix> fix;
            if (!headerFits && differs && EndsAtBoundary(header.dataOffset + record->compressedSize)) {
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
            m_next = FindNextHeader(header.dataOffset);
            continue;
        }
        bool listed = true;
        m_next = Settle(position, header, name, record, listed);
        if (!listed) continue;
        info.name = std::move(name);
        info.position = position;
        info.size = header.uncompressedSize;
        MatchCentralRecords(position, info);
        return true;
    }
    NameUnlistedCentralRecords();
    return false;
}

uint64_t LocalHeaderWalk::Settle(uint64_t position, ZipLocalHeader& header, const std::string& name,
                                 const ZipCentralRecord* record, bool& listed) {
    if (header.SizesFollowData()) return SettleFollowingSizes(position, header, name, listed);

    const uint64_t size = header.DataSize();
    const uint64_t spanEnd = header.dataOffset + size;
    const bool vouched = m_directoryExplains && record != nullptr && record->crc == header.crc &&
                         record->compressedSize == header.compressedSize &&
                         record->uncompressedSize == header.uncompressedSize;
    if (size != 0 && !vouched && HeaderLimit(m_file, header).errorCode == 0) {
        // Nothing vouches for the declared sizes: the data must match its CRC-32 at
        // them, or they may swallow the entries that follow. (Data that cannot be
        // checked, compressed with another method or without its CRC-32, may too.)
        const bool checkable = header.Readable() && header.HasCrc();
        const DataCheck check = checkable ? CheckData(header) : DataCheck{};
        if (check.whole || m_stopped) return spanEnd;
        // A deflate stream that ended early ends the entry's own bytes.
        const uint64_t from = check.streamEnded ? header.dataOffset + check.streamLength : header.dataOffset;
        const uint64_t found = FindWholeEntriesInside(from, spanEnd);
        if (found < spanEnd) {
            const uint64_t kept = found - header.dataOffset;
            std::string text = "the entry " + name + " at byte " + std::to_string(position) + " declares " +
                               std::to_string(size) + " bytes of data, which cover the whole entry at byte " +
                               std::to_string(found) + "; ";
            // Its own bytes are its content where they match its CRC-32 up to there.
            SizeFix fix{kept, kept, header.crc, true, 0};
            bool fits = false;
            if (checkable && header.method == kMethodStored) {
                uint32_t crc = 0;
                fits = CrcOfPrefix(header.dataOffset, kept, crc) && crc == header.crc;
            } else if (checkable) {
                fits = check.streamEnded && check.crc == header.crc;
                fix = SizeFix{check.streamLength, check.produced, header.crc, true, 0};
            }
            if (fits) {
                m_sizeFixes[position] = fix;
                ApplySizeFix(header, fix);
                text += "its first " + std::to_string(fix.compressedSize) +
                        " bytes match its CRC-32 and were kept as its content";
            } else {
                m_limits[position] = LocalEntryLimit{kept, ZIP_ER_INCONS};
                text += std::to_string(kept) + " of its bytes were kept";
            }
            m_problems.Add(std::move(text));
            return found;
        }
    }

    // Without a sound entry inside, the size holds where it leads to the next entry.
    const LocalEntryLimit limit = BoundaryLimit(header);
    if (limit.errorCode == ZIP_ER_EOF) {
        m_problems.Add("the archive ends inside the entry " + name + " (" + std::to_string(limit.available) + " of " +
                       std::to_string(size) + " bytes)");
    } else if (limit.errorCode == ZIP_ER_INCONS) {
        m_problems.Add("the size of the entry " + name + " runs past the next entry; " +
                       std::to_string(limit.available) + " of " + std::to_string(size) + " bytes were kept");
    }
    if (limit.errorCode != 0) m_limits[position] = limit;
    if (!header.Readable()) {
        m_problems.Add("the entry " + name + " cannot be read without the central directory (" +
                       (header.method != kMethodStored ? "it is compressed" : "its stored sizes differ") + ")");
    }
    return header.dataOffset + limit.available;
}

LocalEntryLimit LocalHeaderWalk::BoundaryLimit(const ZipLocalHeader& header) const {
    LocalEntryLimit limit = HeaderLimit(m_file, header);
    if (header.DataSize() == 0) return limit;
    const uint64_t end = header.dataOffset + limit.available;
    if (end >= m_file.size && limit.errorCode == 0) return limit;
    // The data must end where a header or the central directory starts, or at the
    // end of the file; otherwise the size is wrong, and the entry ends at the first
    // header met inside what its size claims.
    ZipLocalHeader next;
    if (limit.errorCode == 0 && (Parse(end, next, nullptr) != ZipHeaderKind::NotAHeader ||
                                 m_file.SignatureAt(end) == kDataDescriptorSignature)) {
        return limit;
    }
    const uint64_t found = FindNextHeader(header.dataOffset);
    if (found < end) {
        limit.available = found - header.dataOffset;
        limit.errorCode = ZIP_ER_INCONS;
    }
    return limit;
}

// ---------------------------------------------------------------------------
// Checks of an entry's data

LocalHeaderWalk::DataCheck LocalHeaderWalk::CheckData(const ZipLocalHeader& header) const {
    DataCheck check;
    const ReusedBuffer scratch(kCopyBlock);
    if (header.method == kMethodStored) {
        const uint64_t size = header.DataSize();
        uint64_t done = 0;
        uint32_t crc = 0;
        while (done < size) {
            if (Poll(header.dataOffset + done)) return check;
            const int64_t got = m_file.ReadAt(header.dataOffset + done, scratch.Bytes(),
                                              std::min<uint64_t>(kCopyBlock, size - done));
            if (got <= 0) return check;
            crc = Crc32(crc, scratch.Bytes(), static_cast<uint64_t>(got));
            done += static_cast<uint64_t>(got);
        }
        check.crc = crc;
        check.whole = crc == header.crc;
        return check;
    }
    // Deflated: the stream must end at the declared compressed size, having made
    // the declared content; making more than the declared size stops the check.
    LocalInflater inflater;
    const uint64_t bound = header.DeclaredSize();
    uint32_t crc = 0;
    while (!inflater.Ended() && inflater.Error() == 0 && inflater.Produced() <= bound) {
        if (Poll(header.dataOffset + inflater.StreamLength())) return check;
        const uint64_t n = inflater.Produce(m_file, header.dataOffset, header.compressedSize, ZIP_ER_INCONS,
                                            scratch.Bytes(),
                                            std::min<uint64_t>(kCopyBlock, bound + 1 - inflater.Produced()));
        crc = Crc32(crc, scratch.Bytes(), n);
    }
    check.streamEnded = inflater.Ended();
    check.streamLength = inflater.StreamLength();
    check.produced = inflater.Produced();
    check.crc = crc;
    check.whole = check.streamEnded && check.streamLength == header.compressedSize &&
                  check.produced == header.uncompressedSize && crc == header.crc;
    return check;
}

bool LocalHeaderWalk::CrcOfPrefix(uint64_t dataOffset, uint64_t count, uint32_t& crc) const {
    const ReusedBuffer scratch(kCopyBlock);
    crc = 0;
    for (uint64_t done = 0; done < count;) {
        const int64_t got =
            m_file.ReadAt(dataOffset + done, scratch.Bytes(), std::min<uint64_t>(kCopyBlock, count - done));
        if (got <= 0) return false;
        crc = Crc32(crc, scratch.Bytes(), static_cast<uint64_t>(got));
        done += static_cast<uint64_t>(got);
    }
    return true;
}

LocalHeaderWalk::StreamEnd LocalHeaderWalk::FollowStream(uint64_t dataOffset) const {
    StreamEnd end;
    LocalInflater inflater;
    const ReusedBuffer scratch(kCopyBlock);
    const uint64_t available = m_file.size - std::min(m_file.size, dataOffset);
    while (!inflater.Ended() && inflater.Error() == 0) {
        if (Poll(dataOffset + inflater.StreamLength())) break;
        const uint64_t n = inflater.Produce(m_file, dataOffset, available, ZIP_ER_EOF, scratch.Bytes(), kCopyBlock);
        end.crc = Crc32(end.crc, scratch.Bytes(), n);
    }
    end.ended = inflater.Ended();
    end.error = inflater.Error();
    end.length = inflater.StreamLength();
    end.produced = inflater.Produced();
    return end;
}

LocalHeaderWalk::Descriptor LocalHeaderWalk::ReadDescriptor(uint64_t at, const StreamEnd& stream) const {
    Descriptor d;
    d.end = at;
    unsigned char b[24] = {};
    const int64_t got = m_file.ReadAt(at, b, sizeof b);
    if (got < 0) return d;
    const uint64_t held = static_cast<uint64_t>(got);
    const uint64_t base = held >= 4 && Le32(b) == kDataDescriptorSignature ? 4 : 0;
    d.signature = base != 0;
    if (held >= base + 4) d.crc = Le32(b + base);
    // Sizes of 4 bytes each, or of 8 in a Zip64 archive.
    const bool crcMatches = held >= base + 12 && d.crc == stream.crc;
    const bool wide = held >= base + 20 && Le64(b + base + 4) == stream.length && Le64(b + base + 12) == stream.produced;
    const bool narrow = held >= base + 12 && stream.length <= 0xFFFFFFFFu && stream.produced <= 0xFFFFFFFFu &&
                        Le32(b + base + 4) == stream.length && Le32(b + base + 8) == stream.produced;
    if (crcMatches && (wide || narrow)) {
        d.matches = true;
        // Both read alike only for empty content: the one that leads on decides.
        d.end = at + base + (wide && (!narrow || EndsAtBoundary(at + base + 20)) ? 20 : 12);
    } else if (d.signature) {
        d.end = EndsAtBoundary(at + 24) ? at + 24 : at + 16;
    } else {
        d.crc = 0;
    }
    return d;
}

LocalHeaderWalk::StreamEnd LocalHeaderWalk::FindStoredDescriptor(uint64_t dataOffset) const {
    // The data descriptor is found by its signature, followed by the CRC-32 of the
    // bytes before it and their count.
    StreamEnd end;
    end.error = ZIP_ER_EOF;
    const ReusedBuffer block(kCopyBlock + 24);
    const unsigned char* b = block.Bytes();
    uint32_t crc = 0;  // of the data before `done`
    uint64_t done = 0;
    while (dataOffset + done < m_file.size) {
        if (Poll(dataOffset + done)) break;
        const int64_t got = m_file.ReadAt(dataOffset + done, block.Bytes(), kCopyBlock + 24);
        if (got <= 0) break;
        const size_t n = static_cast<size_t>(got);
        const size_t body = std::min(n, kCopyBlock);
        size_t counted = 0;  // bytes of this block in crc
        for (size_t i = 0; i + 16 <= n && i < body; ++i) {
            if (b[i] != 'P' || Le32(b + i) != kDataDescriptorSignature) continue;
            crc = Crc32(crc, b + counted, i - counted);
            counted = i;
            const uint64_t length = done + i;
            const bool narrow =
                length <= 0xFFFFFFFFu && Le32(b + i + 8) == length && Le32(b + i + 12) == length;
            const bool wide = i + 24 <= n && Le64(b + i + 8) == length && Le64(b + i + 16) == length;
            if (Le32(b + i + 4) == crc && (narrow || wide)) {
                end.ended = true;
                end.error = 0;
                end.length = end.produced = length;
                end.crc = crc;
                return end;
            }
        }
        crc = Crc32(crc, b + counted, body - counted);
        done += body;
    }
    return end;
}

bool LocalHeaderWalk::FollowData(const ZipLocalHeader& header, StreamEnd& stream, Descriptor& descriptor) const {
    stream = header.method == kMethodDeflated ? FollowStream(header.dataOffset) : FindStoredDescriptor(header.dataOffset);
    if (!stream.ended) return false;
    descriptor = ReadDescriptor(header.dataOffset + stream.length, stream);
    return true;
}

uint64_t LocalHeaderWalk::SettleFollowingSizes(uint64_t position, ZipLocalHeader& header, const std::string& name,
                                               bool& listed) {
    const std::string where = "the entry " + name + " at byte " + std::to_string(position);
    StreamEnd stream;
    Descriptor descriptor;
    const bool ended = FollowData(header, stream, descriptor);
    if (m_stopped) return header.dataOffset;
    if (ended) {
        SizeFix fix{stream.length, stream.produced, stream.crc, true, 0};
        if (!descriptor.matches) {
            if (descriptor.signature) {
                // Read against the CRC-32 the descriptor gives: a mismatch is damage.
                fix.crc = descriptor.crc;
                m_problems.Add(where + " does not match the data descriptor after its data");
            } else {
                m_problems.Add("no data descriptor follows the compressed data of " + where +
                               "; its content could not be checked against a CRC-32");
            }
        }
        m_sizeFixes[position] = fix;
        ApplySizeFix(header, fix);
        return descriptor.end;
    }
    if (header.method != kMethodDeflated) {
        // Stored data tells nothing of where it ends but its descriptor.
        m_problems.Add(where + " gives its sizes after its data, and no data descriptor that matches the data "
                       "follows it; it cannot be read without the central directory");
        listed = false;
        return header.dataOffset;
    }
    // The stream does not end: its data is damaged, or the archive ends inside it.
    const bool cut = stream.error == ZIP_ER_EOF;
    const uint64_t next = cut ? m_file.size : FindNextHeader(header.dataOffset);
    const SizeFix fix{next - header.dataOffset, stream.produced, 0, true, 0};
    m_sizeFixes[position] = fix;
    ApplySizeFix(header, fix);
    m_limits[position] = LocalEntryLimit{fix.compressedSize, cut ? ZIP_ER_EOF : ZIP_ER_ZLIB};
    m_problems.Add(cut ? "the archive ends inside the compressed data of " + where
                       : "the compressed data of " + where + " is damaged; " + std::to_string(stream.produced) +
                             " bytes of its content could be read");
    return next;
}

// ---------------------------------------------------------------------------
// Whole entries inside another entry's declared data

uint64_t LocalHeaderWalk::FindWholeEntriesInside(uint64_t from, uint64_t spanEnd) const {
    std::unordered_set<uint64_t> dead;
    uint64_t at = from;
    while (at < spanEnd && !m_stopped) {
        const uint64_t candidate = FindNextHeader(at);
        if (candidate >= spanEnd) break;
        ZipLocalHeader header;
        if (Parse(candidate, header, nullptr) == ZipHeaderKind::Entry && dead.count(candidate) == 0 &&
            StartsWholeEntries(candidate, spanEnd, dead)) {
            return candidate;
        }
        at = candidate + 1;
    }
    return spanEnd;
}

bool LocalHeaderWalk::StartsWholeEntries(uint64_t start, uint64_t spanEnd, std::unordered_set<uint64_t>& dead) const {
    // The entries a wrong size swallowed run on, each leading to the next (past
    // damage, as the walk itself goes on), to the end of the swallowing entry or
    // past it, where the archive goes on. Entries inside another entry's data (an
    // attached archive) end at their own central directory before that end.
    std::vector<uint64_t> chain;
    uint64_t at = start;
    bool byEntry = false;  // `at` is where an entry's data ends, not where a search landed
    enum class Reach { Nowhere, End, Past } reach = Reach::Nowhere;
    while (!m_stopped) {
        if (at == spanEnd || (at == m_directory.Offset() && at < m_file.size)) {
            reach = Reach::End;
            break;
        }
        if (at > spanEnd) {
            if (byEntry) reach = Reach::Past;
            break;
        }
        if (dead.count(at) != 0) break;
        ZipLocalHeader header;
        const ZipHeaderKind kind = Parse(at, header, nullptr);
        if (kind == ZipHeaderKind::EndOfList) break;
        uint64_t end = 0;
        if (kind == ZipHeaderKind::NotAHeader || header.failed || !DataEnd(header, end)) {
            at = FindNextHeader(at + 1);
            byEntry = false;
            continue;
        }
        chain.push_back(at);
        at = end;
        byEntry = true;
    }
    // Where the entries run past the end, one of them must be whole; where they do
    // not reach it, a whole first one that the central directory names will do.
    uint64_t end = 0;
    bool starts = !chain.empty() && reach == Reach::End;
    if (!chain.empty() && reach == Reach::Past) {
        starts = std::any_of(chain.begin(), chain.end(), [&](uint64_t p) { return IsWholeEntry(p, end); });
    } else if (!chain.empty() && reach == Reach::Nowhere && chain.front() == start && HasRecords() &&
               m_directory.IsRecordOffset(start)) {
        starts = IsWholeEntry(start, end);
    }
    if (!starts) dead.insert(chain.begin(), chain.end());
    return starts;
}

bool LocalHeaderWalk::DataEnd(const ZipLocalHeader& header, uint64_t& end) const {
    if (header.SizesFollowData()) {
        StreamEnd stream;
        Descriptor descriptor;
        if (!FollowData(header, stream, descriptor)) return false;
        end = descriptor.end;
        return true;
    }
    end = header.dataOffset + header.DataSize();
    if ((header.flags & kFlagDataDescriptor) != 0 && m_file.SignatureAt(end) == kDataDescriptorSignature)
        end += EndsAtBoundary(end + 24) ? 24 : 16;
    return true;
}

bool LocalHeaderWalk::IsWholeEntry(uint64_t position, uint64_t& end) const {
    ZipLocalHeader header;
    if (Parse(position, header, nullptr) != ZipHeaderKind::Entry || header.failed) return false;
    if (header.SizesFollowData()) {
        StreamEnd stream;
        Descriptor descriptor;
        if (!FollowData(header, stream, descriptor)) return false;
        end = descriptor.end;
        return descriptor.matches;
    }
    if (!header.Readable() || !header.HasCrc() || HeaderLimit(m_file, header).errorCode != 0) return false;
    if (header.DataSize() == 0 ? header.crc != 0 : !CheckData(header).whole) return false;
    return DataEnd(header, end);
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
