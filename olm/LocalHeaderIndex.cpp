#include "olm/LocalHeaderIndex.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <queue>

#include "common/ReusedBuffer.h"

using namespace ZipFormat;

namespace {

// The pass reads this much at a time, and 24 bytes more, so that a signature or
// a data descriptor across the edge of a block is seen whole.
constexpr size_t kPassBlock = 256 * 1024;

}  // namespace

void LocalHeaderIndex::Clear() {
    // The memory goes too: a large archive's index is many megabytes.
    *this = LocalHeaderIndex{};
}

bool LocalHeaderIndex::Build(const ArchiveFile& file, uint64_t from, const RecordOffset& isRecordOffset,
                             const ArchivePoll& poll, bool& stopped) {
    Clear();
    m_start = from;
    // Places ahead of the pass whose running CRC-32 is wanted: where an entry's
    // data starts and where its sizes say it ends.
    std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<>> wanted;
    // A data descriptor met in this block: where it is and what it gives.
    struct Descriptor {
        uint64_t position;
        uint32_t crc;
        uint64_t lengths[2];  // the count its 4-byte and its 8-byte sizes give (UINT64_MAX: none)
    };
    std::vector<uint64_t> places;
    std::vector<Descriptor> descriptors;
    const ReusedBuffer buffer(kPassBlock + 24);
    const unsigned char* block = buffer.Bytes();
    // Whether a local header or end record starts at `position` (the end of the
    // file counts): an entry can end there.
    auto leadsOn = [&](uint64_t position, size_t n, uint64_t at) {
        if (position >= file.size) return position == file.size;
        const uint32_t signature =
            position + 4 <= at + n ? Le32(block + (position - at)) : file.SignatureAt(position);
        return signature == kLocalHeaderSignature || IsEndOfEntriesSignature(signature);
    };
    uint32_t crc = 0;  // of [from, at)
    uint64_t at = from;
    while (at < file.size) {
        if (poll && poll(at, file.size)) {
            stopped = true;
            Clear();
            return false;
        }
        const int64_t got = file.ReadAt(at, buffer.Bytes(), kPassBlock + 24);
        if (got <= 0) break;
        const size_t n = static_cast<size_t>(got);
        const size_t body = std::min(n, kPassBlock);
        places.clear();
        descriptors.clear();
        for (size_t i = 0; i < body && i + 4 <= n; ++i) {
            const void* found = std::memchr(block + i, 'P', body - i);
            if (found == nullptr) break;
            i = static_cast<size_t>(static_cast<const unsigned char*>(found) - block);
            if (i + 4 > n || block[i + 1] != 'K') continue;
            const uint32_t signature = Le32(block + i);
            const uint64_t position = at + i;
            if (signature == kDataDescriptorSignature) {
                // Kept only where an entry can end after it, or where its sizes lead
                // back to the data of a stored entry that gives its sizes after it:
                // a run of signatures alone costs nothing.
                unsigned char d[24] = {};
                const int64_t held = i + 24 <= n ? 24 : file.ReadAt(position, d, sizeof d);
                const unsigned char* fields = i + 24 <= n ? block + i : d;
                Descriptor descriptor{position, 0, {UINT64_MAX, UINT64_MAX}};
                if (held >= 16 && Le32(fields + 8) == Le32(fields + 12)) descriptor.lengths[0] = Le32(fields + 8);
                if (held >= 24 && Le64(fields + 8) == Le64(fields + 16)) descriptor.lengths[1] = Le64(fields + 8);
                descriptor.crc = held >= 8 ? Le32(fields + 4) : 0;
                const bool claims = std::any_of(std::begin(descriptor.lengths), std::end(descriptor.lengths),
                                                [&](uint64_t length) {
                                                    return length <= position && m_storedEnds.count(position - length);
                                                });
                if (claims) descriptors.push_back(descriptor);
                if (claims || leadsOn(position + 16, n, at) || leadsOn(position + 24, n, at)) places.push_back(position);
                continue;
            }
            if (signature != kLocalHeaderSignature && !IsEndOfEntriesSignature(signature)) continue;
            // Of end records one after another, the first is where entries can end.
            if (signature != kLocalHeaderSignature && !m_candidates.empty() &&
                m_candidates.back().kind == Kind::EndOfList)
                continue;
            ZipLocalHeader header;
            const ZipHeaderKind kind = ParseLocalHeader(file, position, header, nullptr,
                                                        isRecordOffset && isRecordOffset(position), false, block + i, n - i);
            if (kind == ZipHeaderKind::NotAHeader) continue;
            places.push_back(position);
            if (kind == ZipHeaderKind::EndOfList) {
                m_candidates.push_back({position, Kind::EndOfList});
                continue;
            }
            m_candidates.push_back({position, Kind::LocalHeader});
            m_lastLocalHeader = position;
            wanted.push(header.dataOffset);
            // Stored data may end at a data descriptor where its header leaves its
            // CRC-32 to one, or gives no sizes (the flag that says they follow
            // the data may be lost).
            if (header.method == kMethodStored && !header.failed &&
                (!header.HasCrc() || (header.compressedSize == 0 && header.uncompressedSize == 0)))
                m_storedEnds.emplace(header.dataOffset, 0);
            for (const uint64_t size : {header.DataSize(), header.uncompressedSize}) {
                const uint64_t end = SpanEnd(header.dataOffset, size);
                if (!header.failed && end <= file.size) wanted.push(end);
            }
        }
        while (!wanted.empty() && wanted.top() < at + body) {
            places.push_back(std::max(wanted.top(), at));
            wanted.pop();
        }
        std::sort(places.begin(), places.end());
        uint64_t done = at;  // crc covers [from, done)
        auto next = descriptors.begin();
        for (const uint64_t place : places) {
            crc = Crc32(crc, block + (done - at), place - done);
            done = place;
            if (m_crcs.empty() || m_crcs.back().first != place) m_crcs.emplace_back(place, crc);
            // A descriptor ends the stored data it claims when it gives the CRC-32
            // of the bytes since: the first that does, in file order.
            for (; next != descriptors.end() && next->position == place; ++next) {
                for (const uint64_t length : next->lengths) {
                    if (length > place) continue;
                    const auto open = m_storedEnds.find(place - length);
                    uint32_t before = 0;
                    if (open == m_storedEnds.end() || open->second != 0 || !RunningCrc(open->first, before)) continue;
                    const uint32_t since =
                        length == 0 ? 0
                                    : static_cast<uint32_t>(crc32_combine64(before, crc, static_cast<z_off64_t>(length)));
                    if (since == next->crc) open->second = place;
                }
            }
        }
        crc = Crc32(crc, block + (done - at), at + body - done);
        at += body;
        if (n < kPassBlock + 24 && body == n) break;
    }
    // The end of the file is where the last entry may end.
    if (m_crcs.empty() || m_crcs.back().first != at) m_crcs.emplace_back(at, crc);
    m_built = true;
    return true;
}

size_t LocalHeaderIndex::FirstAtOrAfter(uint64_t position) const {
    const auto it = std::lower_bound(m_candidates.begin(), m_candidates.end(), position,
                                     [](const Candidate& c, uint64_t p) { return c.position < p; });
    return static_cast<size_t>(it - m_candidates.begin());
}

const LocalHeaderIndex::Candidate* LocalHeaderIndex::At(uint64_t position) const {
    const size_t i = FirstAtOrAfter(position);
    return i < m_candidates.size() && m_candidates[i].position == position ? &m_candidates[i] : nullptr;
}

bool LocalHeaderIndex::RunningCrc(uint64_t position, uint32_t& crc) const {
    const auto it = std::lower_bound(m_crcs.begin(), m_crcs.end(), position,
                                     [](const auto& kept, uint64_t p) { return kept.first < p; });
    if (it != m_crcs.end() && it->first == position) {
        crc = it->second;
        return true;
    }
    const auto kept = m_kept.find(position);
    if (kept == m_kept.end()) return false;
    crc = kept->second;
    return true;
}

bool LocalHeaderIndex::Keep(const ArchiveFile& file, uint64_t position) {
    if (!Covers(position) || position > file.size) return false;
    uint32_t crc = 0;
    if (RunningCrc(position, crc)) return true;
    // The nearest place before it whose running CRC-32 is known (the start of
    // the pass is one: nothing read yet).
    uint64_t from = m_start;
    const auto it = std::lower_bound(m_crcs.begin(), m_crcs.end(), position,
                                     [](const auto& kept, uint64_t p) { return kept.first < p; });
    if (it != m_crcs.begin()) {
        from = std::prev(it)->first;
        crc = std::prev(it)->second;
    }
    const auto kept = m_kept.lower_bound(position);
    if (kept != m_kept.begin() && std::prev(kept)->first > from) {
        from = std::prev(kept)->first;
        crc = std::prev(kept)->second;
    }
    const ReusedBuffer scratch(kCopyBlock);
    for (uint64_t done = from; done < position;) {
        const int64_t got = file.ReadAt(done, scratch.Bytes(), std::min<uint64_t>(kCopyBlock, position - done));
        if (got <= 0) return false;
        crc = Crc32(crc, scratch.Bytes(), static_cast<uint64_t>(got));
        done += static_cast<uint64_t>(got);
    }
    m_kept.emplace(position, crc);
    return true;
}

bool LocalHeaderIndex::Crc(const ArchiveFile& file, uint64_t from, uint64_t to, uint32_t& crc) const {
    if (from > to) return false;
    if (from == to) {
        crc = 0;
        return true;
    }
    uint32_t before = 0, after = 0;
    if (Covers(from) && RunningCrc(from, before) && RunningCrc(to, after)) {
        // crc(A + B) = crc(A) shifted by the length of B, plus crc(B).
        crc = static_cast<uint32_t>(crc32_combine64(before, after, static_cast<z_off64_t>(to - from)) & 0xFFFFFFFFu);
        return true;
    }
    if (to > file.size) return false;
    const ReusedBuffer scratch(kCopyBlock);
    crc = 0;
    for (uint64_t done = from; done < to;) {
        const int64_t got = file.ReadAt(done, scratch.Bytes(), std::min<uint64_t>(kCopyBlock, to - done));
        if (got <= 0) return false;
        crc = Crc32(crc, scratch.Bytes(), static_cast<uint64_t>(got));
        done += static_cast<uint64_t>(got);
    }
    return true;
}

bool LocalHeaderIndex::StoredDescriptor(uint64_t dataOffset, uint64_t& position) const {
    const auto found = m_storedEnds.find(dataOffset);
    if (found == m_storedEnds.end() || found->second == 0) return false;
    position = found->second;
    return true;
}

bool LocalHeaderIndex::StartCrcSearch(uint64_t from, CrcSearch& search) const {
    search = CrcSearch{};
    search.from = search.at = from;
    return Covers(from) && RunningCrc(from, search.carried);
}

size_t LocalHeaderIndex::NextCrcMatch(CrcSearch& search, size_t first, uint32_t crc, uint64_t& allowance) const {
    // The running CRC-32 at a place p is that at `from` carried over p - from,
    // combined with the CRC-32 of the bytes between: those match `crc` where the
    // running value is the carried one combined with `crc`.
    auto kept = std::lower_bound(m_crcs.begin(), m_crcs.end(), first < m_candidates.size() ? m_candidates[first].position : 0,
                                 [](const auto& place, uint64_t p) { return place.first < p; });
    for (size_t i = first; i < m_candidates.size() && allowance > 0; ++i) {
        --allowance;
        const uint64_t p = m_candidates[i].position;
        if (m_candidates[i].kind == Kind::EndOfList) return i;
        while (kept != m_crcs.end() && kept->first < p) ++kept;
        if (kept == m_crcs.end() || kept->first != p || p < search.at) continue;
        const uint64_t distance = p - search.at;
        if (distance != search.distance || search.op == 0) {
            search.distance = distance;
            search.op = crc32_combine_gen64(static_cast<z_off64_t>(distance));
        }
        search.carried = static_cast<uint32_t>(crc32_combine_op(search.carried, 0, search.op));
        search.at = p;
        if ((kept->second ^ search.carried) == crc) return i;
    }
    return m_candidates.size();
}
