#pragma once
// What one pass over an archive file, from a given byte to its end, tells the
// walk by local headers: where plausible local headers and end-of-entries
// records start, where data descriptors stand and which data each one claims,
// and the CRC-32 of the bytes between any two places the walk may ask about.
//
// The pass keeps the running CRC-32 of the file at every place an entry may start
// or end (each header, its first data byte, the end its sizes declare, each data
// descriptor that a header follows and the file's end); the CRC-32 of a stretch between two of them is
// joined from those two values (zlib's crc32_combine) without reading the bytes
// again. So however many entries' sizes overlap, each byte of the file is read
// once by the pass. What it keeps grows with the plausible local headers only: of
// end records one after another it keeps the first, and a data descriptor only
// where an entry can end after it or where it ends a stored entry's data.
#include "olm/ZipFormat.h"

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

class LocalHeaderIndex {
public:
    enum class Kind : uint8_t {
        LocalHeader,  // a plausible local file header
        EndOfList,    // a central-directory record, Zip64 end record or locator, or end record
    };
    struct Candidate {
        uint64_t position = 0;
        Kind kind = Kind::LocalHeader;
    };
    // Whether a central-directory record points at a position (a zero byte in
    // a name there is damage, not a sign of a false header).
    using RecordOffset = std::function<bool(uint64_t)>;

    // Reads the file from `from` to its end. False, with nothing kept, when a poll
    // stopped it (`stopped` is then set).
    bool Build(const ArchiveFile& file, uint64_t from, const RecordOffset& isRecordOffset, const ArchivePoll& poll,
               bool& stopped);
    // Forgets the pass and gives its memory back.
    void Clear();
    // Whether the pass covered `position`.
    bool Covers(uint64_t position) const { return m_built && position >= m_start; }

    const std::vector<Candidate>& Candidates() const { return m_candidates; }
    // The index of the first candidate at or after `position` (Candidates().size()
    // when there is none).
    size_t FirstAtOrAfter(uint64_t position) const;
    // The candidate that starts at `position`, or nullptr. (An end record right
    // after another one is no candidate.)
    const Candidate* At(uint64_t position) const;
    // The last plausible local header of the file (0 with none).
    uint64_t LastLocalHeader() const { return m_lastLocalHeader; }

    // The CRC-32 of the bytes [from, to) of `file`: joined from the values the pass
    // kept where it kept both, read otherwise.
    bool Crc(const ArchiveFile& file, uint64_t from, uint64_t to, uint32_t& crc) const;
    // Keeps the running CRC-32 at `position` too, a place the pass did not know
    // would be asked about (the data of a header whose signature is damaged):
    // the bytes from the nearest kept place before it are read. False when the
    // pass does not cover it.
    bool Keep(const ArchiveFile& file, uint64_t position);
    // For a stored entry whose header leaves its CRC-32 to a data descriptor or
    // gives no sizes, whose data starts at `dataOffset`: the first data
    // descriptor whose two sizes agree, count the bytes since `dataOffset` and
    // give their CRC-32. False when there is none.
    bool StoredDescriptor(uint64_t dataOffset, uint64_t& position) const;

    // The search for the first candidate where the bytes from `from` match a
    // CRC-32: each candidate costs one multiplication of CRC-32 values (the
    // running CRC-32 at `from`, carried over the distance to it), so a search
    // over every header of the file reads no byte and joins nothing.
    struct CrcSearch {
        uint64_t from = 0;
        uint64_t at = 0;       // the place `carried` is carried to
        uint32_t carried = 0;  // the running CRC-32 at `from`, carried to `at`
        uint64_t distance = 0; // the last distance carried over, and its operator
        unsigned long op = 0;
    };
    // Starts a search from `from`; false when the pass kept no CRC-32 there.
    bool StartCrcSearch(uint64_t from, CrcSearch& search) const;
    // The index of the first candidate from `first` on that is an end-of-list
    // record or where the bytes since the search's start give `crc`; each
    // candidate looked at takes one from `allowance`. Candidates().size() when
    // none is, or the allowance ran out.
    size_t NextCrcMatch(CrcSearch& search, size_t first, uint32_t crc, uint64_t& allowance) const;
    // Whether the pass looked for the descriptor of stored data at `dataOffset`
    // (a header it found starts that data).
    bool KnowsStoredData(uint64_t dataOffset) const { return m_storedEnds.count(dataOffset) != 0; }

private:
    // The running CRC-32 from m_start at a kept place, or false.
    bool RunningCrc(uint64_t position, uint32_t& crc) const;

    bool m_built = false;
    uint64_t m_start = 0;
    uint64_t m_lastLocalHeader = 0;
    std::vector<Candidate> m_candidates;
    // Running CRC-32 of [m_start, position) at each kept place, in file order.
    std::vector<std::pair<uint64_t, uint32_t>> m_crcs;
    // Places kept by Keep, with their running CRC-32.
    std::map<uint64_t, uint32_t> m_kept;
    // Stored entries whose headers leave their CRC-32 to a descriptor or give no
    // sizes: data offset -> the
    // descriptor that ends it (0 while none has).
    std::unordered_map<uint64_t, uint64_t> m_storedEnds;
};
