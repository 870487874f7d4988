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
//    headers (LocalHeaderWalk); stored and deflated entries can be read
//    (LocalEntryReader), an entry's position is the file offset of its local
//    header. The walk checks each entry's data against its CRC-32 at the sizes
//    its header declares and then skips it whole, so bytes inside an entry's data
//    are never read as entries; where the data does not match, the entry ends
//    where the file shows it does, and the entries its sizes covered are read.
//    Every region and every local header the walk passes over is named in the
//    listing's problems, and so is every entry that no record describes, and why
//    the records were not followed. A file that ends before any central
//    directory is told by EndedEarly.
//
// The central directory itself is read by ZipCentralDirectory, the ZIP records
// below it by ZipFormat.
//
// Each entry's name is stored twice, in its local header and in its
// central-directory record. Where the archive holds both (the central directory
// is found through the end records in either mode), the listing hands out both
// copies when they differ, and central-directory records that point at a local
// entry already pointed at by another record are named instead of being listed
// again: each local entry is listed once.
//
// Every entry read whole or in blocks is checked against the CRC-32 its header
// declares; in local-header mode, one whose CRC-32 is lost with its data
// descriptor is checked against its central-directory record's, and without that
// it is not intact either: nothing tells its content is whole. A damaged entry
// keeps the bytes that could be read: ReadEntryChecked hands them out with the
// state Damaged, Read delivers them and then answers an error instead of the end
// of the entry.
//
// The proxy has no lock: one caller at a time, and an entry opened with OpenEntry or
// OpenEntryAt is closed before another one is opened.
#include "common/ByteVector.h"
#include "olm/LocalEntryReader.h"
#include "olm/LocalHeaderWalk.h"
#include "olm/ZipCentralDirectory.h"
#include "olm/ZipFormat.h"

#include <cstdint>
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
    // entry's CRC-32 (ZIP_ER_CRC), the archive holds only part of them
    // (ZIP_ER_EOF, ZIP_ER_INCONS) or no CRC-32 of them (kErrorUnchecked). Callers
    // must treat a negative result as a damaged entry; the bytes delivered before
    // it are what could be read.
    virtual int64_t Read(unsigned char* buffer, uint64_t count) = 0;
};

class OLMFileProxy : public IBytesStream {
public:
    enum class Mode { NotOpen, CentralDirectory, LocalHeaders };
    // How a whole-entry read went.
    using EntryState = ZipEntryState;

    explicit OLMFileProxy(std::string path);
    ~OLMFileProxy() override;
    OLMFileProxy(const OLMFileProxy&) = delete;
    OLMFileProxy& operator=(const OLMFileProxy&) = delete;

    // Polled as Open reads the central directory (with the bytes of it read and
    // their total), as the listing goes (every few entries, with the listing
    // progress below) and as it walks long stretches of the file in local-header
    // mode (bytes); answering true stops the work: Open then fails without trying
    // local-header mode, or the listing ends. Empty: no polls.
    using Poll = ArchivePoll;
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
    const std::vector<std::string>& GetListingProblems() const { return m_problems.All(); }
    // Local-header mode, once the listing has ended: the names of the
    // central-directory records whose local entry the walk did not find (each is
    // among the listing problems). Cleared by Rewind.
    const std::vector<std::string>& GetUnlistedNames() const { return m_walk.UnlistedNames(); }
    // Local-header mode, once the listing has ended: whether the file ended
    // before a central directory or an end record was met and none was found
    // (an archive whose writing or copying stopped early): entries that followed
    // are missing. Cleared by Rewind.
    bool EndedEarly() const { return m_mode == Mode::LocalHeaders && m_walk.EndedEarly(); }
    uint64_t GetFileSize() const { return m_file.size; }
    // Bytes of the archive file the proxy has read itself so far (not counting
    // libzip's reads in central-directory mode).
    uint64_t GetBytesRead() const { return m_file.bytesRead; }
    // Appends the whole uncompressed content of the entry at position to bytes.
    // False (bytes unchanged) when the entry cannot be read whole and intact, or
    // when its content is longer than the whole-entry limit (a few hundred bytes of
    // deflated data can claim gigabytes; such an entry is refused instead of
    // filling memory). A declared size that the entry's data cannot make (more
    // than ZipFormat::MostContent) is not believed: such an entry is refused
    // only when its data could make more than the limit, and otherwise read as
    // far as its data goes, and found damaged.
    bool ReadEntry(uint64_t position, ByteVector& bytes);
    // Like ReadEntry, but a damaged entry (checksum mismatch, cut by the end of the
    // archive, size running into the next entry, data that stops inflating) keeps
    // the bytes that could be read: they are appended and the answer is Damaged.
    // Unless Intact, `problem` says what is wrong ("its CRC-32 does not match").
    EntryState ReadEntryChecked(uint64_t position, ByteVector& bytes, std::string& problem);
    // After Read answered an error: what is wrong with the entry, as
    // ReadEntryChecked would say it.
    static std::string DescribeReadError(int64_t code) { return ZipFormat::DescribeReadError(code); }
    // An entry's content ends at the uncompressed size its headers declare (the
    // larger of its local header's and its central-directory record's): data that
    // inflates further is damage, the bytes up to that size are kept. Read answers
    // this code (negated) once those bytes are delivered.
    static constexpr int kErrorPastDeclaredSize = ZipFormat::kErrorPastDeclaredSize;
    // Local-header mode: the content of an entry that no CRC-32 is left to check
    // (its data descriptor lost, no central-directory record) is read as far as
    // its data goes, and then Read answers this code (negated) instead of its end.
    static constexpr int kErrorUnchecked = ZipFormat::kErrorUnchecked;
    // The longest content ReadEntry hands out; kDefaultWholeEntryLimit unless set.
    // Reading in blocks (OpenEntryAt, Read) has no limit.
    static constexpr uint64_t kDefaultWholeEntryLimit = uint64_t{1} << 30;
    void SetWholeEntryLimit(uint64_t bytes) { m_wholeEntryLimit = bytes; }
    uint64_t GetWholeEntryLimit() const { return m_wholeEntryLimit; }
    // The uncompressed size the archive declares for the entry at position; false
    // when it cannot be told (no such entry, a header that cannot be read).
    bool GetEntrySize(uint64_t position, uint64_t& size) const;
    // Where the entry at position lies in the file, as the listing took it: the
    // offset of its local header, and the offset and size of its data (the bytes
    // the archive holds of it, compressed where it is). False when it cannot be
    // told.
    bool GetEntryPlace(uint64_t position, uint64_t& header, uint64_t& dataOffset, uint64_t& dataSize) const;
    // Where the central directory whose records the reader reads starts (the
    // file's size when it found none).
    uint64_t GetCentralDirectoryOffset() const { return m_directory.Offset(); }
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
    // The records libzip lists are the ones this proxy read.
    bool AgreesWithLibzip(const std::vector<ZipCentralRecord>& records) const;
    // Reads the central-directory records again (their names are dropped at the
    // end of a listing) and prepares the listing's use of them; called by Rewind.
    void LoadCentralDirectory();
    void PrepareCentralRecords();
    // The declared uncompressed size of the libzip entry `index`: the larger of
    // its record's and its local header's.
    uint64_t DeclaredSize(uint64_t index, uint64_t central) const;
    EntryState ReadZipEntry(uint64_t index, ByteVector& bytes, std::string& problem);
    bool OpenZipEntry();
    bool SkipZipEntryTo(uint64_t target);

    // Central-directory mode: a call in which libzip meets damage inside an
    // entry's deflated data loses the content that call made before it. That
    // content is made again, with what follows it up to the damage, by the
    // proxy's own inflater from the same data, so that an entry keeps the same
    // bytes whether it is read whole or in blocks of any size.
    struct Recovery {
        std::unique_ptr<LocalInflater> inflater;
        uint64_t dataOffset = 0;
        uint64_t available = 0;
        int code = 0;  // libzip's ZIP_ER_*, answered once the inflater makes nothing more
    };
    // Starts `recovery` for entry `index`, whose content libzip delivered up to
    // `position` before it failed with `code`; false (nothing to recover) for a
    // checksum mismatch (the content is whole) and for entries that are not
    // deflated, or are encrypted.
    bool StartRecovery(uint64_t index, uint64_t position, int code, Recovery& recovery) const;
    // Read, once recovering: up to count bytes of the open entry.
    int64_t ReadRecovered(unsigned char* buffer, uint64_t count);

    zip* m_archive = nullptr;      // central-directory mode
    Poll m_poll;
    mutable bool m_stopped = false;
    uint64_t m_listed = 0;  // NextEntry calls since Rewind
    zip_file* m_zipFile = nullptr;  // the open entry in central-directory mode
    // The archive file (both modes: the names and the central directory are read through it).
    ArchiveFile m_file;
    std::string m_path;
    std::string m_openError;
    Mode m_mode = Mode::NotOpen;
    uint64_t m_wholeEntryLimit = kDefaultWholeEntryLimit;
    uint64_t m_entryCount = 0;      // central-directory mode

    // Listing state.
    bool m_endOfList = false;       // central-directory mode
    uint64_t m_nextIndex = 0;       // central-directory mode
    ZipListingProblems m_problems;
    // The central directory chosen by Open and read again by LoadCentralDirectory
    // (empty when none can be found; the names are dropped once a listing has
    // ended). Central-directory mode: m_readBy[i] is the record that lists the
    // local entry record i points at (i itself unless the entry is shared).
    ZipCentralDirectory m_directory;
    std::vector<uint32_t> m_readBy;
    // Local-header mode: the listing, and the reading of entries by what it found.
    LocalHeaderWalk m_walk{m_file, m_directory, m_problems, m_poll, m_stopped};
    LocalEntryReader m_local{m_file};

    // Open-entry state.
    int64_t m_currentEntry = -1;
    uint64_t m_readPosition = 0;
    // Central-directory mode: the declared size of the open entry, and the size
    // its record gives.
    uint64_t m_openDeclared = 0;
    uint64_t m_openCentral = 0;
    Recovery m_recovery;  // of the open entry, once libzip failed inside it
};
