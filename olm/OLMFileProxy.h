#pragma once
// Access to the ZIP container of an .olm archive.
//
// OLMFileProxy lists the archive's entries and hands out an entry's bytes, either
// whole (ReadEntry) or piecewise through IBytesStream. It reads the archive in one
// of two modes, chosen once by Open:
//
//  - central-directory mode: the archive is opened with libzip; entries are listed
//    from the central directory and read (inflated if need be) by libzip. An entry's
//    position is its libzip index. This mode is kept only when the records explain
//    the archive's bytes: each points at a local header, and their entries (local
//    header, name, extra field, data, data descriptor) follow one another from the
//    file's first byte to the central directory, without gap or overlap.
//  - local-header mode: when libzip refuses the file (truncated archive, missing or
//    damaged central directory), or its records do not explain the archive (an end
//    record or locator that points at a directory inside an entry's data, one that
//    covers part of the records, a record that points elsewhere or gives a wrong
//    size), the file is walked from its first byte through the ZIP local file
//    headers; stored and deflated entries can be read, an entry's position is the
//    file offset of its local header. The walk skips each entry's data whole (by
//    the sizes of its local header, or of its record where only those lead to the
//    next entry), so bytes inside an entry's data are never read as entries. Where
//    it meets bytes that are no local header (a damaged header, a size that does
//    not lead to the next one), it looks for the next plausible header and goes on
//    from there; every region it passes over is named in the listing's problems,
//    and so is every entry that no record describes, and why the records were not
//    followed.
//
// Each entry's name is stored twice, in its local header and in its
// central-directory record. Where the archive holds both (the central directory
// is found through the end records in either mode), the listing hands out both
// copies when they differ, and central-directory records that point at a local
// entry already pointed at by another record are named instead of being listed
// again: each local entry is listed once.
//
// Every entry read whole or in blocks is checked against the CRC-32 its header
// declares. A damaged entry keeps the bytes that could be read: ReadEntryChecked
// hands them out with the state Damaged, Read delivers them and then answers an
// error instead of the end of the entry.
//
// The proxy has no lock: one caller at a time, and an entry opened with OpenEntry or
// OpenEntryAt is closed before another one is opened.
#include "common/ByteVector.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct zip;       // libzip archive handle (zip_t)
struct zip_file;  // libzip entry handle (zip_file_t)

// A readable entry of an archive, opened, read in blocks and closed again.
class IBytesStream {
public:
    virtual ~IBytesStream() = default;
    // Opens the current entry for reading at the current read position.
    virtual bool OpenEntry() = 0;
    // Closes the current entry; afterwards there is no current entry.
    virtual void CloseEntry() = 0;
    // origin 0: position = offset; 1: position += offset; 2: position -= offset
    // (false, position kept, when offset exceeds the position). Other origins: false.
    virtual bool Seek(uint64_t offset, int origin) = 0;
    // Bytes read (> 0), 0 at the end of the entry or when no entry is open, or a
    // negative error code (the negated libzip ZIP_ER_* code) when the entry's data
    // cannot be read, or, once its bytes are delivered, when they do not match the
    // entry's CRC-32 (ZIP_ER_CRC) or the archive holds only part of them
    // (ZIP_ER_EOF, ZIP_ER_INCONS). Callers must treat a negative result as a
    // damaged entry; the bytes delivered before it are what could be read.
    virtual int64_t Read(unsigned char* buffer, uint64_t count) = 0;
};

// One entry as listed by OLMFileProxy::NextEntry.
struct ZipEntryInfo {
    std::string name;       // stored name, "/" separates folders (UTF-8 as the archive writes it)
    uint64_t position = 0;  // libzip index, or local-header file offset in local-header mode
    uint64_t size = 0;      // uncompressed size
    // The second copy of the name, when the archive holds one that differs from
    // `name`: the local header's in central-directory mode, the central-directory
    // record's in local-header mode. Empty when the copies agree or there is no
    // second copy.
    std::string otherName;
    bool namesDiffer = false;
};

class OLMFileProxy : public IBytesStream {
public:
    enum class Mode { NotOpen, CentralDirectory, LocalHeaders };
    // How a whole-entry read went.
    enum class EntryState {
        Intact,      // every byte, checksum matched
        Damaged,     // the bytes that could be read were appended; the problem says what is wrong
        Unreadable,  // nothing appended
    };

    explicit OLMFileProxy(std::string path);
    ~OLMFileProxy() override;
    OLMFileProxy(const OLMFileProxy&) = delete;
    OLMFileProxy& operator=(const OLMFileProxy&) = delete;

    // Polled as Open reads the central directory (with the bytes of it read and
    // their total), as the listing goes (every few entries, with the listing
    // progress below) and as it walks long stretches of the file in local-header
    // mode (bytes); answering true stops the work: Open then fails without trying
    // local-header mode, or the listing ends. Empty: no polls.
    using Poll = std::function<bool(uint64_t done, uint64_t total)>;
    void SetPoll(Poll poll) { m_poll = std::move(poll); }
    // Whether a poll stopped Open or the listing (cleared by Open and Rewind).
    bool WasStopped() const { return m_stopped; }
    // How far the listing has come: entries listed of the entries in central-
    // directory mode, bytes passed of the file's size in local-header mode.
    void GetListingProgress(uint64_t& done, uint64_t& total) const;

    // Opens the archive once; true when it is (or already was) open in either mode.
    bool Open();
    // Restarts the listing at the first entry; called before every listing.
    void Rewind();
    // Lists the next entry; false at the end of the listing. In local-header mode
    // entries that cannot be read there (compressed with another method than
    // deflate, unequal stored sizes) are listed too, and reading them fails; what
    // cannot be listed at all is skipped and named in GetListingProblems.
    bool NextEntry(ZipEntryInfo& info);
    // What the last listing passed over or found damaged, one sentence each
    // ("bytes 120 to 4095 (3976 bytes) hold no readable entry and were skipped"),
    // among them central-directory records that share one local entry and, in
    // local-header mode, why the records were not followed (first), entries that
    // no record describes, and records whose local entry the walk did not find.
    // Cleared by Rewind.
    const std::vector<std::string>& GetListingProblems() const { return m_listingProblems; }
    // Local-header mode, once the listing has ended: the names of the
    // central-directory records whose local entry the walk did not find (each is
    // among the listing problems). Cleared by Rewind.
    const std::vector<std::string>& GetUnlistedNames() const { return m_unlistedNames; }
    // Local-header mode, once the listing has ended: whether the file ended
    // before a central directory or an end record was met and none was found
    // (an archive whose writing or copying stopped early): entries that followed
    // are missing. Cleared by Rewind.
    bool EndedEarly() const { return m_endedEarly; }
    uint64_t GetFileSize() const { return m_fileSize; }
    // Appends the whole uncompressed content of the entry at position to bytes.
    // False (bytes unchanged) when the entry cannot be read whole and intact, or
    // when its content is longer than the whole-entry limit (a few hundred bytes of
    // deflated data can claim gigabytes; such an entry is refused instead of
    // filling memory).
    bool ReadEntry(uint64_t position, ByteVector& bytes);
    // Like ReadEntry, but a damaged entry (checksum mismatch, cut by the end of the
    // archive, size running into the next entry, data that stops inflating) keeps
    // the bytes that could be read: they are appended and the answer is Damaged.
    // Unless Intact, `problem` says what is wrong ("its CRC-32 does not match").
    EntryState ReadEntryChecked(uint64_t position, ByteVector& bytes, std::string& problem);
    // After Read answered an error: what is wrong with the entry, as
    // ReadEntryChecked would say it.
    static std::string DescribeReadError(int64_t code);
    // An entry's content ends at the uncompressed size its headers declare (the
    // larger of its local header's and its central-directory record's): data that
    // inflates further is damage, the bytes up to that size are kept. Read answers
    // this code (negated) once those bytes are delivered.
    static constexpr int kErrorPastDeclaredSize = 1000;
    // The longest content ReadEntry hands out; kDefaultWholeEntryLimit unless set.
    // Reading in blocks (OpenEntryAt, Read) has no limit.
    static constexpr uint64_t kDefaultWholeEntryLimit = uint64_t{1} << 30;
    void SetWholeEntryLimit(uint64_t bytes) { m_wholeEntryLimit = bytes; }
    uint64_t GetWholeEntryLimit() const { return m_wholeEntryLimit; }
    // The uncompressed size the archive declares for the entry at position; false
    // when it cannot be told (no such entry, a header that cannot be read).
    bool GetEntrySize(uint64_t position, uint64_t& size) const;
    // Makes position the current entry and opens it, reading from its start.
    bool OpenEntryAt(uint64_t position);

    bool OpenEntry() override;
    void CloseEntry() override;
    bool Seek(uint64_t offset, int origin) override;
    int64_t Read(unsigned char* buffer, uint64_t count) override;

    Mode GetMode() const { return m_mode; }
    const std::string& GetPath() const { return m_path; }
    // Why the last Open failed (empty after a successful Open).
    const std::string& GetOpenError() const { return m_openError; }

private:
    // A local file header as parsed in local-header mode.
    struct LocalHeader {
        uint16_t version = 0;
        uint16_t flags = 0;
        uint16_t method = 0;
        uint32_t crc = 0;
        uint64_t compressedSize = 0;
        uint64_t uncompressedSize = 0;
        uint64_t dataOffset = 0;  // file offset of the entry data
        size_t nameLength = 0;
        bool failed = false;      // Zip64 sizes missing
        // A larger uncompressed size its central-directory record declares (0: none):
        // inflating stops at the larger of the two.
        uint64_t recordUncompressed = 0;
        uint64_t DeclaredSize() const { return std::max(uncompressedSize, recordUncompressed); }
        uint64_t DataSize() const { return compressedSize != 0 ? compressedSize : uncompressedSize; }
        // True when the entry's bytes can be read in local-header mode.
        bool Readable() const {
            return !failed && (DataSize() == 0 || (method == 0 && DataSize() == uncompressedSize) ||
                               (method == 8 && compressedSize != 0));
        }
        // The CRC-32 field is meaningful (not deferred to a data descriptor).
        bool HasCrc() const { return (flags & 0x0008) == 0 || crc != 0; }
    };
    // Answer of ParseLocalHeader.
    enum class HeaderKind {
        Entry,       // a plausible local header
        EndOfList,   // central directory or end record: the entries are over
        NotAHeader,  // anything else, the end of the file included
    };
    // One record of the central directory as this proxy reads it itself.
    struct CentralRecord {
        std::string name;          // every byte of the stored name
        uint64_t localOffset = 0;  // file offset of the entry's local header
        uint16_t flags = 0;
        uint16_t method = 0;
        uint32_t crc = 0;
        uint64_t compressedSize = 0;
        uint64_t uncompressedSize = 0;
        // Filled by CheckCentralDirectory: whether a local header starts at
        // localOffset, its uncompressed size, and its name when it differs from
        // the record's.
        bool hasLocal = false;
        uint64_t localUncompressed = 0;
        std::string localName;
        bool localNameDiffers = false;
    };
    // Sizes the listing took from a central-directory record for the local header
    // at a position, because the header's own do not lead to the next entry.
    struct SizeFix {
        uint64_t compressedSize = 0;
        uint64_t uncompressedSize = 0;
        uint32_t crc = 0;
        bool sizes = true;                // false: only recordUncompressed applies
        uint64_t recordUncompressed = 0;  // see LocalHeader
    };
    struct Inflater;
    // What the listing learnt about an entry that cannot be read as its header says.
    struct EntryLimit {
        uint64_t available = 0;  // data bytes the archive holds for it
        int errorCode = 0;       // ZIP_ER_* answered once those bytes are read
    };

    // `recordPoints`: a central-directory record says an entry starts here (a zero
    // byte in the name is then damage, not a sign of a false header).
    HeaderKind ParseLocalHeader(uint64_t position, LocalHeader& header, std::string* name,
                                bool recordPoints = false) const;
    // The offset of the next plausible local header or central-directory record at
    // or after `from`; the file size when there is none.
    uint64_t FindNextHeader(uint64_t from) const;
    bool ScanNextLocalHeader(ZipEntryInfo& info);
    // The offsets at which the end records say the central directory starts: first
    // the one the end records point at (a damaged Zip64 locator is looked past),
    // then the one right before the archive's own Zip64 end record, when that
    // differs. Empty when there is none.
    std::vector<uint64_t> FindCentralDirectories() const;
    // The records from `at` on, as long as they read as records.
    std::vector<CentralRecord> ReadCentralRecords(uint64_t at) const;
    // Reads the local header each record points at and tells whether the records
    // explain the archive's bytes: their entries (local header, name, extra
    // field, data, data descriptor) follow one another from the file's start to
    // the central directory at `directory`, with no gap and no overlap. When not,
    // `why` says where they first fail to.
    bool CheckCentralDirectory(std::vector<CentralRecord>& records, uint64_t directory, std::string& why) const;
    // Chooses the central directory at Open: the one the end records point at,
    // unless its records do not explain the archive and another one does.
    // Answers whether the chosen records explain the archive; fills m_central,
    // m_directoryOffset and, when they do not, m_distrust.
    bool ChooseCentralDirectory();
    // Reads the central-directory records again (their names are dropped at the
    // end of a listing) and prepares the listing's use of them; called by Rewind.
    void LoadCentralDirectory();
    void PrepareCentralRecords();
    // The local header at position with the sizes the listing took from its
    // central-directory record, if any.
    HeaderKind EntryHeaderAt(uint64_t position, LocalHeader& header, std::string* name) const;
    static void ApplySizeFix(LocalHeader& header, const SizeFix& fix);
    // Local-header mode: the record that describes the local entry at position
    // (the one that repeats its name, else the first), or nullptr.
    const CentralRecord* RecordAt(uint64_t position, const std::string& name) const;
    // Whether an entry's data ending at `end` leads to a local header, a data
    // descriptor, the central directory or the end of the file.
    bool EndsAtBoundary(uint64_t end) const;
    // Whether a parsed header's extra field is a run of whole fields.
    bool ExtraFieldIsWhole(uint64_t position, const LocalHeader& header) const;
    // The declared uncompressed size of the libzip entry `index`: the larger of
    // its record's and its local header's.
    uint64_t DeclaredSize(uint64_t index, uint64_t central) const;
    // True when a central-directory record points at offset.
    bool IsCentralOffset(uint64_t offset) const;
    // Local-header mode: fills the second copy of the name of the entry at
    // `position` and names the further records that point at it.
    void MatchCentralRecords(uint64_t position, ZipEntryInfo& info);
    // Local-header mode, at the end of the listing: names the records whose local
    // entry the walk did not list.
    void NameUnlistedCentralRecords();
    // At the end of the listing: only the records' offsets are kept.
    void ForgetCentralNames();
    void AddListingProblem(std::string text);
    // The readable data size and the error answered after it, for a parsed header.
    EntryLimit LimitOf(uint64_t position, const LocalHeader& header) const;
    EntryState ReadStoredEntry(uint64_t position, ByteVector& bytes, std::string& problem);
    EntryState ReadDeflatedEntry(uint64_t position, const LocalHeader& header, ByteVector& bytes,
                                 std::string& problem);
    int64_t ReadInflated(unsigned char* buffer, uint64_t count);
    int64_t ReadStored(unsigned char* buffer, uint64_t count);
    EntryState ReadZipEntry(uint64_t index, ByteVector& bytes, std::string& problem);
    bool OpenZipEntry();
    bool SkipZipEntryTo(uint64_t target);
    // pread until count bytes or end of file; answers the count read, -1 on an I/O error.
    int64_t ReadAt(uint64_t offset, void* buffer, uint64_t count) const;

    zip* m_archive = nullptr;      // central-directory mode
    Poll m_poll;
    mutable bool m_stopped = false;
    uint64_t m_listed = 0;  // NextEntry calls since Rewind
    zip_file* m_zipFile = nullptr;  // the open entry in central-directory mode
    int m_fd = -1;                  // the archive file (both modes: the names and the central directory are read through it)
    std::string m_path;
    std::string m_openError;
    Mode m_mode = Mode::NotOpen;
    uint64_t m_fileSize = 0;
    uint64_t m_wholeEntryLimit = kDefaultWholeEntryLimit;
    uint64_t m_entryCount = 0;      // central-directory mode

    // Listing state.
    bool m_endOfList = false;
    bool m_endedEarly = false;      // see EndedEarly
    uint64_t m_nextIndex = 0;       // central-directory mode
    uint64_t m_nextHeader = 0;      // local-header mode
    std::vector<std::string> m_listingProblems;
    // The central directory chosen by Open and read again by LoadCentralDirectory
    // (empty when none can be found; the names are dropped once a listing has
    // ended). m_byOffset orders the records by local offset. Central-directory
    // mode: m_readBy[i] is the record that lists the local entry record i points
    // at (i itself unless the entry is shared). Local-header mode:
    // m_centralListed marks the records whose local entry was listed.
    std::vector<CentralRecord> m_central;
    std::vector<uint32_t> m_readBy;
    std::vector<uint32_t> m_byOffset;
    std::vector<bool> m_centralListed;
    bool m_centralNamed = false;    // NameUnlistedCentralRecords ran for this listing
    std::vector<std::string> m_unlistedNames;
    // The central directory in use starts here (the file size when there is none).
    uint64_t m_directoryOffset = 0;
    // Whether m_central holds the records with their names (cleared when a
    // listing ends).
    bool m_centralLoaded = false;
    // Why the central directory was not followed (then the archive is read by its
    // local headers); named first among every listing's problems.
    std::string m_distrust;
    // Local-header mode: entries that no record points at, found by the walk.
    std::vector<std::pair<std::string, uint64_t>> m_foundOutside;
    std::map<uint64_t, SizeFix> m_sizeFixes;
    // Local-header mode: entries whose data stops before their header's size says,
    // by header offset (filled by the listing).
    std::map<uint64_t, EntryLimit> m_limits;

    // Open-entry state.
    int64_t m_currentEntry = -1;
    uint64_t m_readPosition = 0;
    LocalHeader m_openHeader;       // local-header mode: parsed once by OpenEntry
    EntryLimit m_openLimit;
    bool m_openHeaderValid = false;
    // Running CRC-32 of the bytes read from the start of the open stored entry.
    uint32_t m_crc = 0;
    uint64_t m_crcPosition = 0;
    bool m_crcKnown = true;
    // Local-header mode: the inflater of the open deflated entry.
    std::unique_ptr<Inflater> m_inflater;
    // Central-directory mode: the declared size of the open entry, and whether
    // reading past it was found to give more.
    uint64_t m_openDeclared = 0;
};
