#pragma once
// Access to the ZIP container of an .olm archive.
//
// OLMFileProxy lists the archive's entries and hands out an entry's bytes, either
// whole (ReadEntry) or piecewise through IBytesStream. It reads the archive in one
// of two modes, chosen once by Open:
//
//  - central-directory mode: the archive is opened with libzip; entries are listed
//    from the central directory and read (inflated if need be) by libzip. An entry's
//    position is its libzip index.
//  - local-header mode: when libzip refuses the file (truncated archive, missing or
//    damaged central directory), the file is walked from its first byte through the
//    ZIP local file headers. Only stored entries can be read; an entry's position is
//    the file offset of its local header.
//
// The proxy has no lock: one caller at a time, and an entry opened with OpenEntry or
// OpenEntryAt is closed before another one is opened.
#include "common/ByteVector.h"

#include <cstdint>
#include <string>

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
    // cannot be read. Callers must treat a negative result as a failed entry.
    virtual int64_t Read(unsigned char* buffer, uint64_t count) = 0;
};

// One entry as listed by OLMFileProxy::NextEntry.
struct ZipEntryInfo {
    std::string name;       // stored name, "/" separates folders (UTF-8 as the archive writes it)
    uint64_t position = 0;  // libzip index, or local-header file offset in local-header mode
    uint64_t size = 0;      // uncompressed size
};

class OLMFileProxy : public IBytesStream {
public:
    enum class Mode { NotOpen, CentralDirectory, LocalHeaders };

    explicit OLMFileProxy(std::string path);
    ~OLMFileProxy() override;
    OLMFileProxy(const OLMFileProxy&) = delete;
    OLMFileProxy& operator=(const OLMFileProxy&) = delete;

    // Opens the archive once; true when it is (or already was) open in either mode.
    bool Open();
    // Restarts the listing at the first entry; called before every listing.
    void Rewind();
    // Lists the next entry; false at the end of the listing. In local-header mode the
    // listing also ends at the first entry that cannot be read (compressed, unequal
    // sizes, unreadable name or extra field).
    bool NextEntry(ZipEntryInfo& info);
    // Appends the whole uncompressed content of the entry at position to bytes.
    // False (bytes unchanged) when the entry cannot be read whole, or when its
    // content is longer than the whole-entry limit (a few hundred bytes of deflated
    // data can claim gigabytes; such an entry is refused instead of filling memory).
    bool ReadEntry(uint64_t position, ByteVector& bytes);
    // The longest content ReadEntry hands out; kDefaultWholeEntryLimit unless set.
    // Reading in blocks (OpenEntryAt, Read) has no limit.
    static constexpr uint64_t kDefaultWholeEntryLimit = uint64_t{1} << 30;
    void SetWholeEntryLimit(uint64_t bytes) { wholeEntryLimit_ = bytes; }
    uint64_t GetWholeEntryLimit() const { return wholeEntryLimit_; }
    // Makes position the current entry and opens it, reading from its start.
    bool OpenEntryAt(uint64_t position);

    bool OpenEntry() override;
    void CloseEntry() override;
    bool Seek(uint64_t offset, int origin) override;
    int64_t Read(unsigned char* buffer, uint64_t count) override;

    Mode GetMode() const { return mode_; }
    const std::string& GetPath() const { return path_; }
    // Why the last Open failed (empty after a successful Open).
    const std::string& GetOpenError() const { return openError_; }

private:
    // A local file header as parsed in local-header mode.
    struct LocalHeader {
        uint16_t method = 0;
        uint64_t compressedSize = 0;
        uint64_t uncompressedSize = 0;
        uint64_t dataOffset = 0;  // file offset of the entry data
        bool failed = false;      // name or extra field unusable, Zip64 sizes missing
        uint64_t DataSize() const { return compressedSize != 0 ? compressedSize : uncompressedSize; }
        // True when the entry's bytes can be read in local-header mode.
        bool Readable() const {
            return !failed && (DataSize() == 0 || (method == 0 && DataSize() == uncompressedSize));
        }
    };

    bool ParseLocalHeader(uint64_t position, LocalHeader& header, std::string* name);
    bool ScanNextLocalHeader(ZipEntryInfo& info);
    bool ReadStoredEntry(uint64_t position, ByteVector& bytes);
    int64_t ReadStored(unsigned char* buffer, uint64_t count);
    bool ReadZipEntry(uint64_t index, ByteVector& bytes);
    bool OpenZipEntry();
    bool SkipZipEntryTo(uint64_t target);
    // pread until count bytes or end of file; answers the count read, -1 on an I/O error.
    int64_t ReadAt(uint64_t offset, void* buffer, uint64_t count) const;

    zip* archive_ = nullptr;      // central-directory mode
    zip_file* zipFile_ = nullptr;  // the open entry in central-directory mode
    int fd_ = -1;                  // local-header mode
    std::string path_;
    std::string openError_;
    Mode mode_ = Mode::NotOpen;
    uint64_t fileSize_ = 0;
    uint64_t wholeEntryLimit_ = kDefaultWholeEntryLimit;
    uint64_t entryCount_ = 0;      // central-directory mode

    // Listing state.
    bool endOfList_ = false;
    uint64_t nextIndex_ = 0;       // central-directory mode
    uint64_t nextHeader_ = 0;      // local-header mode

    // Open-entry state.
    int64_t currentEntry_ = -1;
    uint64_t readPosition_ = 0;
    LocalHeader openHeader_;       // local-header mode: parsed once by OpenEntry
    bool openHeaderValid_ = false;
};
