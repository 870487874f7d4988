#pragma once
// The ZIP container as the archive reader parses it itself, below libzip: record
// signatures and sizes, little-endian fields, extra fields, CRC-32, positioned
// reads of the archive file, and the local file header.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ZipFormat {

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kDataDescriptorSignature = 0x08074B50;
constexpr uint32_t kCentralRecordSignature = 0x02014B50;
constexpr uint32_t kEndRecordSignature = 0x06054B50;
constexpr uint32_t kZip64EndRecordSignature = 0x06064B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr size_t kCentralRecordSize = 46;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndRecordSize = 56;
constexpr size_t kLocalHeaderSize = 30;
constexpr uint32_t kZip64Marker = 0xFFFFFFFF;
constexpr uint16_t kZip64ExtraId = 0x0001;
// General-purpose flag bits: encrypted; CRC-32 and sizes follow the data in a
// data descriptor.
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagDataDescriptor = 0x0008;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
// Block size of skips, checks and whole-entry reads once the declared size is used up.
constexpr size_t kCopyBlock = 256 * 1024;
// Read answers this code (negated) once an entry's bytes up to its declared size
// are delivered and its data goes on; the other codes are libzip's ZIP_ER_*.
constexpr int kErrorPastDeclaredSize = 1000;
// Read answers this code (negated) for an entry whose copies say it held content
// that the archive no longer has (no data of it was found).
constexpr int kErrorContentLost = 1001;
// Read answers this code (negated) once the content of an entry is delivered
// when no CRC-32 of it is left to check it against (its data descriptor lost,
// no central-directory record): nothing tells it is whole.
constexpr int kErrorUnchecked = 1002;

// Where a stretch of `size` bytes from `offset` ends: offset + size, or UINT64_MAX
// (past the end of any file) when the sum does not fit. Sizes come from the file
// and may be anything; every end computed from them goes through here.
inline uint64_t SpanEnd(uint64_t offset, uint64_t size) {
    uint64_t end;
    return __builtin_add_overflow(offset, size, &end) ? UINT64_MAX : end;
}

// The most content `dataSize` bytes of data stored by `method` can make: as
// many bytes stored, 1,032 times as many deflated (deflate's best is a match of
// 258 bytes in two bits), no bound for another method. A larger content size
// cannot hold, whatever an entry's copies declare.
uint64_t MostContent(uint16_t method, uint64_t dataSize);

// What is wrong with an entry whose read answered `code` ("its CRC-32 does not
// match its content").
std::string DescribeReadError(int64_t code);

// A CRC-32 as a problem names it: eight hexadecimal digits ("C2CE6492").
std::string Hex32(uint32_t value);

uint16_t Le16(const unsigned char* p);
uint32_t Le32(const unsigned char* p);
uint64_t Le64(const unsigned char* p);
uint32_t Crc32(uint32_t crc, const unsigned char* data, uint64_t size);

// Central-directory record, Zip64 end record and locator, end record: no local
// header follows.
bool IsEndOfEntriesSignature(uint32_t signature);

// The extra field `id` within `extra`: its data and size (cut at the end of the
// extra data). False when there is none.
bool FindExtraField(const unsigned char* extra, size_t extraLength, uint16_t id, const unsigned char*& data,
                    size_t& size);

}  // namespace ZipFormat

// The archive file, read by position. Does not own the descriptor.
struct ArchiveFile {
    int fd = -1;
    uint64_t size = 0;
    // Bytes read through ReadAt so far (how often the reader goes over the file).
    mutable uint64_t bytesRead = 0;
    // pread until count bytes or the end of the file; the count read, -1 on an I/O error.
    int64_t ReadAt(uint64_t offset, void* buffer, uint64_t count) const;
    // The four bytes at offset as a signature; 0 when the file does not hold them.
    uint32_t SignatureAt(uint64_t offset) const;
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
    // Its sizes say it holds nothing, but its CRC-32 (or, deflated, its stream)
    // says it holds content, and no data of it that matches its CRC-32 was found:
    // it is no folder, and reading it answers the damage. An entry is empty only
    // when every field says so.
    bool lostContent = false;
};

// Polled as long stretches of the archive are read (bytes done of the file's
// size); answering true stops the work.
using ArchivePoll = std::function<bool(uint64_t done, uint64_t total)>;

// A local file header as parsed by ParseLocalHeader.
struct ZipLocalHeader {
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
    uint64_t DeclaredSize() const { return uncompressedSize > recordUncompressed ? uncompressedSize : recordUncompressed; }
    uint64_t DataSize() const { return compressedSize != 0 ? compressedSize : uncompressedSize; }
    // True when the entry's bytes can be read by its local header.
    bool Readable() const {
        return !failed && (DataSize() == 0 || (method == ZipFormat::kMethodStored && DataSize() == uncompressedSize) ||
                           (method == ZipFormat::kMethodDeflated && compressedSize != 0));
    }
    // The CRC-32 field is meaningful (not deferred to a data descriptor).
    bool HasCrc() const { return (flags & ZipFormat::kFlagDataDescriptor) == 0 || crc != 0; }
    // Every field says the entry holds nothing: no data, no content, and the
    // CRC-32 of no bytes (0), unless that is deferred to a data descriptor.
    bool SaysEmpty() const {
        return !failed && compressedSize == 0 && uncompressedSize == 0 && (!HasCrc() || crc == 0);
    }
    // Sizes and CRC-32 follow the data, the header's are zero: deflate marks
    // where the data ends.
    bool SizesFollowData() const {
        return (flags & ZipFormat::kFlagDataDescriptor) != 0 && compressedSize == 0 && uncompressedSize == 0;
    }
};

enum class ZipHeaderKind {
    Entry,       // a plausible local header
    EndOfList,   // central directory or end record: the entries are over
    NotAHeader,  // anything else, the end of the file included
};

// Parses the local header at position. A header is plausible when it is what a
// ZIP writer can produce: a known version and method, a name, and a name and
// extra field the file holds whole. A zero byte in the name marks a false header
// met while searching, unless `zeroByteAllowed` (a central-directory record says
// an entry starts there: the name is damaged instead). With `anySignature` the
// four signature bytes are not looked at (a header whose signature is damaged).
// `held` (when given) holds the file's bytes from `position` on, `heldSize` of
// them: what it holds is not read again.
ZipHeaderKind ParseLocalHeader(const ArchiveFile& file, uint64_t position, ZipLocalHeader& header, std::string* name,
                               bool zeroByteAllowed, bool anySignature = false, const unsigned char* held = nullptr,
                               size_t heldSize = 0);

// Whether a name is a path an archive writer gives an entry: UTF-8 text without
// control characters, not starting with "/".
bool IsArchivePath(std::string_view name);

// Whether a parsed header's extra field is a run of whole fields.
bool ExtraFieldIsWhole(const ArchiveFile& file, uint64_t position, const ZipLocalHeader& header);

// What the listing found wrong, one sentence each; the first ones are kept.
class ZipListingProblems {
public:
    void Add(std::string text);
    void Clear() { m_problems.clear(); }
    const std::vector<std::string>& All() const { return m_problems; }

private:
    std::vector<std::string> m_problems;
};
