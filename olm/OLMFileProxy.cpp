#include "olm/OLMFileProxy.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kMaxNameLength = 1023;
constexpr size_t kMaxExtraLength = 1023;
constexpr uint32_t kZip64Marker = 0xFFFFFFFF;
constexpr uint16_t kZip64ExtraId = 0x0001;
// Block size of skips and of whole-entry reads once the declared size is used up.
constexpr size_t kCopyBlock = 256 * 1024;

uint16_t Le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t Le64(const unsigned char* p) {
    return static_cast<uint64_t>(Le32(p)) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Negative Read result for a libzip error of an open entry.
int64_t ZipFileErrorCode(zip_file_t* file) {
    const int code = zip_error_code_zip(zip_file_get_error(file));
    return -static_cast<int64_t>(code > 0 ? code : ZIP_ER_INTERNAL);
}

bool IsCrcError(zip_file_t* file) {
    return zip_error_code_zip(zip_file_get_error(file)) == ZIP_ER_CRC;
}

// Closes a libzip entry when a whole-entry read leaves early.
struct ZipFileCloser {
    void operator()(zip_file_t* f) const {
        if (f != nullptr) zip_fclose(f);
    }
};
using ZipFileHandle = std::unique_ptr<zip_file_t, ZipFileCloser>;

}  // namespace

OLMFileProxy::OLMFileProxy(std::string path) : path_(std::move(path)) {}

OLMFileProxy::~OLMFileProxy() {
    if (zipFile_ != nullptr) zip_fclose(zipFile_);
    if (archive_ != nullptr) zip_discard(archive_);
    if (fd_ >= 0) ::close(fd_);
}

bool OLMFileProxy::Open() {
    if (mode_ != Mode::NotOpen) return true;
    openError_.clear();

    // One descriptor serves both attempts, so that both look at the same file.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        openError_ = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        openError_ = std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        openError_ = "not a regular file";
        ::close(fd);
        return false;
    }
    fileSize_ = static_cast<uint64_t>(st.st_size);

    // libzip takes ownership of the duplicate only when it accepts the archive.
    const int zipFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (zipFd >= 0) {
        int error = 0;
        zip_t* archive = zip_fdopen(zipFd, 0, &error);
        if (archive != nullptr) {
            const zip_int64_t count = zip_get_num_entries(archive, 0);
            if (count >= 0) {
                archive_ = archive;
                entryCount_ = static_cast<uint64_t>(count);
                mode_ = Mode::CentralDirectory;
                ::close(fd);
                return true;
            }
            zip_discard(archive);
        } else {
            ::close(zipFd);
        }
    }

    fd_ = fd;
    mode_ = Mode::LocalHeaders;
    return true;
}

void OLMFileProxy::Rewind() {
    endOfList_ = false;
    nextIndex_ = 0;
    nextHeader_ = 0;
}

bool OLMFileProxy::NextEntry(ZipEntryInfo& info) {
    info.name.clear();
    info.position = 0;
    info.size = 0;
    if (mode_ == Mode::LocalHeaders) return ScanNextLocalHeader(info);
    if (archive_ == nullptr || endOfList_) return false;

    while (nextIndex_ < entryCount_) {
        const uint64_t index = nextIndex_++;
        zip_stat_t st;
        zip_stat_init(&st);
        // Entries libzip cannot describe are passed over.
        if (zip_stat_index(archive_, index, ZIP_FL_ENC_RAW, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0 ||
            st.name == nullptr) {
            continue;
        }
        info.name = st.name;
        info.position = index;
        info.size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
        return true;
    }
    endOfList_ = true;
    return false;
}

bool OLMFileProxy::ReadEntry(uint64_t position, ByteVector& bytes) {
    if (mode_ == Mode::CentralDirectory) return ReadZipEntry(position, bytes);
    if (mode_ == Mode::LocalHeaders) return ReadStoredEntry(position, bytes);
    return false;
}

bool OLMFileProxy::OpenEntryAt(uint64_t position) {
    if (zipFile_ != nullptr) {
        zip_fclose(zipFile_);
        zipFile_ = nullptr;
    }
    openHeaderValid_ = false;
    // A newly chosen entry is read from its start.
    readPosition_ = 0;
    if (position > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        currentEntry_ = -1;
        return false;
    }
    currentEntry_ = static_cast<int64_t>(position);
    return OpenEntry();
}

bool OLMFileProxy::OpenEntry() {
    if (currentEntry_ < 0) return false;
    const uint64_t position = static_cast<uint64_t>(currentEntry_);

    if (mode_ == Mode::CentralDirectory) {
        if (zipFile_ != nullptr) {
            zip_fclose(zipFile_);
            zipFile_ = nullptr;
        }
        return OpenZipEntry();
    }

    if (mode_ == Mode::LocalHeaders) {
        // The header is parsed here once; every Read of the entry uses the result.
        openHeaderValid_ = false;
        LocalHeader header;
        if (!ParseLocalHeader(position, header, nullptr) || !header.Readable()) return false;
        const uint64_t size = header.DataSize();
        if (header.dataOffset > fileSize_ || size > fileSize_ - header.dataOffset) return false;
        openHeader_ = header;
        openHeaderValid_ = true;
        return true;
    }
    return false;
}

void OLMFileProxy::CloseEntry() {
    if (zipFile_ != nullptr) {
        zip_fclose(zipFile_);
        zipFile_ = nullptr;
    }
    openHeaderValid_ = false;
    currentEntry_ = -1;
    readPosition_ = 0;
}

bool OLMFileProxy::Seek(uint64_t offset, int origin) {
    uint64_t target = 0;
    switch (origin) {
    case 0:
        target = offset;
        break;
    case 1:
        if (offset > std::numeric_limits<uint64_t>::max() - readPosition_) return false;
        target = readPosition_ + offset;
        break;
    case 2:
        if (offset > readPosition_) return false;
        target = readPosition_ - offset;
        break;
    default:
        return false;
    }
    if (zipFile_ != nullptr && target != readPosition_) {
        // An open libzip entry is moved for real; stored entries seek directly,
        // compressed ones are reopened and read forward to the target.
        if (target <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) &&
            zip_fseek(zipFile_, static_cast<zip_int64_t>(target), SEEK_SET) == 0) {
            readPosition_ = target;
            return true;
        }
        zip_fclose(zipFile_);
        zipFile_ = zip_fopen_index(archive_, static_cast<uint64_t>(currentEntry_), 0);
        readPosition_ = 0;
        if (zipFile_ == nullptr) return false;
        return SkipZipEntryTo(target);
    }
    readPosition_ = target;
    return true;
}

int64_t OLMFileProxy::Read(unsigned char* buffer, uint64_t count) {
    if (currentEntry_ < 0 || buffer == nullptr || count == 0) return 0;
    if (mode_ == Mode::CentralDirectory) {
        if (zipFile_ == nullptr) return 0;
        const uint64_t chunk = std::min<uint64_t>(count, std::numeric_limits<int64_t>::max());
        const zip_int64_t n = zip_fread(zipFile_, buffer, chunk);
        if (n < 0) {
            // A checksum mismatch is noticed only after the last byte was delivered.
            if (IsCrcError(zipFile_)) return 0;
            return ZipFileErrorCode(zipFile_);
        }
        readPosition_ += static_cast<uint64_t>(n);
        return n;
    }
    if (mode_ == Mode::LocalHeaders) return ReadStored(buffer, count);
    return 0;
}

// ---------------------------------------------------------------------------
// Central-directory mode

bool OLMFileProxy::OpenZipEntry() {
    const uint64_t index = static_cast<uint64_t>(currentEntry_);
    if (archive_ == nullptr || index >= entryCount_) return false;
    zipFile_ = zip_fopen_index(archive_, index, 0);
    if (zipFile_ == nullptr) return false;
    // Reopening the current entry keeps the read position.
    const uint64_t target = readPosition_;
    readPosition_ = 0;
    if (target != 0 && !SkipZipEntryTo(target)) {
        zip_fclose(zipFile_);
        zipFile_ = nullptr;
        return false;
    }
    return true;
}

bool OLMFileProxy::SkipZipEntryTo(uint64_t target) {
    auto scratch = std::make_unique_for_overwrite<unsigned char[]>(kCopyBlock);
    while (readPosition_ < target) {
        const uint64_t want = std::min<uint64_t>(kCopyBlock, target - readPosition_);
        const zip_int64_t n = zip_fread(zipFile_, scratch.get(), want);
        if (n < 0 && !IsCrcError(zipFile_)) return false;
        if (n <= 0) break;  // past the end: later reads answer 0
        readPosition_ += static_cast<uint64_t>(n);
    }
    readPosition_ = target;
    return true;
}

bool OLMFileProxy::ReadZipEntry(uint64_t index, ByteVector& bytes) {
    if (archive_ == nullptr || index >= entryCount_) return false;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, index, 0, &st) != 0) return false;
    ZipFileHandle file(zip_fopen_index(archive_, index, 0));
    if (!file) return false;

    const size_t start = bytes.size();
    // The declared size sizes the buffer only as far as the file could hold it;
    // anything beyond is appended as it arrives.
    const uint64_t declared = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
    if (declared > wholeEntryLimit_) return false;
    const uint64_t expected = std::min<uint64_t>(declared, fileSize_);
    bytes.resize(start + static_cast<size_t>(expected));

    size_t used = start;
    bool failed = false;
    bool atEnd = false;
    while (used < bytes.size()) {
        const zip_int64_t n = zip_fread(file.get(), bytes.data() + used, bytes.size() - used);
        if (n < 0) failed = !IsCrcError(file.get());
        if (n <= 0) {
            atEnd = true;
            break;
        }
        used += static_cast<size_t>(n);
    }
    bytes.resize(used);
    if (!failed && !atEnd) {
        auto scratch = std::make_unique_for_overwrite<unsigned char[]>(kCopyBlock);
        for (;;) {
            const zip_int64_t n = zip_fread(file.get(), scratch.get(), kCopyBlock);
            if (n < 0) failed = !IsCrcError(file.get());
            if (n <= 0) break;
            // More than the entry declared: the content still may not pass the limit.
            if (static_cast<uint64_t>(n) > wholeEntryLimit_ - (bytes.size() - start)) {
                failed = true;
                break;
            }
            bytes.insert(bytes.end(), scratch.get(), scratch.get() + n);
        }
    }
    if (failed) {
        bytes.resize(start);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Local-header mode

int64_t OLMFileProxy::ReadAt(uint64_t offset, void* buffer, uint64_t count) const {
    auto* out = static_cast<unsigned char*>(buffer);
    uint64_t done = 0;
    while (done < count) {
        const uint64_t at = offset + done;
        if (at > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) break;
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(count - done, 1u << 30));
        const ssize_t n = ::pread(fd_, out + done, chunk, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(done);
}

bool OLMFileProxy::ParseLocalHeader(uint64_t position, LocalHeader& header, std::string* name) {
    header = LocalHeader{};
    if (fd_ < 0) return false;
    // Header, name and extra field come in one read.
    unsigned char buffer[kLocalHeaderSize + kMaxNameLength + kMaxExtraLength];
    const int64_t got = ReadAt(position, buffer, sizeof buffer);
    if (got < static_cast<int64_t>(kLocalHeaderSize) || Le32(buffer) != kLocalHeaderSignature) return false;
    const uint64_t available = static_cast<uint64_t>(got);

    header.method = Le16(buffer + 8);
    const uint32_t compressed32 = Le32(buffer + 18);
    const uint32_t uncompressed32 = Le32(buffer + 22);
    const size_t nameLength = Le16(buffer + 26);
    const size_t extraLength = Le16(buffer + 28);
    header.compressedSize = compressed32;
    header.uncompressedSize = uncompressed32;
    header.dataOffset = SaturatingAdd(position, kLocalHeaderSize + nameLength + extraLength);

    if (nameLength == 0 || nameLength > kMaxNameLength) {
        header.failed = true;
    } else if (kLocalHeaderSize + nameLength > available) {
        header.failed = true;  // the file ends inside the name
    } else if (name != nullptr) {
        name->append(reinterpret_cast<const char*>(buffer + kLocalHeaderSize), nameLength);
    }

    const unsigned char* extra = buffer + kLocalHeaderSize + nameLength;
    bool extraRead = false;
    if (extraLength > kMaxExtraLength || nameLength > kMaxNameLength) {
        header.failed = true;
    } else if (extraLength > 0) {
        if (kLocalHeaderSize + nameLength + extraLength > available) {
            header.failed = true;
        } else {
            extraRead = true;
        }
    }

    // Zip64: each size whose 32-bit field is 0xFFFFFFFF comes from the Zip64 extra
    // field, uncompressed size first.
    if (compressed32 == kZip64Marker || uncompressed32 == kZip64Marker) {
        bool found = false;
        if (extraRead) {
            size_t at = 0;
            while (at + 4 <= extraLength) {
                const uint16_t id = Le16(extra + at);
                const size_t fieldSize = Le16(extra + at + 2);
                const size_t fieldEnd = std::min(extraLength, at + 4 + fieldSize);
                if (id == kZip64ExtraId) {
                    size_t value = at + 4;
                    found = true;
                    if (uncompressed32 == kZip64Marker) {
                        if (value + 8 > fieldEnd) {
                            found = false;
                        } else {
                            header.uncompressedSize = Le64(extra + value);
                            value += 8;
                        }
                    }
                    if (found && compressed32 == kZip64Marker) {
                        if (value + 8 > fieldEnd) {
                            found = false;
                        } else {
                            header.compressedSize = Le64(extra + value);
                        }
                    }
                    break;
                }
                at += 4 + fieldSize;
            }
        }
        if (!found) header.failed = true;
    }
    return true;
}

bool OLMFileProxy::ScanNextLocalHeader(ZipEntryInfo& info) {
    if (fd_ < 0 || endOfList_) return false;
    const uint64_t position = nextHeader_;
    LocalHeader header;
    if (!ParseLocalHeader(position, header, &info.name)) {
        endOfList_ = true;
        return false;
    }
    info.position = position;
    info.size = header.uncompressedSize;
    if (!header.Readable()) {
        endOfList_ = true;
        return false;
    }
    nextHeader_ = SaturatingAdd(header.dataOffset, header.DataSize());
    return true;
}

bool OLMFileProxy::ReadStoredEntry(uint64_t position, ByteVector& bytes) {
    LocalHeader header;
    if (!ParseLocalHeader(position, header, nullptr) || !header.Readable()) return false;
    const uint64_t size = header.DataSize();
    if (size == 0) return true;
    if (size > wholeEntryLimit_) return false;
    // A size the file cannot hold is a truncated or damaged archive: nothing is allocated.
    if (header.dataOffset > fileSize_ || size > fileSize_ - header.dataOffset) return false;

    const size_t start = bytes.size();
    bytes.resize(start + static_cast<size_t>(size));
    const int64_t got = ReadAt(header.dataOffset, bytes.data() + start, size);
    if (got != static_cast<int64_t>(size)) {
        bytes.resize(start);
        return false;
    }
    return true;
}

int64_t OLMFileProxy::ReadStored(unsigned char* buffer, uint64_t count) {
    if (!openHeaderValid_) return 0;
    const uint64_t size = openHeader_.DataSize();
    if (readPosition_ >= size) return 0;
    const uint64_t want = std::min(count, size - readPosition_);
    const int64_t got = ReadAt(openHeader_.dataOffset + readPosition_, buffer, want);
    if (got < 0) return -ZIP_ER_READ;
    if (got == 0) return -ZIP_ER_EOF;  // the file ends inside the entry's data
    readPosition_ += static_cast<uint64_t>(got);
    return got;
}
