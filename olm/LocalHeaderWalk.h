#pragma once
// The listing of an archive by its local headers, from the file's first byte:
// how an archive is read when it has no central directory that explains it (cut
// short, damaged, or lying).
//
// Nothing vouches for the sizes a local header declares, so the walk checks each
// entry's data against its CRC-32 at those sizes before it skips the data whole.
// Where they match, the entry keeps its bytes and nothing inside it is read as an
// entry (an attached ZIP file stored whole invents nothing). Where they do not,
// the declared sizes may swallow the entries that follow: the walk looks inside
// the data for local headers that start the archive's own entries (a run of
// entries, each leading to the next past damage, that reaches the end of the
// swallowing entry exactly, or runs past it and holds one whose data matches its
// CRC-32; or a whole one that the central directory names) and reads those as
// entries; the entry that claimed their bytes is the damaged one. A run that
// meets a central directory before that end is an archive held as data.
//
// Deflated data whose sizes follow it in a data descriptor is read to the end of
// its deflate stream and checked against the descriptor; stored data of that kind
// ends at the descriptor that gives the CRC-32 and the count of the bytes before
// it.
//
// Where the walk meets bytes that are no local header (a damaged header, a size
// that does not lead to the next one) it looks for the next plausible header and
// goes on from there; every region it passes over is named among the problems,
// and so is every entry that no central-directory record describes.
#include "olm/LocalEntryReader.h"
#include "olm/ZipCentralDirectory.h"
#include "olm/ZipFormat.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

class LocalHeaderWalk {
public:
    // The walk reads `file`, takes the records of `directory` (when it has any) as
    // the second copy of names and sizes, names what it finds wrong in `problems`,
    // and polls `poll` (when set) as it reads long stretches; a poll that answers
    // true sets `stopped` and ends the listing.
    LocalHeaderWalk(const ArchiveFile& file, const ZipCentralDirectory& directory, ZipListingProblems& problems,
                    const ArchivePoll& poll, bool& stopped)
        : m_file(file), m_directory(directory), m_problems(problems), m_poll(poll), m_stopped(stopped) {}

    // Whether the directory's records explain the whole archive (each entry's
    // header agrees with its record, and the entries follow one another without
    // gap or overlap): then an entry whose header repeats its record's sizes and
    // CRC-32 is taken at those sizes unread, as a reading by the central directory
    // would.
    void SetDirectoryExplains(bool explains) { m_directoryExplains = explains; }
    // Restarts the listing at the first byte; the directory's records are loaded.
    void Rewind();
    // Lists the next entry; false at the end of the listing, when the records whose
    // entry was not found have been named.
    bool Next(ZipEntryInfo& info);
    // How far the listing has come, in bytes of the file.
    uint64_t Position() const { return m_next; }
    // Once the listing has ended: whether the file ended before a central
    // directory or an end record was met, and none was found.
    bool EndedEarly() const { return m_endedEarly; }
    // Once the listing has ended: the names of the records whose local entry the
    // walk did not find.
    const std::vector<std::string>& UnlistedNames() const { return m_unlistedNames; }

    // The local header at position with the sizes the listing found for it.
    ZipHeaderKind HeaderAt(uint64_t position, ZipLocalHeader& header, std::string* name) const;
    // The readable data size of the entry at position and the error answered after it.
    LocalEntryLimit LimitAt(uint64_t position, const ZipLocalHeader& header) const;

private:
    // Sizes the listing found for the local header at a position, where the
    // header's own do not lead to the next entry or do not hold.
    struct SizeFix {
        uint64_t compressedSize = 0;
        uint64_t uncompressedSize = 0;
        uint32_t crc = 0;
        bool sizes = true;                // false: only recordUncompressed applies
        uint64_t recordUncompressed = 0;  // see ZipLocalHeader
    };
    // What reading an entry's data at its declared sizes showed.
    struct DataCheck {
        bool whole = false;         // the data ends where declared and matches its CRC-32
        bool streamEnded = false;   // deflated: the stream ended, after streamLength bytes
        uint64_t streamLength = 0;
        uint64_t produced = 0;      // deflated: bytes the stream made
        uint32_t crc = 0;           // of the content read
    };
    // A deflate stream followed to its end, from an entry's first data byte.
    struct StreamEnd {
        bool ended = false;
        int error = 0;  // ZIP_ER_* when it did not end
        uint64_t length = 0;
        uint64_t produced = 0;
        uint32_t crc = 0;
    };
    // The data descriptor after a deflate stream.
    struct Descriptor {
        bool signature = false;  // it starts with its signature
        bool matches = false;    // its CRC-32 and sizes are the stream's
        uint32_t crc = 0;        // the CRC-32 it gives (when signed or matching)
        uint64_t end = 0;        // where the next entry starts
    };

    static void ApplySizeFix(ZipLocalHeader& header, const SizeFix& fix);
    bool Poll(uint64_t done) const;
    ZipHeaderKind Parse(uint64_t position, ZipLocalHeader& header, std::string* name, bool recordPoints = false) const;
    // The offset of the next plausible local header or central-directory record at
    // or after `from`; the file size when there is none.
    uint64_t FindNextHeader(uint64_t from) const;
    // Whether an entry's data ending at `end` leads to a local header, a data
    // descriptor, the central directory or the end of the file.
    bool EndsAtBoundary(uint64_t end) const;
    // Decides where the entry at position ends (its sizes, the limit of its data,
    // the problems it shows) and answers where the next entry starts.
    // `listed` is cleared when the entry cannot be listed at all.
    uint64_t Settle(uint64_t position, ZipLocalHeader& header, const std::string& name,
                    const ZipCentralRecord* record, bool& listed);
    // The entry ends at the first header met inside what its size claims, where
    // that size does not lead to a boundary.
    LocalEntryLimit BoundaryLimit(const ZipLocalHeader& header) const;
    DataCheck CheckData(const ZipLocalHeader& header) const;
    StreamEnd FollowStream(uint64_t dataOffset) const;
    Descriptor ReadDescriptor(uint64_t at, const StreamEnd& stream) const;
    // The CRC-32 of the first `count` data bytes of an entry.
    bool CrcOfPrefix(uint64_t dataOffset, uint64_t count, uint32_t& crc) const;
    // The first local header in [from, spanEnd) that starts whole entries, or spanEnd.
    uint64_t FindWholeEntriesInside(uint64_t from, uint64_t spanEnd) const;
    // Whether the entries from `start` on are the archive's own, run on by the
    // sizes of the entry whose data ends at `spanEnd`; the entries found to lead
    // nowhere are added to `dead`.
    bool StartsWholeEntries(uint64_t start, uint64_t spanEnd, std::unordered_set<uint64_t>& dead) const;
    // Where the next entry starts after the data of the entry with this header, by
    // its sizes or the end of its deflate stream; false when the stream does not end.
    bool DataEnd(const ZipLocalHeader& header, uint64_t& end) const;
    // Whether a whole entry starts at position; `end` is where the next one starts.
    bool IsWholeEntry(uint64_t position, uint64_t& end) const;
    // Stored data whose sizes follow it: it ends where a data descriptor gives the
    // CRC-32 and the count of the bytes before it.
    StreamEnd FindStoredDescriptor(uint64_t dataOffset) const;
    // The data of an entry whose sizes follow it, to the end of its deflate stream
    // or to its descriptor, and the descriptor after it; false when it has no end.
    bool FollowData(const ZipLocalHeader& header, StreamEnd& stream, Descriptor& descriptor) const;
    // An entry whose sizes follow its data: read to its end and checked against its
    // descriptor.
    uint64_t SettleFollowingSizes(uint64_t position, ZipLocalHeader& header, const std::string& name, bool& listed);
    // Fills the second copy of the name of the entry at `position` and names the
    // further records that point at it.
    void MatchCentralRecords(uint64_t position, ZipEntryInfo& info);
    // At the end of the listing: names the records whose local entry the walk did
    // not list.
    void NameUnlistedCentralRecords();
    bool HasRecords() const { return !m_centralListed.empty(); }

    const ArchiveFile& m_file;
    const ZipCentralDirectory& m_directory;
    ZipListingProblems& m_problems;
    const ArchivePoll& m_poll;
    bool& m_stopped;

    bool m_directoryExplains = false;
    uint64_t m_next = 0;  // where the next header is looked for
    bool m_endOfList = false;
    bool m_endedEarly = false;
    // m_centralListed marks the records whose local entry was listed.
    std::vector<bool> m_centralListed;
    bool m_centralNamed = false;  // NameUnlistedCentralRecords ran for this listing
    std::vector<std::string> m_unlistedNames;
    // Entries that no record points at, found by the walk.
    std::vector<std::pair<std::string, uint64_t>> m_foundOutside;
    std::map<uint64_t, SizeFix> m_sizeFixes;
    // Entries whose data stops before their header's size says, by header offset.
    std::map<uint64_t, LocalEntryLimit> m_limits;
};
