/*
 * Decodes ZIP structures from raw bytes and decides whether a place in the archive holds a
 * believable local header. ParseLocalHeader takes its bytes from the caller's held buffer or
 * through ArchiveFile::ReadAt, decodes the fixed fields, refuses what cannot be an entry, and then
 * looks up 64-bit sizes in the extra data with FindExtraField. ExtraFieldIsWhole works on a header
 * that ParseLocalHeader has filled in, and needs the same position.
 */
#include "olm/ZipFormat.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sys/types.h>
#include <unistd.h>

namespace ZipFormat {

// Built byte by byte, so p needs no alignment and the host's byte order does not matter: the bytes
// 50 4B give 0x4B50.
uint16_t Le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const unsigned char* p) {
    // Each byte is widened before its shift, since p[3] << 24 as a plain int could run into the
    // sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t Le64(const unsigned char* p) {
    return static_cast<uint64_t>(Le32(p)) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}

// Continues from crc, so an entry can be checked in pieces by passing each result to the next
// call; a new run starts with 0.
uint32_t Crc32(uint32_t crc, const unsigned char* data, uint64_t size) {
    uLong value = crc;
    while (size > 0) {
        // zlib takes the length as a uInt, so a larger buffer is fed in chunks of at most 1 GiB.
        const uInt chunk = static_cast<uInt>(std::min<uint64_t>(size, 1u << 30));
        value = crc32(value, data, chunk);
        data += chunk;
        size -= chunk;
    }
    return static_cast<uint32_t>(value);
}

uint64_t MostContent(uint16_t method, uint64_t dataSize) {
    if (method == kMethodStored) return dataSize;
    uint64_t most;
    // A product that does not fit in 64 bits counts as no bound. 100 deflated bytes give 103,200.
    if (method != kMethodDeflated || __builtin_mul_overflow(dataSize, uint64_t{1032}, &most)) return UINT64_MAX;
    return most;
}

std::string Hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

std::string DescribeReadError(int64_t code) {
    // The code is accepted with either sign, so a negated read result can be passed as it is.
    switch (code < 0 ? -code : code) {
        case ZIP_ER_CRC: return "its CRC-32 does not match its content";
        case ZIP_ER_EOF: return "the archive ends inside it";
        case ZIP_ER_INCONS: return "its size runs past the next entry of the archive";
        case ZIP_ER_ZLIB: return "its compressed data is damaged";
        case ZIP_ER_COMPNOTSUPP: return "it is compressed and cannot be read without the central directory";
        case ZIP_ER_READ: return "the archive cannot be read";
        case kErrorContentLost: return "its content is lost: the archive holds no data of it";
        case kErrorUnchecked:
            return "its content could not be checked: the archive holds no CRC-32 of it, so it may be incomplete or wrong";
        case kErrorPastDeclaredSize:
            return "its data goes on past the size its headers declare; the bytes past that size were dropped";
        default: return "its data cannot be read (error " + std::to_string(code < 0 ? -code : code) + ")";
    }
}

bool IsEndOfEntriesSignature(uint32_t signature) {
    return signature == kCentralRecordSignature || signature == kZip64EndRecordSignature ||
           signature == kZip64LocatorSignature || signature == kEndRecordSignature;
}

// Walks the fields, each a two-byte id and a two-byte length followed by that many bytes. The
// first match wins; without one, data and size are left untouched.
bool FindExtraField(const unsigned char* extra, size_t extraLength, uint16_t id, const unsigned char*& data,
                    size_t& size) {
    size_t at = 0;
    while (at + 4 <= extraLength) {
        const size_t fieldSize = Le16(extra + at + 2);
        if (Le16(extra + at) == id) {
            data = extra + at + 4;
            // A field that claims 16 bytes when only 10 are left gets size 10, so a caller must
            // compare size with what it needs before reading.
            size = std::min(extraLength, at + 4 + fieldSize) - (at + 4);
            return true;
        }
        at += 4 + fieldSize;
    }
    return false;
}

}  // namespace ZipFormat

using namespace ZipFormat;

namespace {

// The highest "version needed to extract" of the ZIP format (6.3).
constexpr unsigned kMaxVersionNeeded = 63;

// Compression methods ZIP writers use (stored, deflate, deflate64, bzip2, LZMA,
// zstd, xz, PPMd, ...).
bool IsKnownMethod(uint16_t method) {
    switch (method) {
        case 0: case 8: case 9: case 12: case 14: case 19: case 93: case 95: case 96: case 97: case 98:
            return true;
        default:
            return false;
    }
}

}  // namespace

int64_t ArchiveFile::ReadAt(uint64_t offset, void* buffer, uint64_t count) const {
    auto* out = static_cast<unsigned char*>(buffer);
    uint64_t done = 0;
    while (done < count) {
        const uint64_t at = offset + done;
        // An offset that off_t cannot hold ends the read like the end of the file, instead of
        // turning negative in the cast below.
        if (at > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) break;
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(count - done, 1u << 30));
        const ssize_t n = ::pread(fd, out + done, chunk, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes read before the failure are not reported, and bytesRead does not count them.
            return -1;
        }
        if (n == 0) break;
        done += static_cast<uint64_t>(n);
    }
    bytesRead += done;
    return static_cast<int64_t>(done);
}

uint32_t ArchiveFile::SignatureAt(uint64_t offset) const {
    unsigned char probe[4];
    // 0 is none of the record signatures, so callers can compare the result without a separate
    // check for failure.
    return offset < size && ReadAt(offset, probe, 4) == 4 ? Le32(probe) : 0;
}

ZipHeaderKind ParseLocalHeader(const ArchiveFile& file, uint64_t position, ZipLocalHeader& header, std::string* name,
                               bool zeroByteAllowed, bool anySignature, const unsigned char* held, size_t heldSize) {
    // Reset first, so that a place refused early leaves default values and not the fields of an
    // earlier parse.
    header = ZipLocalHeader{};
    if (file.fd < 0 || position >= file.size) return ZipHeaderKind::NotAHeader;
    unsigned char read[kLocalHeaderSize];
    const unsigned char* fixed = read;
    int64_t got = 0;
    if (held != nullptr && heldSize >= kLocalHeaderSize) {
        fixed = held;
        got = kLocalHeaderSize;
    } else {
        got = file.ReadAt(position, read, sizeof read);
    }
    // Four bytes are enough to recognise the end of the entries. An end record can be the last 22
    // bytes of the file, less than a local header's 30, so a short read is refused only after the
    // signature is looked at.
    if (got < 4) return ZipHeaderKind::NotAHeader;
    const uint32_t signature = Le32(fixed);
    if (!anySignature && IsEndOfEntriesSignature(signature)) return ZipHeaderKind::EndOfList;
    if ((!anySignature && signature != kLocalHeaderSignature) || got < static_cast<int64_t>(kLocalHeaderSize)) {
        return ZipHeaderKind::NotAHeader;
    }

    header.version = Le16(fixed + 4);
    header.flags = Le16(fixed + 6);
    header.method = Le16(fixed + 8);
    header.crc = Le32(fixed + 14);
    const uint32_t compressed32 = Le32(fixed + 18);
    const uint32_t uncompressed32 = Le32(fixed + 22);
    header.nameLength = Le16(fixed + 26);
    const size_t extraLength = Le16(fixed + 28);
    header.compressedSize = compressed32;
    header.uncompressedSize = uncompressed32;
    // A header at 1000 with a 9-byte name and 20 bytes of extra data has its data at 1059.
    header.dataOffset = position + kLocalHeaderSize + header.nameLength + extraLength;

    // Only the low byte of the version is compared; the high byte may hold anything.
    if ((header.version & 0xFF) > kMaxVersionNeeded || !IsKnownMethod(header.method) || header.nameLength == 0 ||
        header.dataOffset > file.size) {
        return ZipHeaderKind::NotAHeader;
    }
    std::vector<unsigned char> variable;
    const unsigned char* variableBytes = nullptr;
    // The held bytes may cover the fixed fields but not all of the name and extra data; both are
    // then read from the file.
    if (held != nullptr && heldSize >= kLocalHeaderSize + header.nameLength + extraLength) {
        variableBytes = held + kLocalHeaderSize;
    } else {
        variable.resize(header.nameLength + extraLength);
        if (file.ReadAt(position + kLocalHeaderSize, variable.data(), variable.size()) !=
            static_cast<int64_t>(variable.size())) {
            return ZipHeaderKind::NotAHeader;
        }
        variableBytes = variable.data();
    }
    const unsigned char* nameBytes = variableBytes;
    if (!zeroByteAllowed && std::memchr(nameBytes, 0, header.nameLength) != nullptr) return ZipHeaderKind::NotAHeader;
    // Assigned only after the checks above, so a refused header leaves the caller's name as it
    // was.
    if (name != nullptr) name->assign(reinterpret_cast<const char*>(nameBytes), header.nameLength);

    // Zip64: each size whose 32-bit field is 0xFFFFFFFF comes from the Zip64 extra
    // field, uncompressed size first.
    if (compressed32 == kZip64Marker || uncompressed32 == kZip64Marker) {
        const unsigned char* field = nullptr;
        size_t fieldSize = 0;
        // The Zip64 field holds only the sizes that did not fit: 16 bytes when both are marked, 8
        // when one is.
        const size_t needed = (uncompressed32 == kZip64Marker ? 8 : 0) + (compressed32 == kZip64Marker ? 8 : 0);
        if (!FindExtraField(variableBytes + header.nameLength, extraLength, kZip64ExtraId, field, fieldSize) ||
            fieldSize < needed) {
            // This is still an entry, with a usable name and data offset, but a marked size stays
            // at 0xFFFFFFFF, and failed makes Readable answer false.
            header.failed = true;
        } else {
            if (uncompressed32 == kZip64Marker) {
                header.uncompressedSize = Le64(field);
                field += 8;
            }
            if (compressed32 == kZip64Marker) header.compressedSize = Le64(field);
        }
    }
    return ZipHeaderKind::Entry;
}

bool IsArchivePath(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    // UTF-8: each lead byte followed by as many continuation bytes as it says
    // (C0, C1 and F5 to FF lead nothing).
    for (size_t i = 0; i < name.size();) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F) return false;
        size_t length = 1;
        // C0 and C1 could only lead overlong forms, and F5 upwards would pass U+10FFFF, which is
        // why the ranges start and end where they do.
        if (c >= 0xC2 && c <= 0xDF) length = 2;
        else if (c >= 0xE0 && c <= 0xEF) length = 3;
        else if (c >= 0xF0 && c <= 0xF4) length = 4;
        else if (c >= 0x80) return false;
        // Refuses a sequence cut off by the end of the name, which also keeps the reads below
        // within it.
        if (i + length > name.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return false;
        }
        // C1 control characters (U+0080 to U+009F).
        if (c == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0) return false;
        i += length;
    }
    return true;
}

// The header must come from a successful parse at this position: dataOffset minus start is then
// the length of the extra data, at most 65,535 bytes.
bool ExtraFieldIsWhole(const ArchiveFile& file, uint64_t position, const ZipLocalHeader& header) {
    const uint64_t start = position + kLocalHeaderSize + header.nameLength;
    std::vector<unsigned char> extra(static_cast<size_t>(header.dataOffset - start));
    if (file.ReadAt(start, extra.data(), extra.size()) != static_cast<int64_t>(extra.size())) return false;
    size_t at = 0;
    while (at + 4 <= extra.size()) at += 4 + Le16(extra.data() + at + 2);
    // A field length that runs past the end carries at beyond the size, and one to three stray
    // bytes leave it short; both answer false. An absent extra field answers true, as 0 equals 0.
    return at == extra.size();
}

void ZipListingProblems::Add(std::string text) {
    // A damaged archive can hold many bad regions; the report names the first ones.
    constexpr size_t kMaxProblems = 1000;
    // The closing line becomes entry 1,001, which lifts the count above the limit, so later calls
    // add nothing.
    if (m_problems.size() < kMaxProblems) m_problems.push_back(std::move(text));
    else if (m_problems.size() == kMaxProblems) m_problems.push_back("further damage is not listed");
}
