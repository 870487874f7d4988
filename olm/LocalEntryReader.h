#pragma once
// Reading an entry by its local header, as the archive is read when its central
// directory is not followed: stored entries are read as they stand, deflated ones
// are inflated with zlib. An entry ends at the size its header declares (with the
// sizes the listing corrected); what the listing found about where its data
// really ends comes in as a LocalEntryLimit. Every entry read from its start is
// checked against its CRC-32; one the archive holds no CRC-32 of is not intact.
#include "common/ByteVector.h"
#include "olm/ZipFormat.h"

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// How a whole-entry read went.
enum class ZipEntryState {
    Intact,      // every byte, checksum matched
    Damaged,     // the bytes that could be read were appended; the problem says what is wrong
    Unreadable,  // nothing appended
};

// What the listing learnt about an entry that cannot be read as its header says.
struct LocalEntryLimit {
    uint64_t available = 0;  // data bytes the archive holds for it
    int errorCode = 0;       // ZIP_ER_* answered once those bytes are read
    // No CRC-32 of its content is left to check it against: read to its end
    // without another fault, it is answered kErrorUnchecked, never intact.
    bool unchecked = false;
};

// The limit an entry's header gives by itself: its data size, cut by the end of
// the file (ZIP_ER_EOF).
LocalEntryLimit HeaderLimit(const ArchiveFile& file, const ZipLocalHeader& header);

// Inflates a deflated entry from the start of its data.
class LocalInflater {
public:
    LocalInflater();
    ~LocalInflater();
    LocalInflater(const LocalInflater&) = delete;
    LocalInflater& operator=(const LocalInflater&) = delete;

    // Makes up to `want` bytes from the `available` compressed bytes at dataOffset;
    // `limitError` is the error once those are used up before the stream ends
    // (0: the data is damaged). Answers the count made.
    uint64_t Produce(const ArchiveFile& file, uint64_t dataOffset, uint64_t available, int limitError,
                     unsigned char* out, uint64_t want);

    bool Ended() const { return m_ended; }
    int Error() const { return m_error; }
    uint64_t Produced() const { return m_produced; }
    // Compressed bytes the stream used, once it ended.
    uint64_t StreamLength() const { return m_stream.total_in; }
    // Compressed bytes read from the file so far.
    uint64_t Consumed() const { return m_consumed; }

private:
    z_stream m_stream{};
    bool m_ready = false;
    bool m_ended = false;     // the deflate stream ended
    int m_error = 0;          // ZIP_ER_* once no more can be made
    uint64_t m_consumed = 0;  // compressed bytes handed to zlib
    uint64_t m_produced = 0;  // bytes made
    // Input is read in growing blocks, so that a short stream reads little past its end.
    size_t m_readSize = 1024;
    std::vector<unsigned char> m_input = std::vector<unsigned char>(64 * 1024);
};

// Reads entries of one archive file by their local headers: whole, or one open
// entry in blocks. One entry is open at a time.
class LocalEntryReader {
public:
    explicit LocalEntryReader(const ArchiveFile& file) : m_file(file) {}

    // Appends the entry's content to bytes. Entries whose content is longer than
    // wholeLimit are refused.
    ZipEntryState ReadWhole(const ZipLocalHeader& header, const LocalEntryLimit& limit, uint64_t wholeLimit,
                            ByteVector& bytes, std::string& problem) const;

    // Opens an entry for Read; false when it cannot be read by its header.
    bool Open(const ZipLocalHeader& header, const LocalEntryLimit& limit);
    void Close();
    bool IsOpen() const { return m_open; }
    // Reads from `position` of the open entry's content, which it advances: bytes
    // read (> 0), 0 at the end or when no entry is open, or a negated ZIP_ER_* code
    // (or kErrorPastDeclaredSize) once the bytes that could be read are delivered.
    int64_t Read(uint64_t& position, unsigned char* buffer, uint64_t count);

private:
    ZipEntryState ReadDeflated(const ZipLocalHeader& header, const LocalEntryLimit& limit, uint64_t wholeLimit,
                               ByteVector& bytes, std::string& problem) const;
    int64_t ReadInflated(uint64_t& position, unsigned char* buffer, uint64_t count);
    int64_t ReadStored(uint64_t& position, unsigned char* buffer, uint64_t count);
    // Follows the checksum of the bytes read from the entry's start.
    void FollowCrc(uint64_t position, const unsigned char* buffer, uint64_t n);

    const ArchiveFile& m_file;
    bool m_open = false;
    ZipLocalHeader m_header;
    LocalEntryLimit m_limit;
    std::unique_ptr<LocalInflater> m_inflater;
    // Running CRC-32 of the bytes read from the start of the open entry.
    uint32_t m_crc = 0;
    uint64_t m_crcPosition = 0;
    bool m_crcKnown = true;
};
