// The walk by local headers (LocalHeaderWalk.h): deflate streams followed to
// their end, and the data descriptors after an entry's data.
#include "olm/LocalHeaderWalk.h"

#include <zip.h>

#include <algorithm>

#include "common/ReusedBuffer.h"

using namespace ZipFormat;

namespace {

// A folder entry's name ends with "/".
bool IsFolderName(const std::string& name) { return !name.empty() && name.back() == '/'; }

}  // namespace

LocalHeaderWalk::StreamEnd LocalHeaderWalk::FollowStream(uint64_t dataOffset, uint64_t bound) {
    StreamEnd end;
    LocalInflater inflater;
    const ReusedBuffer scratch(kCopyBlock);
    const uint64_t room = m_file.size - std::min(m_file.size, dataOffset);
    const uint64_t available = std::min(room, m_inflateAllowance);
    // Past the allowance, a stream reads as damaged, not as cut by the end of the file.
    const int limitError = available < room ? ZIP_ER_ZLIB : ZIP_ER_EOF;
    while (!inflater.Ended() && inflater.Error() == 0 && inflater.Produced() <= bound) {
        if (Poll(dataOffset + inflater.StreamLength())) break;
        const uint64_t want = std::min<uint64_t>(kCopyBlock, SpanEnd(bound - inflater.Produced(), 1));
        const uint64_t n = inflater.Produce(m_file, dataOffset, available, limitError, scratch.Bytes(), want);
        end.crc = Crc32(end.crc, scratch.Bytes(), n);
    }
    m_inflateAllowance -= std::min(m_inflateAllowance, inflater.Consumed());
    // A stream that makes more than its entry declares does not end as its entry.
    end.ended = inflater.Ended() && inflater.Produced() <= bound;
    end.error = inflater.Error() != 0 ? inflater.Error() : end.ended ? 0 : kErrorPastDeclaredSize;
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

LocalHeaderWalk::StreamEnd LocalHeaderWalk::FindStoredDescriptor(uint64_t dataOffset) {
    // The data descriptor is found by its signature, followed by the CRC-32 of the
    // bytes before it and their count; the pass over the file found it.
    StreamEnd end;
    end.error = ZIP_ER_EOF;
    uint64_t at = 0;
    unsigned char d[8] = {};
    // (Data the pass knows no header of, behind a damaged signature, is read for its descriptor.)
    if (!m_index.StoredDescriptor(dataOffset, at) &&
        (m_index.KnowsStoredData(dataOffset) || !ScanForStoredDescriptor(dataOffset, at)))
        return end;
    if (m_file.ReadAt(at, d, sizeof d) != sizeof d) return end;
    end.ended = true;
    end.error = 0;
    end.length = end.produced = at - dataOffset;
    end.crc = Le32(d + 4);
    return end;
}

bool LocalHeaderWalk::FollowData(const ZipLocalHeader& header, StreamEnd& stream, Descriptor& descriptor) {
    stream = header.method == kMethodDeflated ? FollowStream(header.dataOffset) : FindStoredDescriptor(header.dataOffset);
    if (!stream.ended) return false;
    descriptor = ReadDescriptor(header.dataOffset + stream.length, stream);
    return true;
}

uint64_t LocalHeaderWalk::SettleFollowingSizes(uint64_t position, ZipLocalHeader& header, const std::string& name,
                                               bool& listed, bool& empty, bool flagCleared) {
    const std::string where = "the entry " + name + " at byte " + std::to_string(position);
    StreamEnd stream;
    Descriptor descriptor;
    if (header.method != kMethodDeflated && !EnsureIndex(position)) return header.dataOffset;
    const bool ended = FollowData(header, stream, descriptor);
    if (m_stopped) return header.dataOffset;
    if (flagCleared && !(ended && descriptor.matches) && IsFolderName(name)) {
        // A folder holds nothing, whatever follows it: the bytes after it are
        // damage, and the walk names them.
        empty = true;
        return header.dataOffset;
    }
    if (flagCleared) {
        m_problems.Add(where +
                       " declares no content, but data that no local header starts follows its header; it "
                       "was read as an entry whose sizes follow its data");
    }
    if (ended) {
        SizeFix fix{stream.length, stream.produced, stream.crc, true, 0};
        // A CRC-32 its header gives (the flag lets it give one) is checked where
        // no descriptor does it, else the one its central-directory record gives.
        // Content that no CRC-32 checks is never taken for whole: its own CRC-32
        // is no check at all.
        const bool headerCrc = header.HasCrc() && header.crc != 0;
        bool unchecked = false;
        if (!descriptor.matches) {
            if (descriptor.signature) {
                // Read against the CRC-32 the descriptor gives: a mismatch is damage.
                fix.crc = descriptor.crc;
                m_problems.Add(where + " does not match the data descriptor after its data");
            } else if (headerCrc) {
                fix.crc = header.crc;
                if (header.crc != stream.crc) {
                    m_problems.Add("no data descriptor follows the compressed data of " + where +
                                   ", and its content does not match the CRC-32 its local header gives");
                }
            } else if (const ZipCentralRecord* record = HasRecords() ? m_directory.RecordAt(position, name) : nullptr) {
                fix.crc = record->crc;
                m_problems.Add("no data descriptor follows the compressed data of " + where +
                               (record->crc == stream.crc
                                    ? "; its content matches the CRC-32 its central-directory record gives"
                                    : ", and its content does not match the CRC-32 its central-directory record "
                                      "gives"));
            } else {
                unchecked = true;
                m_problems.Add("no data descriptor follows the compressed data of " + where +
                               "; its content could not be checked against a CRC-32");
            }
        }
        // Empty when its data makes nothing and neither its header's sizes, a
        // CRC-32 nor a descriptor says otherwise.
        const bool headerSizes =
            header.uncompressedSize != 0 || (header.method == kMethodStored && header.compressedSize != 0);
        empty = stream.produced == 0 && fix.crc == 0 && !headerCrc && !headerSizes &&
                (descriptor.matches || !descriptor.signature);
        if (stream.produced == 0 && headerSizes) {
            m_problems.Add(where + " declares " + std::to_string(header.DataSize()) +
                           " bytes of data, but its data makes no content; its content is lost");
        } else if (stream.produced == 0 && (fix.crc != 0 || headerCrc)) {
            m_problems.Add(where +
                           " declares no content, but its CRC-32 is not that of no content, and no data of "
                           "it that matches its CRC-32 was found; its content is lost");
        }
        m_sizeFixes[position] = fix;
        ApplySizeFix(header, fix);
        // (Content that is no content at all is empty, or lost, as said above.)
        if (unchecked && stream.produced != 0) m_limits[position] = LocalEntryLimit{fix.compressedSize, 0, true};
        return descriptor.end;
    }
    if (header.method != kMethodDeflated) {
        // Stored data tells nothing of where it ends but its descriptor.
        m_problems.Add(where + (header.DataSize() == 0 ? " gives its sizes" : " gives its CRC-32") +
                       " after its data, and no data descriptor that matches the data follows it; it cannot be read "
                       "without the central directory");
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

