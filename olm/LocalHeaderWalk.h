#pragma once
// The listing of an archive by its local headers, from the file's first byte:
// how an archive is read when it has no central directory that explains it (cut
// short, damaged, or lying).
//
// Nothing vouches for the sizes a local header declares, so the walk checks each
// entry's data against its CRC-32 at those sizes before it skips the data whole.
// Where they match, the entry keeps its bytes and nothing inside it is read as an
// entry (an attached ZIP file stored whole invents nothing). Where they do not
// (or cannot be checked, or point past the end of the file, or do not fit in a
// number at all), the entry ends at the first place after its first data byte
// that the file vouches for: where its data matches its CRC-32 at a header, the
// central directory or the end of the file (its sizes were damaged); else, its
// data being damaged too, at its declared end where that is a header, or at the
// first header that starts an entry of the archive's own, whose data matches its
// CRC-32 or whose sizes lead to the next header. A span that matches the CRC-32
// wins over a header found inside it: where the entries from that header lead
// (past the directory of an archive they make up), the data is checked once
// more. Entries that run on to a central directory before the end the damaged
// entry declares are an archive held as data, and are passed over with it. Any
// other local header passed over on the way is named by its own name. A header
// inside an entry's data is never an entry.
//
// An entry is empty only when everything about it says so, in both of its copies
// (its local header and its central-directory record): no data, no content and
// a CRC-32 of 0 (the CRC-32 of no bytes), for deflated data a stream that
// inflates to nothing, and the next entry (or the central directory, or the end
// of the file) right after its header. An entry whose sizes say empty while its
// CRC-32, its record or its stream says otherwise has sizes nothing vouches for,
// and ends by the rules above (a deflate stream is followed to its end, however
// little its sizes claim; the record's CRC-32 is looked for where the header
// gives none). Where no end of its data matches its CRC-32, it is named by its
// own name and listed as an entry whose content is lost (never as a folder). A
// header that says empty while data that no header starts follows it may have
// lost the flag that says its sizes follow its data: a data descriptor that
// matches the data vouches for them; without one, the data is what nothing
// vouches for (but a folder entry, whose name ends with "/", holds nothing
// whatever follows it).
//
// Where a local header is due (where the entry before ends), bytes that read as
// a local header in every field but the signature (a name that is an archive
// path, an extra field of whole fields, sizes the file can hold) are taken for
// that entry when its data matches its CRC-32 (at the end its sizes give, that
// is its end, whatever follows it), and named by that name when not. Bytes
// inside an entry's data are never looked at this way.
//
// One pass over the file (LocalHeaderIndex) finds every plausible header and
// keeps the running CRC-32 at every place an entry may start or end, so that
// checking many overlapping spans reads no byte twice; what the walk learns of
// each header is kept to the end of the listing. Inflating is bounded in all to
// a few times the size of the file.
//
// Deflated data whose sizes follow it in a data descriptor is read to the end of
// its deflate stream and checked against the descriptor; stored data of that kind
// ends at the descriptor that gives the CRC-32 and the count of the bytes before
// it. So is data whose header gives sizes but leaves its CRC-32 to a descriptor.
// Where no descriptor follows the end of the stream (it is lost, or damage ended
// the stream early), the content is checked against the CRC-32 of its record;
// without one, nothing vouches for it, and reading it never answers it intact.
//
// A file cut inside an entry (a copy or download that stopped) leaves an entry
// whose stored sizes run past the end of the file, and no directory: where no
// span of its data matches its CRC-32, everything from its data on is its
// data, cut short, and the archive is told to have ended early; an archive it
// holds, cut, gives no entry, directory or end record. Its data ends before
// only where the entries in there run whole on to the end of the file (its
// sizes are then what is damaged), or to the end records of an archive that
// starts at its data and that further entries follow.
//
// Sizes are one field of a header among many: a span whose declared end lands
// on the next entry is the entry's data, whatever reads as entries inside it,
// where another field of its header is what is damaged: its CRC-32 is 0 (that
// of no bytes, which tells nothing of data that declares content, unless an
// entry that leads on follows the header at once: then the entry is empty),
// differs in one bit from that of the span, or is that of the span read as
// stored (its method is damaged). A header that does not read whole, whose
// name length is one byte off or whose extra length is not that of its whole
// fields, is read where its sizes, so placed, lead to the next entry and its
// data shows the same.
//
// Attachments are often ZIP files themselves. Once an entry's data span is
// established (by its central-directory record, its sizes or a CRC-32 match),
// no byte inside it is taken for an entry, an inner directory or an end
// record: a record whose sizes, method and CRC-32 the data matches reads its
// entry whatever the local header says (LocalHeaderSpans.cpp); stored data is
// read to where it matches its CRC-32 before the pass over the file is made;
// and a directory and end record that further entries follow close an archive
// held as data, which starts where its end record says, or, where that is
// damaged, where the entry its first record names starts, less the offset the
// record gives (the entries that lead there from a header that says empty, or
// from damage, are that data, and are named where no entry can be told to hold
// them; entries before that start are the archive's own).
//
// Where the walk meets bytes that are no local header (a damaged header, a size
// that does not lead to the next one) it looks for the next plausible header and
// goes on from there; every region it passes over is named among the problems,
// and so is every entry that no central-directory record describes. The walk
// only ever moves forward.
#include "olm/LocalEntryReader.h"
#include "olm/LocalHeaderIndex.h"
#include "olm/ZipCentralDirectory.h"
#include "olm/ZipFormat.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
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
    // A deflate stream followed to its end, or stored data to its descriptor,
    // from an entry's first data byte.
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
    // What the walk learnt of a header of the index, whichever entry's data it
    // lies in; kept to the end of the listing.
    struct Facts {
        int8_t vouched = -1;    // -1: not known yet
        int8_t plausible = -1;
        uint64_t end = 0;       // vouched: where its data (and descriptor) end
        uint64_t firstEndOfList = kUnknown;
        uint64_t chainEnd = kUnknown;
    };
    static constexpr uint64_t kUnknown = UINT64_MAX;
    static constexpr uint64_t kNone = UINT64_MAX - 1;
    // Where an entry whose declared sizes do not hold ends.
    struct Stop {
        uint64_t at = 0;
        bool whole = false;         // its data matches its CRC-32 up to there
        SizeFix fix;                // the sizes that end it there, when whole
        // Deflated: its stream ends there (fix then holds the stream's sizes,
        // whole or not).
        bool streamEnd = false;
        std::vector<uint64_t> passedOver;  // headers met on the way that are not the archive's own entries
    };

    static void ApplySizeFix(ZipLocalHeader& header, const SizeFix& fix);
    // How much content a deflated entry's stream is followed for: what its
    // headers declare, or to the end of the stream when they declare none.
    static uint64_t ContentBound(const ZipLocalHeader& header);
    bool Poll(uint64_t done) const;
    ZipHeaderKind Parse(uint64_t position, ZipLocalHeader& header, std::string* name, bool recordPoints = false) const;
    // Builds the index from `position` on, unless it covers it already; false
    // when a poll stopped it.
    bool EnsureIndex(uint64_t position);
    // The offset of the next plausible local header or central-directory record at
    // or after `from` and before `limit`; `limit` (capped at the file size) when
    // there is none.
    uint64_t FindNextHeader(uint64_t from, uint64_t limit = UINT64_MAX) const;
    // Whether an entry's data ending at `end` leads to a local header, a data
    // descriptor, the central directory or the end of the file.
    bool EndsAtBoundary(uint64_t end) const;
    // Whether an entry can end at `end` by what the index knows: a header, the
    // central directory or the end of the file.
    bool IsBoundary(uint64_t end) const;
    // Where the next entry starts after data that ends at `end`: past the data
    // descriptor that follows it, for an entry that has one.
    uint64_t AfterData(const ZipLocalHeader& header, uint64_t end) const;
    // Decides where the entry at position ends (its sizes, the limit of its data,
    // the problems it shows) and answers where the next entry starts.
    // `listed` is cleared when the entry cannot be listed at all; `empty` tells
    // whether the entry is empty by every field of its local header and its data.
    // `known`: where it ends, when that was found already.
    uint64_t Settle(uint64_t position, ZipLocalHeader& header, const std::string& name,
                    const ZipCentralRecord* record, bool& listed, bool& empty, const Stop* known = nullptr);
    // Whether an entry of the archive can start at `at`, right after an entry
    // that holds nothing: a local header (also one whose signature alone is
    // damaged), the central directory, or the end of the file.
    bool FollowedByEntry(uint64_t at);
    // The entry's data matches its CRC-32 at its declared sizes.
    bool WholeAsDeclared(const ZipLocalHeader& header);
    // Deflated: the stream ends at the declared compressed size, having made the
    // declared content.
    bool DeflatedAsDeclared(const ZipLocalHeader& header);
    // Whether an entry whose CRC-32 is 0 (that of no bytes) is followed right
    // after its header by an entry that leads on: then it is empty, whatever
    // its sizes say.
    bool EmptyBeforeEntry(const ZipLocalHeader& header);
    // Whether the span that the declared sizes of an entry give, which lead to
    // the next entry while its data does not match its CRC-32, is its data all
    // the same: its CRC-32 is 0 (that of no bytes: it tells nothing of data
    // that declares content), or differs in one bit from that of the span, or
    // its bytes read as stored match it (its method is damaged).
    bool SizesHold(const ZipLocalHeader& header, uint64_t declaredEnd);
    // Whether `crc`, that of an entry's data read as stored, shows that a field
    // of its header is what is damaged: it is the header's own where the
    // method is not stored, or one bit away from it.
    static bool CrcSaysDamagedField(const ZipLocalHeader& header, uint32_t crc);
    // Where the entry at position, whose declared sizes do not hold, ends.
    Stop FindStop(const ZipLocalHeader& header, uint64_t declaredEnd);
    // Settles an entry by where FindStop found it ends.
    uint64_t SettleStop(uint64_t position, ZipLocalHeader& header, const std::string& name, uint64_t declaredEnd,
                        const Stop& stop);
    // Inflates from dataOffset to the end of the stream (or of the file), within
    // what is left of the walk's inflating allowance; a stream that makes more
    // than `bound` bytes does not end.
    StreamEnd FollowStream(uint64_t dataOffset, uint64_t bound = UINT64_MAX);
    Descriptor ReadDescriptor(uint64_t at, const StreamEnd& stream) const;
    // Stored data whose sizes follow it: it ends where a data descriptor gives the
    // CRC-32 and the count of the bytes before it.
    StreamEnd FindStoredDescriptor(uint64_t dataOffset);
    // The first data descriptor after dataOffset that gives the CRC-32 and the
    // count of the bytes since, read from the file (for data whose header the
    // pass over the file did not know: its signature is damaged); the bytes read
    // come out of the walk's inflating allowance.
    bool ScanForStoredDescriptor(uint64_t dataOffset, uint64_t& position);
    // Stored data with a CRC-32 whose sizes do not hold, read from its first byte
    // without the pass over the file: the first place where its bytes match the
    // CRC-32 and a local header, an end-of-list record, a data descriptor or the
    // end of the file follows. Reads at most what the listing's reading
    // allowance leaves (the first such entry reads the file once).
    std::optional<Stop> ScanForCrcEnd(const ZipLocalHeader& header);
    // The data of an entry whose sizes follow it, to the end of its deflate stream
    // or to its descriptor, and the descriptor after it; false when it has no end.
    bool FollowData(const ZipLocalHeader& header, StreamEnd& stream, Descriptor& descriptor);
    // An entry whose sizes follow its data: read to its end and checked against its
    // descriptor (and against its header's CRC-32 where it gives one and no
    // descriptor follows). `flagCleared`: its header says it is empty, yet data
    // follows it, as it does where the flag that says its sizes follow is lost.
    uint64_t SettleFollowingSizes(uint64_t position, ZipLocalHeader& header, const std::string& name, bool& listed,
                                  bool& empty, bool flagCleared = false);
    // Whether the bytes at `position` read as a local header in every field but
    // the signature: a known version and method, a name that is an archive path,
    // an extra field of whole fields, sizes the file holds, and no place inside
    // it where a record says another entry starts (`header` and `name` filled).
    // With `anySpan`: all that, wherever its sizes lead.
    bool ReadsAsHeader(uint64_t position, ZipLocalHeader& header, std::string& name, bool anySpan = false) const;
    // Where a header is due at `position` and its signature is not one: whether
    // the bytes read as a local header in every other field and its data matches
    // its CRC-32 (then `header`, `name` and `stop`, where its data ends, are
    // filled, and the position is a header from now on). Otherwise the entry is
    // named when it reads as one, `next` is where the walk goes on when its data
    // is passed over whole (0: not), and false.
    bool TakeDamagedSignature(uint64_t position, ZipLocalHeader& header, std::string& name, std::optional<Stop>& stop,
                              uint64_t& next);
    // Names the headers met inside the damaged entry `where` before `before`.
    void NamePassedOver(const Stop& stop, uint64_t before, const std::string& where);

    // What the walk learns of the header of index candidate i.
    Facts& FactsOf(size_t i);
    // Whether its data matches its CRC-32 at an end the index knows (its declared
    // one, or the next header); `end` is where the next entry then starts.
    bool Vouched(size_t i, uint64_t& end);
    // Whether its declared sizes lead to a header or the end of the file.
    bool Plausible(size_t i);
    // Where the entry that starts there leads: its end when vouched or plausible,
    // else on past it to the next header.
    uint64_t Successor(size_t i);
    // The first central-directory or end record that the entries from candidate i
    // on, each leading to the next, run into (kNone: none).
    uint64_t FirstEndOfList(size_t i);
    // Where the entries from candidate i on, each leading to the next (past
    // damage to the next header), end: at the first central-directory or end
    // record (its position), or right at the end of the file; kNone where the
    // last of them leads nowhere (it runs past the end of the file).
    uint64_t ChainEnd(size_t i);
    // Whether the end-of-list record at `position` is the archive's own.
    bool IsOwnEndOfList(uint64_t position) const;
    // How a stop is said in a problem: "the whole entry at byte 4096".
    std::string DescribePlace(uint64_t position);

    // Fills the second copy of the name of the entry at `position` and names the
    // further records that point at it.
    void MatchCentralRecords(uint64_t position, ZipEntryInfo& info);
    // At the end of the listing: names the records whose local entry the walk did
    // not list.
    void NameUnlistedCentralRecords();
    bool HasRecords() const { return !m_centralListed.empty(); }

    // Spans established before a header is read (LocalHeaderSpans.cpp).
    // Whether the data at dataOffset is what the record gives: stored, its bytes
    // match the record's CRC-32 at its size; deflated, its stream ends at the
    // record's compressed size with the record's content and CRC-32.
    bool DataMatchesRecord(uint64_t dataOffset, const ZipCentralRecord& record);
    // Where a record points at `position` and its local header disagrees with it
    // in a field the walk reads by, while the data (found where the header's or
    // the record's name and extra field put it, or right before the next entry
    // a record names) matches the record: the entry, listed by the record into
    // `info`, the damage named, and the walk goes on after its data.
    bool EstablishByRecord(uint64_t position, ZipEntryInfo& info);
    // Where no record points at `position` and the local header there does not
    // read whole (its method, its name length or its extra length is damaged):
    // when its declared size, from where its data starts read as it is or with
    // its name length one byte off or its extra length that of its whole
    // fields, leads to the next entry (or the directory, or the end of the
    // file), that span is the entry's data, read by those sizes, and the damage
    // is named; the walk goes on after it.
    bool EstablishByDeclaredEnd(uint64_t position, ZipEntryInfo& info);
    // Whether the local header `parsed` is a copy of its entry in its own right:
    // a method the reader reads, and data that matches its own CRC-32 (its
    // header's, or the data descriptor's after it). Then `copy` is the entry as
    // that copy gives it and `next` where the next entry starts.
    bool LocalCopyChecksOut(uint64_t position, const ZipLocalHeader& parsed, ZipLocalHeader& copy, uint64_t& next);
    // Where the end-of-list record at `position` is not the archive's own (the
    // archive's directory stands elsewhere, or further local headers follow it):
    // the first local header after it (or the archive's directory). 0 when it
    // is the archive's own.
    uint64_t AfterForeignEndOfList(uint64_t position);
    // Where the records of the end-of-list that starts at `position` end (past
    // its end record and comment); 0 where they do not read as such.
    uint64_t EndOfListEnd(uint64_t position);
    uint64_t ReadEndOfListEnd(uint64_t position) const;
    // Where the entries from the local header at `at` run on to an end-of-list
    // record that is not the archive's own: an archive stored as data, whose
    // span ends where the archive's entries go on (answered). 0 otherwise.
    // With `startsHere`, only where that archive's end record says it starts at `at`.
    uint64_t HeldArchiveEnd(uint64_t at, bool startsHere = false);
    // Keeps the bytes from the entry's data up to `held` (where an archive
    // stored as its data ends) as its damaged content, names it, and answers `held`.
    uint64_t KeepHeldArchive(uint64_t position, ZipLocalHeader& header, const std::string& name, uint64_t held);
    // Where the archive whose directory starts at `endOfList` (and whose end
    // records end before `after`) starts, by what its end record says, or where
    // that is damaged (it leads back out of the file) or missing, by its first
    // record; UINT64_MAX when neither tells.
    uint64_t HeldArchiveStart(uint64_t endOfList, uint64_t after);
    uint64_t ReadHeldArchiveStart(uint64_t endOfList, uint64_t after) const;
    // Where the archive whose first central-directory record stands at
    // `endOfList` starts: the local offset that record gives, back from the
    // header of the entry it names. UINT64_MAX where that header is not found,
    // or the pass over the file did not keep the record.
    uint64_t StartByFirstRecord(uint64_t endOfList) const;
    // The name of the local header at `position` where its signature, name
    // length and name read as one, whatever its other fields say; empty otherwise.
    std::string NameOfDamagedHeader(uint64_t position) const;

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
    // Entries listed by their central-directory record, by header offset: the
    // header they are read by.
    std::map<uint64_t, ZipLocalHeader> m_established;
    // What the listing read of end-of-list records: where their records end, and
    // where the archive they close starts (by its end record).
    std::map<uint64_t, uint64_t> m_endOfListEnds;
    std::map<uint64_t, uint64_t> m_heldStarts;
    // Candidates the search for a span that matches a CRC-32 may still look at
    // in this listing: a few per header of the pass, so that entries whose data
    // matches nowhere cost no more than the pass, however many there are.
    uint64_t m_crcSearchAllowance = 0;
    // Bytes ScanForCrcEnd may still read in this listing.
    uint64_t m_crcScanAllowance = 0;
    // Local headers whose signature is damaged and that were taken for entries.
    std::set<uint64_t> m_damagedSignatures;
    // Entries whose data stops before their header's size says, by header offset.
    std::map<uint64_t, LocalEntryLimit> m_limits;
    // The pass over the file from where the listing first needed it, and what
    // the walk learnt of each of its headers (by the index's candidate order).
    LocalHeaderIndex m_index;
    std::vector<Facts> m_facts;
    // Compressed bytes the listing may still inflate to check entries.
    uint64_t m_inflateAllowance = 0;
};
