#include "olm/OLMFileProxy.h"
#include "olm/ZipFileSource.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "common/ReusedBuffer.h"

namespace {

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
// The highest "version needed to extract" of the ZIP format (6.3).
constexpr unsigned kMaxVersionNeeded = 63;
// Block size of skips and of whole-entry reads once the declared size is used up.
constexpr size_t kCopyBlock = 256 * 1024;
// Block size of the search for the next header in a damaged archive.
constexpr size_t kScanBlock = 64 * 1024;

// Central-directory record, Zip64 end record and locator, end record: no local
// header follows.
bool IsEndOfEntriesSignature(uint32_t signature) {
    return signature == 0x02014B50 || signature == 0x06064B50 || signature == 0x07064B50 ||
           signature == 0x06054B50;
}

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

uint32_t Crc32(uint32_t crc, const unsigned char* data, uint64_t size) {
    uLong value = crc;
    while (size > 0) {
        const uInt chunk = static_cast<uInt>(std::min<uint64_t>(size, 1u << 30));
        value = crc32(value, data, chunk);
        data += chunk;
        size -= chunk;
    }
    return static_cast<uint32_t>(value);
}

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

// The extra field `id` within `extra`: its data and size (cut at the end of the
// extra data). False when there is none.
bool FindExtraField(const unsigned char* extra, size_t extraLength, uint16_t id, const unsigned char*& data,
                    size_t& size) {
    size_t at = 0;
    while (at + 4 <= extraLength) {
        const size_t fieldSize = Le16(extra + at + 2);
        if (Le16(extra + at) == id) {
            data = extra + at + 4;
            size = std::min(extraLength, at + 4 + fieldSize) - (at + 4);
            return true;
        }
        at += 4 + fieldSize;
    }
    return false;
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

// pread until count bytes or the end of the file; the count read, -1 on an I/O error.
int64_t PreadAll(int fd, uint64_t offset, void* buffer, uint64_t count) {
    auto* out = static_cast<unsigned char*>(buffer);
    uint64_t done = 0;
    while (done < count) {
        const uint64_t at = offset + done;
        if (at > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) break;
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(count - done, 1u << 30));
        const ssize_t n = ::pread(fd, out + done, chunk, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(done);
}

}  // namespace

// Inflates a deflated entry read by its local header, from the start of its data.
struct OLMFileProxy::Inflater {
    z_stream stream{};
    bool ready = false;
    bool ended = false;     // the deflate stream ended
    int error = 0;          // ZIP_ER_* once no more can be made
    uint64_t consumed = 0;  // compressed bytes handed to zlib
    uint64_t produced = 0;  // bytes made
    std::vector<unsigned char> input = std::vector<unsigned char>(64 * 1024);

    Inflater() {
        ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK;
        if (!ready) error = ZIP_ER_MEMORY;
    }
    ~Inflater() {
        if (ready) inflateEnd(&stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Makes up to `want` bytes from the `available` compressed bytes at dataOffset;
    // `limitError` is the error once those are used up before the stream ends
    // (0: the data is damaged). Answers the count made.
    uint64_t Produce(int fd, uint64_t dataOffset, uint64_t available, int limitError, unsigned char* out,
                     uint64_t want) {
        uint64_t done = 0;
        while (done < want && !ended && error == 0) {
            if (stream.avail_in == 0) {
                if (consumed >= available) {
                    error = limitError != 0 ? limitError : ZIP_ER_ZLIB;
                    break;
                }
                const int64_t got = PreadAll(fd, dataOffset + consumed, input.data(),
                                             std::min<uint64_t>(input.size(), available - consumed));
                if (got <= 0) {
                    error = got < 0 ? ZIP_ER_READ : ZIP_ER_EOF;
                    break;
                }
                stream.next_in = input.data();
                stream.avail_in = static_cast<uInt>(got);
                consumed += static_cast<uint64_t>(got);
            }
            stream.next_out = out + done;
            stream.avail_out = static_cast<uInt>(std::min<uint64_t>(want - done, 1u << 30));
            const uInt before = stream.avail_out;
            const int result = inflate(&stream, Z_NO_FLUSH);
            const uint64_t made = before - stream.avail_out;
            done += made;
            produced += made;
            if (result == Z_STREAM_END) ended = true;
            else if (result == Z_BUF_ERROR && stream.avail_in == 0) continue;
            else if (result != Z_OK) error = ZIP_ER_ZLIB;
        }
        return done;
    }
};

OLMFileProxy::OLMFileProxy(std::string path) : m_path(std::move(path)) {}

OLMFileProxy::~OLMFileProxy() {
    if (m_zipFile != nullptr) zip_fclose(m_zipFile);
    if (m_archive != nullptr) zip_discard(m_archive);
    if (m_fd >= 0) ::close(m_fd);
}

bool OLMFileProxy::Open() {
    if (m_mode != Mode::NotOpen) return true;
    m_openError.clear();

    // One descriptor serves both attempts, so that both look at the same file.
    // Without blocking, so that a FIFO or a device named like an archive is
    // refused below instead of holding the loading thread in open().
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        m_openError = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        m_openError = std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        m_openError = "not a regular file";
        ::close(fd);
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        m_openError = std::strerror(errno);
        ::close(fd);
        return false;
    }
    m_fileSize = static_cast<uint64_t>(st.st_size);
    m_stopped = false;

    // libzip reads a duplicate of the descriptor through a source that owns it.
    // It would take an empty file for an empty archive: that is no archive.
    const int zipFd = m_fileSize > 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (zipFd >= 0) {
        auto* source = new ZipFileSource(zipFd, m_fileSize);
        source->poll = &m_poll;
        source->stopped = &m_stopped;
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* zipSource = zip_source_function_create(&ZipFileSource::Callback, source, &error);
        zip_t* archive = nullptr;
        if (zipSource == nullptr) {
            delete source;
        } else {
            archive = zip_open_from_source(zipSource, ZIP_RDONLY, &error);
            if (archive == nullptr) zip_source_free(zipSource);  // frees source
            else source->poll = nullptr;
        }
        zip_error_fini(&error);
        if (archive != nullptr) {
            const zip_int64_t count = zip_get_num_entries(archive, 0);
            if (count >= 0) {
                m_archive = archive;
                m_entryCount = static_cast<uint64_t>(count);
                m_mode = Mode::CentralDirectory;
                // Kept for the local headers' copies of the names.
                m_fd = fd;
                if (ChooseCentralDirectory()) {
                    PrepareCentralRecords();
                    return true;
                }
                // Records that do not explain the archive's bytes are not followed:
                // the archive is read by its local headers, with the records as
                // the second copy of the names and sizes.
                zip_discard(m_archive);
                m_archive = nullptr;
                m_entryCount = 0;
                m_mode = Mode::LocalHeaders;
                PrepareCentralRecords();
                return true;
            }
            zip_discard(archive);
        }
        if (m_stopped) {
            m_openError = "the opening was stopped";
            ::close(fd);
            return false;
        }
    }

    m_fd = fd;
    m_mode = Mode::LocalHeaders;
    ChooseCentralDirectory();
    // Without libzip's view, the records' failing to explain the archive is no news.
    m_distrust.clear();
    PrepareCentralRecords();
    return true;
}

void OLMFileProxy::GetListingProgress(uint64_t& done, uint64_t& total) const {
    if (m_mode == Mode::LocalHeaders) {
        done = std::min(m_nextHeader, m_fileSize);
        total = m_fileSize;
    } else {
        done = m_nextIndex;
        total = m_entryCount;
    }
}

void OLMFileProxy::Rewind() {
    m_stopped = false;
    m_listed = 0;
    m_endOfList = false;
    m_endedEarly = false;
    m_listingProblems.clear();
    m_nextIndex = 0;
    m_nextHeader = 0;
    if (!m_distrust.empty()) AddListingProblem(m_distrust);
    LoadCentralDirectory();
}

bool OLMFileProxy::NextEntry(ZipEntryInfo& info) {
    info.name.clear();
    info.position = 0;
    info.size = 0;
    info.otherName.clear();
    info.namesDiffer = false;
    if (m_poll && (m_listed++ & 0xFF) == 0) {
        uint64_t done = 0, total = 0;
        GetListingProgress(done, total);
        if (m_poll(done, total)) m_stopped = true;
    }
    if (m_stopped) return false;
    if (m_mode == Mode::LocalHeaders) {
        if (ScanNextLocalHeader(info)) {
            MatchCentralRecords(info.position, info);
            return true;
        }
        NameUnlistedCentralRecords();
        ForgetCentralNames();
        return false;
    }
    if (m_archive == nullptr || m_endOfList) return false;

    while (m_nextIndex < m_entryCount) {
        const uint64_t index = m_nextIndex++;
        zip_stat_t st;
        zip_stat_init(&st);
        // Entries libzip cannot describe are passed over and named.
        if (zip_stat_index(m_archive, index, ZIP_FL_ENC_RAW, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0 ||
            st.name == nullptr) {
            AddListingProblem("central-directory record " + std::to_string(index) +
                              " cannot be read; its entry was skipped");
            continue;
        }
        info.name = st.name;
        if (index < m_central.size() && index < m_readBy.size()) {
            const CentralRecord& record = m_central[index];
            const uint32_t reader = m_readBy[index];
            if (reader != index) {
                // Another record lists this local entry: it is read once.
                AddListingProblem("central-directory record " + std::to_string(index) + " (" + record.name +
                                  ") points at the entry at byte " + std::to_string(record.localOffset) +
                                  " that record " + std::to_string(reader) + " (" + m_central[reader].name +
                                  ") already lists; it was not read again");
                continue;
            }
            // The record's own bytes: libzip hands out a zero byte as a space.
            info.name = record.name;
            if (record.hasLocal && record.localNameDiffers) {
                info.otherName = record.localName;
                info.namesDiffer = true;
            }
        }
        info.position = index;
        info.size = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
        return true;
    }
    m_endOfList = true;
    ForgetCentralNames();
    return false;
}

bool OLMFileProxy::ReadEntry(uint64_t position, ByteVector& bytes) {
    const size_t start = bytes.size();
    std::string problem;
    if (ReadEntryChecked(position, bytes, problem) == EntryState::Intact) return true;
    bytes.resize(start);
    return false;
}

OLMFileProxy::EntryState OLMFileProxy::ReadEntryChecked(uint64_t position, ByteVector& bytes, std::string& problem) {
    problem.clear();
    if (m_mode == Mode::CentralDirectory) return ReadZipEntry(position, bytes, problem);
    if (m_mode == Mode::LocalHeaders) return ReadStoredEntry(position, bytes, problem);
    problem = "the archive is not open";
    return EntryState::Unreadable;
}

std::string OLMFileProxy::DescribeReadError(int64_t code) {
    switch (code < 0 ? -code : code) {
        case ZIP_ER_CRC: return "its CRC-32 does not match its content";
        case ZIP_ER_EOF: return "the archive ends inside it";
        case ZIP_ER_INCONS: return "its size runs past the next entry of the archive";
        case ZIP_ER_ZLIB: return "its compressed data is damaged";
        case ZIP_ER_COMPNOTSUPP: return "it is compressed and cannot be read without the central directory";
        case ZIP_ER_READ: return "the archive cannot be read";
        case kErrorPastDeclaredSize:
            return "its data goes on past the size its headers declare; the bytes past that size were dropped";
        default: return "its data cannot be read (error " + std::to_string(code < 0 ? -code : code) + ")";
    }
}

void OLMFileProxy::AddListingProblem(std::string text) {
    // A damaged archive can hold many bad regions; the report names the first ones.
    constexpr size_t kMaxProblems = 1000;
    if (m_listingProblems.size() < kMaxProblems) m_listingProblems.push_back(std::move(text));
    else if (m_listingProblems.size() == kMaxProblems) m_listingProblems.push_back("further damage is not listed");
}

bool OLMFileProxy::GetEntrySize(uint64_t position, uint64_t& size) const {
    if (m_mode == Mode::CentralDirectory) {
        if (m_archive == nullptr || position >= m_entryCount) return false;
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(m_archive, position, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) return false;
        size = st.size;
        return true;
    }
    if (m_mode == Mode::LocalHeaders) {
        LocalHeader header;
        if (EntryHeaderAt(position, header, nullptr) != HeaderKind::Entry || header.failed) return false;
        size = header.uncompressedSize;
        return true;
    }
    return false;
}

bool OLMFileProxy::OpenEntryAt(uint64_t position) {
    if (m_zipFile != nullptr) {
        zip_fclose(m_zipFile);
        m_zipFile = nullptr;
    }
    m_openHeaderValid = false;
    // A newly chosen entry is read from its start.
    m_readPosition = 0;
    if (position > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        m_currentEntry = -1;
        return false;
    }
    m_currentEntry = static_cast<int64_t>(position);
    return OpenEntry();
}

bool OLMFileProxy::OpenEntry() {
    if (m_currentEntry < 0) return false;
    const uint64_t position = static_cast<uint64_t>(m_currentEntry);

    if (m_mode == Mode::CentralDirectory) {
        if (m_zipFile != nullptr) {
            zip_fclose(m_zipFile);
            m_zipFile = nullptr;
        }
        return OpenZipEntry();
    }

    if (m_mode == Mode::LocalHeaders) {
        // The header is parsed here once; every Read of the entry uses the result.
        m_openHeaderValid = false;
        LocalHeader header;
        if (EntryHeaderAt(position, header, nullptr) != HeaderKind::Entry || !header.Readable()) return false;
        // An entry the archive holds only part of opens too: its bytes are read, then
        // Read answers the error.
        m_openHeader = header;
        m_openLimit = LimitOf(position, header);
        m_inflater.reset();
        m_openHeaderValid = true;
        m_crc = 0;
        m_crcPosition = 0;
        m_crcKnown = header.HasCrc();
        return true;
    }
    return false;
}

void OLMFileProxy::CloseEntry() {
    if (m_zipFile != nullptr) {
        zip_fclose(m_zipFile);
        m_zipFile = nullptr;
    }
    m_openHeaderValid = false;
    m_inflater.reset();
    m_currentEntry = -1;
    m_readPosition = 0;
}

bool OLMFileProxy::Seek(uint64_t offset, int origin) {
    uint64_t target = 0;
    switch (origin) {
    case 0:
        target = offset;
        break;
    case 1:
        if (offset > std::numeric_limits<uint64_t>::max() - m_readPosition) return false;
        target = m_readPosition + offset;
        break;
    case 2:
        if (offset > m_readPosition) return false;
        target = m_readPosition - offset;
        break;
    default:
        return false;
    }
    if (m_zipFile != nullptr && target != m_readPosition) {
        // An open libzip entry is moved for real; stored entries seek directly,
        // compressed ones are reopened and read forward to the target.
        if (target <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) &&
            zip_fseek(m_zipFile, static_cast<zip_int64_t>(target), SEEK_SET) == 0) {
            m_readPosition = target;
            return true;
        }
        zip_fclose(m_zipFile);
        m_zipFile = zip_fopen_index(m_archive, static_cast<uint64_t>(m_currentEntry), 0);
        m_readPosition = 0;
        if (m_zipFile == nullptr) return false;
        return SkipZipEntryTo(target);
    }
    m_readPosition = target;
    return true;
}

int64_t OLMFileProxy::Read(unsigned char* buffer, uint64_t count) {
    if (m_currentEntry < 0 || buffer == nullptr || count == 0) return 0;
    if (m_mode == Mode::CentralDirectory) {
        if (m_zipFile == nullptr) return 0;
        if (m_readPosition >= m_openDeclared) {
            // At the declared size the entry ends; data that inflates further is damage.
            unsigned char probe;
            const zip_int64_t n = zip_fread(m_zipFile, &probe, 1);
            if (n < 0) return ZipFileErrorCode(m_zipFile);
            return n > 0 ? -kErrorPastDeclaredSize : 0;
        }
        const uint64_t chunk = std::min<uint64_t>(count, m_openDeclared - m_readPosition);
        const zip_int64_t n = zip_fread(m_zipFile, buffer, chunk);
        // A checksum mismatch is noticed only after the last byte was delivered; it
        // is answered as an error all the same.
        if (n < 0) return ZipFileErrorCode(m_zipFile);
        m_readPosition += static_cast<uint64_t>(n);
        return n;
    }
    if (m_mode == Mode::LocalHeaders) return ReadStored(buffer, count);
    return 0;
}

// ---------------------------------------------------------------------------
// Central-directory mode

bool OLMFileProxy::OpenZipEntry() {
    const uint64_t index = static_cast<uint64_t>(m_currentEntry);
    if (m_archive == nullptr || index >= m_entryCount) return false;
    m_zipFile = zip_fopen_index(m_archive, index, 0);
    if (m_zipFile == nullptr) return false;
    zip_stat_t st;
    zip_stat_init(&st);
    m_openDeclared = DeclaredSize(index, zip_stat_index(m_archive, index, 0, &st) == 0 &&
                                                 (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0);
    // Reopening the current entry keeps the read position.
    const uint64_t target = m_readPosition;
    m_readPosition = 0;
    if (target != 0 && !SkipZipEntryTo(target)) {
        zip_fclose(m_zipFile);
        m_zipFile = nullptr;
        return false;
    }
    return true;
}

uint64_t OLMFileProxy::DeclaredSize(uint64_t index, uint64_t central) const {
    if (index < m_central.size() && m_central.size() == m_entryCount && m_central[index].hasLocal)
        return std::max(central, m_central[index].localUncompressed);
    return central;
}

bool OLMFileProxy::SkipZipEntryTo(uint64_t target) {
    auto scratch = std::make_unique_for_overwrite<unsigned char[]>(kCopyBlock);
    while (m_readPosition < target) {
        const uint64_t want = std::min<uint64_t>(kCopyBlock, target - m_readPosition);
        const zip_int64_t n = zip_fread(m_zipFile, scratch.get(), want);
        if (n < 0 && !IsCrcError(m_zipFile)) return false;
        if (n <= 0) break;  // past the end: later reads answer 0
        m_readPosition += static_cast<uint64_t>(n);
    }
    m_readPosition = target;
    return true;
}

OLMFileProxy::EntryState OLMFileProxy::ReadZipEntry(uint64_t index, ByteVector& bytes, std::string& problem) {
    if (m_archive == nullptr || index >= m_entryCount) {
        problem = "the archive holds no such entry";
        return EntryState::Unreadable;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(m_archive, index, 0, &st) != 0) {
        problem = "its central-directory record cannot be read";
        return EntryState::Unreadable;
    }
    // The declared size sizes the buffer only as far as the file could hold it;
    // the rest is appended as it arrives, up to the declared size.
    const uint64_t central = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
    const uint64_t declared = std::min(DeclaredSize(index, central), m_wholeEntryLimit);
    if (central > m_wholeEntryLimit) {
        problem = "it is larger than " + std::to_string(m_wholeEntryLimit) + " bytes";
        return EntryState::Unreadable;
    }
    ZipFileHandle file(zip_fopen_index(m_archive, index, 0));
    if (!file) {
        problem = DescribeReadError(zip_error_code_zip(zip_get_error(m_archive)));
        return EntryState::Unreadable;
    }

    const size_t start = bytes.size();
    const uint64_t expected = std::min<uint64_t>(declared, m_fileSize);
    bytes.resize(start + static_cast<size_t>(expected));

    size_t used = start;
    int error = 0;
    bool atEnd = false;
    while (used < bytes.size()) {
        const zip_int64_t n = zip_fread(file.get(), bytes.data() + used, bytes.size() - used);
        if (n < 0) error = zip_error_code_zip(zip_file_get_error(file.get()));
        if (n <= 0) {
            atEnd = true;
            break;
        }
        used += static_cast<size_t>(n);
    }
    bytes.resize(used);
    if (error == 0 && !atEnd) {
        // Nearly always this only finds the end: the block is one the run keeps.
        const ReusedBuffer scratch(kCopyBlock);
        while (bytes.size() - start < declared) {
            const uint64_t want = std::min<uint64_t>(kCopyBlock, declared - (bytes.size() - start));
            const zip_int64_t n = zip_fread(file.get(), scratch.Bytes(), want);
            if (n < 0) error = zip_error_code_zip(zip_file_get_error(file.get()));
            if (n <= 0) {
                atEnd = true;
                break;
            }
            bytes.insert(bytes.end(), scratch.Bytes(), scratch.Bytes() + n);
        }
        if (!atEnd) {
            // The declared size is reached: data that inflates further is damage.
            unsigned char probe;
            const zip_int64_t n = zip_fread(file.get(), &probe, 1);
            if (n < 0) error = zip_error_code_zip(zip_file_get_error(file.get()));
            else if (n > 0) error = kErrorPastDeclaredSize;
        }
    }
    if (error == 0 && bytes.size() - start != central) error = ZIP_ER_INCONS;
    if (error == 0) return EntryState::Intact;
    problem = DescribeReadError(error);
    return EntryState::Damaged;
}

// ---------------------------------------------------------------------------
// Local-header mode

int64_t OLMFileProxy::ReadAt(uint64_t offset, void* buffer, uint64_t count) const {
    return PreadAll(m_fd, offset, buffer, count);
}

OLMFileProxy::HeaderKind OLMFileProxy::ParseLocalHeader(uint64_t position, LocalHeader& header,
                                                         std::string* name, bool recordPoints) const {
    header = LocalHeader{};
    if (m_fd < 0 || position >= m_fileSize) return HeaderKind::NotAHeader;
    unsigned char fixed[kLocalHeaderSize];
    const int64_t got = ReadAt(position, fixed, sizeof fixed);
    if (got < 4) return HeaderKind::NotAHeader;
    const uint32_t signature = Le32(fixed);
    if (IsEndOfEntriesSignature(signature)) return HeaderKind::EndOfList;
    if (signature != kLocalHeaderSignature || got < static_cast<int64_t>(kLocalHeaderSize)) {
        return HeaderKind::NotAHeader;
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
    header.dataOffset = position + kLocalHeaderSize + header.nameLength + extraLength;

    // What a ZIP writer can produce: a known version and method, a name, and a
    // name and extra field the file holds whole.
    if ((header.version & 0xFF) > kMaxVersionNeeded || !IsKnownMethod(header.method) || header.nameLength == 0 ||
        header.dataOffset > m_fileSize) {
        return HeaderKind::NotAHeader;
    }
    std::vector<unsigned char> variable(header.nameLength + extraLength);
    if (ReadAt(position + kLocalHeaderSize, variable.data(), variable.size()) !=
        static_cast<int64_t>(variable.size())) {
        return HeaderKind::NotAHeader;
    }
    const unsigned char* nameBytes = variable.data();
    // A zero byte marks a false header met while searching; where the central
    // directory says an entry starts, it is a damaged name instead.
    if (std::memchr(nameBytes, 0, header.nameLength) != nullptr && !recordPoints && !IsCentralOffset(position))
        return HeaderKind::NotAHeader;
    if (name != nullptr) name->assign(reinterpret_cast<const char*>(nameBytes), header.nameLength);

    // Zip64: each size whose 32-bit field is 0xFFFFFFFF comes from the Zip64 extra
    // field, uncompressed size first.
    if (compressed32 == kZip64Marker || uncompressed32 == kZip64Marker) {
        const unsigned char* field = nullptr;
        size_t fieldSize = 0;
        const size_t needed = (uncompressed32 == kZip64Marker ? 8 : 0) + (compressed32 == kZip64Marker ? 8 : 0);
        if (!FindExtraField(variable.data() + header.nameLength, extraLength, kZip64ExtraId, field, fieldSize) ||
            fieldSize < needed) {
            header.failed = true;
        } else {
            if (uncompressed32 == kZip64Marker) {
                header.uncompressedSize = Le64(field);
                field += 8;
            }
            if (compressed32 == kZip64Marker) header.compressedSize = Le64(field);
        }
    }
    return HeaderKind::Entry;
}

uint64_t OLMFileProxy::FindNextHeader(uint64_t from) const {
    // Blocks overlap by three bytes so that a signature across a block edge is seen.
    std::vector<unsigned char> block(kScanBlock);
    uint64_t at = from;
    while (at < m_fileSize) {
        if (m_poll && m_poll(at, m_fileSize)) {
            m_stopped = true;
            return m_fileSize;
        }
        const int64_t got = ReadAt(at, block.data(), block.size());
        if (got < 4) break;
        const size_t n = static_cast<size_t>(got);
        for (size_t i = 0; i + 4 <= n; ++i) {
            if (block[i] != 'P' || block[i + 1] != 'K') continue;
            const uint32_t signature = Le32(block.data() + i);
            if (signature != kLocalHeaderSignature && !IsEndOfEntriesSignature(signature)) continue;
            LocalHeader header;
            if (ParseLocalHeader(at + i, header, nullptr) != HeaderKind::NotAHeader) return at + i;
        }
        if (n < block.size()) break;
        at += n - 3;
    }
    return m_fileSize;
}

bool OLMFileProxy::ScanNextLocalHeader(ZipEntryInfo& info) {
    while (m_fd >= 0 && !m_endOfList && !m_stopped) {
        const uint64_t position = m_nextHeader;
        if (position >= m_fileSize) {
            // No central directory came, and the end records name none: the file
            // stops where the archive's writing stopped.
            m_endedEarly = m_directoryOffset >= m_fileSize;
            m_endOfList = true;
            return false;
        }
        LocalHeader header;
        std::string name;
        HeaderKind kind = ParseLocalHeader(position, header, &name);
        if (kind == HeaderKind::Entry && !m_centralListed.empty()) {
            // A name or extra field that runs over a place where a record says another
            // entry starts has a damaged length: the header is not read as one.
            const auto next = std::upper_bound(m_byOffset.begin(), m_byOffset.end(), position,
                                               [this](uint64_t p, uint32_t i) { return p < m_central[i].localOffset; });
            if (next != m_byOffset.end() && m_central[*next].localOffset < header.dataOffset) {
                LocalHeader other;
                const CentralRecord* own = RecordAt(position, name);
                if (ParseLocalHeader(m_central[*next].localOffset, other, nullptr, true) == HeaderKind::Entry ||
                    (own != nullptr && own->name.size() != header.nameLength) || !ExtraFieldIsWhole(position, header)) {
                    kind = HeaderKind::NotAHeader;
                }
            }
        }
        if (kind == HeaderKind::EndOfList) {
            m_endOfList = true;
            return false;
        }
        if (kind == HeaderKind::NotAHeader) {
            // A data descriptor behind an entry's data is passed over quietly.
            unsigned char probe[4];
            if (ReadAt(position, probe, 4) == 4 && Le32(probe) == kDataDescriptorSignature) {
                LocalHeader next;
                for (uint64_t length : {16, 24}) {
                    if (ParseLocalHeader(position + length, next, nullptr) != HeaderKind::NotAHeader ||
                        position + length == m_fileSize) {
                        m_nextHeader = position + length;
                        break;
                    }
                }
                if (m_nextHeader != position) continue;
            }
            // Damage: go on at the next header that can be read.
            const uint64_t next = FindNextHeader(position + 1);
            AddListingProblem("bytes " + std::to_string(position) + " to " + std::to_string(next - 1) + " (" +
                              std::to_string(next - position) + " bytes) hold no readable entry and were skipped");
            m_nextHeader = next;
            continue;
        }

        // Where a central-directory record describes the entry and the header's own
        // sizes do not lead to the next entry but the record's do, the record's are
        // taken: the entry's data is skipped whole, never read as entries.
        if (const CentralRecord* record = RecordAt(position, name)) {
            const bool headerFits =
                !header.failed && (header.DataSize() != 0 || (header.flags & 0x0008) == 0) &&
                EndsAtBoundary(header.dataOffset + header.DataSize());
            const bool differs = header.failed || record->compressedSize != header.compressedSize ||
                                 record->uncompressedSize != header.uncompressedSize;
            if (!headerFits && differs && EndsAtBoundary(header.dataOffset + record->compressedSize)) {
                const SizeFix fix{record->compressedSize, record->uncompressedSize, record->crc, true, 0};
                m_sizeFixes[position] = fix;
                m_limits.erase(position);
                ApplySizeFix(header, fix);
            } else if (header.method == 8 && record->uncompressedSize > header.uncompressedSize) {
                // The record declares more: inflating stops at its size instead.
                const SizeFix fix{0, 0, 0, false, record->uncompressedSize};
                m_sizeFixes[position] = fix;
                ApplySizeFix(header, fix);
            }
        }
        if (header.failed) {
            AddListingProblem("the entry " + name + " at byte " + std::to_string(position) +
                              " declares Zip64 sizes it does not hold; it was skipped");
            m_nextHeader = FindNextHeader(header.dataOffset);
            continue;
        }
        const EntryLimit limit = LimitOf(position, header);
        if (limit.errorCode == ZIP_ER_EOF) {
            AddListingProblem("the archive ends inside the entry " + name + " (" + std::to_string(limit.available) +
                              " of " + std::to_string(header.DataSize()) + " bytes)");
        } else if (limit.errorCode == ZIP_ER_INCONS) {
            AddListingProblem("the size of the entry " + name + " runs past the next entry; " +
                              std::to_string(limit.available) + " of " + std::to_string(header.DataSize()) +
                              " bytes were kept");
        }
        if (limit.errorCode != 0) m_limits[position] = limit;
        else m_limits.erase(position);
        m_nextHeader = header.dataOffset + limit.available;
        if (!header.Readable()) {
            AddListingProblem("the entry " + name + " cannot be read without the central directory (" +
                              (header.method != 0 ? "it is compressed" : "its stored sizes differ") + ")");
        }
        info.name = std::move(name);
        info.position = position;
        info.size = header.uncompressedSize;
        return true;
    }
    return false;
}

const OLMFileProxy::CentralRecord* OLMFileProxy::RecordAt(uint64_t position, const std::string& name) const {
    if (m_centralListed.empty()) return nullptr;
    const auto from = std::lower_bound(m_byOffset.begin(), m_byOffset.end(), position,
                                       [this](uint32_t i, uint64_t p) { return m_central[i].localOffset < p; });
    const CentralRecord* first = nullptr;
    for (auto it = from; it != m_byOffset.end() && m_central[*it].localOffset == position; ++it) {
        if (m_central[*it].name == name) return &m_central[*it];
        if (first == nullptr) first = &m_central[*it];
    }
    return first;
}

void OLMFileProxy::ApplySizeFix(LocalHeader& header, const SizeFix& fix) {
    header.recordUncompressed = fix.recordUncompressed;
    if (!fix.sizes) return;
    header.compressedSize = fix.compressedSize;
    header.uncompressedSize = fix.uncompressedSize;
    header.crc = fix.crc;
    header.flags = static_cast<uint16_t>(header.flags & ~0x0008);
    header.failed = false;
}

OLMFileProxy::HeaderKind OLMFileProxy::EntryHeaderAt(uint64_t position, LocalHeader& header, std::string* name) const {
    const HeaderKind kind = ParseLocalHeader(position, header, name);
    if (kind != HeaderKind::Entry) return kind;
    const auto fix = m_sizeFixes.find(position);
    if (fix != m_sizeFixes.end()) ApplySizeFix(header, fix->second);
    return kind;
}

bool OLMFileProxy::ExtraFieldIsWhole(uint64_t position, const LocalHeader& header) const {
    const uint64_t start = position + kLocalHeaderSize + header.nameLength;
    std::vector<unsigned char> extra(static_cast<size_t>(header.dataOffset - start));
    if (ReadAt(start, extra.data(), extra.size()) != static_cast<int64_t>(extra.size())) return false;
    size_t at = 0;
    while (at + 4 <= extra.size()) at += 4 + Le16(extra.data() + at + 2);
    return at == extra.size();
}

bool OLMFileProxy::EndsAtBoundary(uint64_t end) const {
    if (end == m_fileSize || end == m_directoryOffset) return true;
    if (end > m_fileSize) return false;
    LocalHeader next;
    unsigned char probe[4];
    return ParseLocalHeader(end, next, nullptr) != HeaderKind::NotAHeader ||
           (ReadAt(end, probe, 4) == 4 && Le32(probe) == kDataDescriptorSignature);
}

OLMFileProxy::EntryLimit OLMFileProxy::LimitOf(uint64_t position, const LocalHeader& header) const {
    EntryLimit limit;
    const uint64_t size = header.DataSize();
    const uint64_t room = m_fileSize - std::min(m_fileSize, header.dataOffset);
    limit.available = std::min(size, room);
    if (limit.available < size) limit.errorCode = ZIP_ER_EOF;
    // The listing knows where the next entry starts; the data may not run into it.
    const auto known = m_limits.find(position);
    if (known != m_limits.end() && known->second.available <= limit.available) return known->second;
    if (known != m_limits.end() || size == 0) return limit;

    const uint64_t end = header.dataOffset + limit.available;
    if (end >= m_fileSize && limit.errorCode == 0) return limit;
    // The data must end where a header or the central directory starts, or at the
    // end of the file; otherwise the size is wrong, and the entry ends at the first
    // header met inside what its size claims.
    LocalHeader next;
    unsigned char probe[4];
    if (limit.errorCode == 0 &&
        (ParseLocalHeader(end, next, nullptr) != HeaderKind::NotAHeader ||
         (ReadAt(end, probe, 4) == 4 && Le32(probe) == kDataDescriptorSignature))) {
        return limit;
    }
    const uint64_t found = FindNextHeader(header.dataOffset);
    if (found < end) {
        limit.available = found - header.dataOffset;
        limit.errorCode = ZIP_ER_INCONS;
    }
    return limit;
}

OLMFileProxy::EntryState OLMFileProxy::ReadStoredEntry(uint64_t position, ByteVector& bytes, std::string& problem) {
    LocalHeader header;
    if (EntryHeaderAt(position, header, nullptr) != HeaderKind::Entry) {
        problem = "no entry starts at byte " + std::to_string(position);
        return EntryState::Unreadable;
    }
    if (!header.Readable()) {
        problem = DescribeReadError(header.method != 0 ? ZIP_ER_COMPNOTSUPP : ZIP_ER_INCONS);
        return EntryState::Unreadable;
    }
    if (header.method == 8) return ReadDeflatedEntry(position, header, bytes, problem);
    const uint64_t size = header.DataSize();
    if (size == 0) return EntryState::Intact;
    if (size > m_wholeEntryLimit) {
        problem = "it is larger than " + std::to_string(m_wholeEntryLimit) + " bytes";
        return EntryState::Unreadable;
    }
    // Only what the file holds is allocated, whatever the size claims.
    const EntryLimit limit = LimitOf(position, header);
    const size_t start = bytes.size();
    bytes.resize(start + static_cast<size_t>(limit.available));
    const int64_t got = ReadAt(header.dataOffset, bytes.data() + start, limit.available);
    if (got < 0) {
        bytes.resize(start);
        problem = DescribeReadError(ZIP_ER_READ);
        return EntryState::Unreadable;
    }
    bytes.resize(start + static_cast<size_t>(got));
    int error = limit.errorCode;
    if (static_cast<uint64_t>(got) < limit.available) error = ZIP_ER_EOF;
    if (error == 0 && header.HasCrc() &&
        Crc32(0, bytes.data() + start, static_cast<uint64_t>(got)) != header.crc) {
        error = ZIP_ER_CRC;
    }
    if (error == 0) return EntryState::Intact;
    problem = DescribeReadError(error);
    return EntryState::Damaged;
}

OLMFileProxy::EntryState OLMFileProxy::ReadDeflatedEntry(uint64_t position, const LocalHeader& header,
                                                          ByteVector& bytes, std::string& problem) {
    if (header.uncompressedSize > m_wholeEntryLimit) {
        problem = "it is larger than " + std::to_string(m_wholeEntryLimit) + " bytes";
        return EntryState::Unreadable;
    }
    const uint64_t declared = std::min(header.DeclaredSize(), m_wholeEntryLimit);
    const EntryLimit limit = LimitOf(position, header);
    Inflater inflater;
    const size_t start = bytes.size();
    // Grows as the bytes arrive, never past the declared size.
    const ReusedBuffer scratch(kCopyBlock);
    while (inflater.produced < declared && !inflater.ended && inflater.error == 0) {
        const uint64_t n = inflater.Produce(m_fd, header.dataOffset, limit.available, limit.errorCode, scratch.Bytes(),
                                            std::min<uint64_t>(kCopyBlock, declared - inflater.produced));
        bytes.insert(bytes.end(), scratch.Bytes(), scratch.Bytes() + n);
    }
    int error = inflater.error;
    if (error == 0 && !inflater.ended) {
        // The declared size is reached: anything more is damage.
        unsigned char probe;
        if (inflater.Produce(m_fd, header.dataOffset, limit.available, limit.errorCode, &probe, 1) != 0)
            error = kErrorPastDeclaredSize;
        else error = inflater.error;
    }
    // Whole is what the local header declares (the size the listing gave).
    if (error == 0 && inflater.produced != header.uncompressedSize) error = ZIP_ER_INCONS;
    if (error == 0 && header.HasCrc() &&
        Crc32(0, bytes.data() + start, static_cast<uint64_t>(bytes.size() - start)) != header.crc) {
        error = ZIP_ER_CRC;
    }
    if (error == 0) return EntryState::Intact;
    problem = DescribeReadError(error);
    return EntryState::Damaged;
}

int64_t OLMFileProxy::ReadInflated(unsigned char* buffer, uint64_t count) {
    const uint64_t declared = m_openHeader.DeclaredSize();
    const uint64_t available = m_openLimit.available;
    const int limitError = m_openLimit.errorCode;
    if (!m_inflater || m_readPosition < m_inflater->produced) m_inflater = std::make_unique<Inflater>();
    Inflater& inflater = *m_inflater;
    // Moving forward: the bytes between are made and dropped.
    if (inflater.produced < m_readPosition && inflater.produced < declared) {
        const ReusedBuffer scratch(kCopyBlock);
        while (inflater.produced < std::min(m_readPosition, declared) && !inflater.ended && inflater.error == 0) {
            inflater.Produce(m_fd, m_openHeader.dataOffset, available, limitError, scratch.Bytes(),
                             std::min<uint64_t>(kCopyBlock, std::min(m_readPosition, declared) - inflater.produced));
        }
    }
    if (m_readPosition >= declared) {
        if (inflater.produced < declared) return inflater.error != 0 ? -inflater.error : -ZIP_ER_INCONS;
        if (inflater.ended && inflater.produced != m_openHeader.uncompressedSize) return -ZIP_ER_INCONS;
        if (inflater.error == 0 && !inflater.ended) {
            unsigned char probe;
            if (inflater.Produce(m_fd, m_openHeader.dataOffset, available, limitError, &probe, 1) != 0)
                return -kErrorPastDeclaredSize;
        }
        if (inflater.error != 0) return -inflater.error;
        if (m_crcKnown && m_crcPosition == declared && m_crc != m_openHeader.crc) return -ZIP_ER_CRC;
        return 0;
    }
    if (inflater.ended && inflater.produced == m_readPosition) {
        // The stream ended before the record's larger size: whole only at the local
        // header's.
        if (inflater.produced != m_openHeader.uncompressedSize) return -ZIP_ER_INCONS;
        if (m_crcKnown && m_crcPosition == inflater.produced && m_crc != m_openHeader.crc) return -ZIP_ER_CRC;
        return 0;
    }
    if (inflater.produced < m_readPosition) return inflater.error != 0 ? -inflater.error : -ZIP_ER_INCONS;
    const uint64_t n = inflater.Produce(m_fd, m_openHeader.dataOffset, available, limitError, buffer,
                                        std::min(count, declared - m_readPosition));
    if (n == 0) {
        if (inflater.ended && inflater.error == 0) return ReadInflated(buffer, count);  // the end, just met
        return inflater.error != 0 ? -inflater.error : -ZIP_ER_INCONS;
    }
    if (m_readPosition > m_crcPosition) {
        m_crcKnown = false;
    } else if (m_readPosition + n > m_crcPosition) {
        const uint64_t skip = m_crcPosition - m_readPosition;
        m_crc = Crc32(m_crc, buffer + skip, n - skip);
        m_crcPosition = m_readPosition + n;
    }
    m_readPosition += n;
    return static_cast<int64_t>(n);
}

int64_t OLMFileProxy::ReadStored(unsigned char* buffer, uint64_t count) {
    if (!m_openHeaderValid) return 0;
    if (m_openHeader.method == 8) return ReadInflated(buffer, count);
    const uint64_t size = m_openLimit.available;
    if (m_readPosition >= size) {
        if (m_openLimit.errorCode != 0) return -m_openLimit.errorCode;
        // The whole entry was read once from its start: its checksum must match.
        if (m_crcKnown && m_crcPosition == size && m_crc != m_openHeader.crc) return -ZIP_ER_CRC;
        return 0;
    }
    const uint64_t want = std::min(count, size - m_readPosition);
    const int64_t got = ReadAt(m_openHeader.dataOffset + m_readPosition, buffer, want);
    if (got < 0) return -ZIP_ER_READ;
    if (got == 0) return -ZIP_ER_EOF;  // the file ends inside the entry's data
    const uint64_t n = static_cast<uint64_t>(got);
    if (m_readPosition > m_crcPosition) {
        m_crcKnown = false;  // bytes were skipped: the checksum cannot be followed
    } else if (m_readPosition + n > m_crcPosition) {
        const uint64_t skip = m_crcPosition - m_readPosition;
        m_crc = Crc32(m_crc, buffer + skip, n - skip);
        m_crcPosition = m_readPosition + n;
    }
    m_readPosition += n;
    return got;
}

// ---------------------------------------------------------------------------
// The central directory: which one is the archive's, and whether it explains it

std::vector<uint64_t> OLMFileProxy::FindCentralDirectories() const {
    std::vector<uint64_t> found;
    // The end record sits within the last 64 KiB (its comment) of the file; the
    // Zip64 end record and locator come right before it.
    const uint64_t tailSize =
        std::min<uint64_t>(m_fileSize, kEndRecordSize + 0xFFFF + kZip64LocatorSize + kZip64EndRecordSize);
    const uint64_t tailStart = m_fileSize - tailSize;
    std::vector<unsigned char> tail(static_cast<size_t>(tailSize));
    if (tailSize < kEndRecordSize || ReadAt(tailStart, tail.data(), tailSize) != static_cast<int64_t>(tailSize))
        return found;
    auto isRecordAt = [this](uint64_t offset) {
        unsigned char probe[4];
        return offset < m_fileSize && ReadAt(offset, probe, 4) == 4 && Le32(probe) == kCentralRecordSignature;
    };
    auto add = [&found](uint64_t offset) {
        if (std::find(found.begin(), found.end(), offset) == found.end()) found.push_back(offset);
    };
    // The directory a Zip64 end record at `at` points at, or the file size.
    auto zip64Directory = [&](uint64_t at) -> uint64_t {
        unsigned char record[kZip64EndRecordSize];
        if (at < m_fileSize && ReadAt(at, record, sizeof record) == static_cast<int64_t>(sizeof record) &&
            Le32(record) == kZip64EndRecordSignature && isRecordAt(Le64(record + 48))) {
            return Le64(record + 48);
        }
        return m_fileSize;
    };
    for (size_t i = tail.size() - kEndRecordSize + 1; i-- > 0;) {
        const unsigned char* end = tail.data() + i;
        if (Le32(end) != kEndRecordSignature || i + kEndRecordSize + Le16(end + 20) > tail.size()) continue;
        const uint32_t start32 = Le32(end + 16);
        if (start32 != kZip64Marker && isRecordAt(start32)) {
            add(start32);
            return found;
        }
        // The Zip64 end record: where the locator says, else (a damaged locator)
        // the nearest one before the end record.
        const bool locator = i >= kZip64LocatorSize && Le32(end - kZip64LocatorSize) == kZip64LocatorSignature;
        uint64_t zip64End = m_fileSize;
        if (locator) {
            zip64End = Le64(end - kZip64LocatorSize + 8);
        } else {
            for (size_t j = i; j-- > 0;) {
                if (j + kZip64EndRecordSize <= i && Le32(tail.data() + j) == kZip64EndRecordSignature) {
                    zip64End = tailStart + j;
                    break;
                }
            }
        }
        const uint64_t pointed = zip64Directory(zip64End);
        if (pointed < m_fileSize) add(pointed);
        // The archive's own Zip64 end record sits right before its locator; a
        // locator that points elsewhere may point into an entry's data.
        if (locator && i >= kZip64LocatorSize + kZip64EndRecordSize) {
            const uint64_t own = zip64Directory(tailStart + i - kZip64LocatorSize - kZip64EndRecordSize);
            if (own < m_fileSize) add(own);
        }
        return found;
    }
    return found;
}

std::vector<OLMFileProxy::CentralRecord> OLMFileProxy::ReadCentralRecords(uint64_t at) const {
    std::vector<CentralRecord> records;
    std::vector<unsigned char> variable;
    while (at < m_fileSize) {
        unsigned char fixed[kCentralRecordSize];
        if (ReadAt(at, fixed, sizeof fixed) != static_cast<int64_t>(sizeof fixed) ||
            Le32(fixed) != kCentralRecordSignature) {
            break;
        }
        const uint32_t compressed32 = Le32(fixed + 20);
        const uint32_t uncompressed32 = Le32(fixed + 24);
        const size_t nameLength = Le16(fixed + 28);
        const size_t extraLength = Le16(fixed + 30);
        const size_t commentLength = Le16(fixed + 32);
        const uint32_t offset32 = Le32(fixed + 42);
        variable.resize(nameLength + extraLength);
        if (ReadAt(at + kCentralRecordSize, variable.data(), variable.size()) != static_cast<int64_t>(variable.size()))
            break;
        CentralRecord record;
        record.name.assign(reinterpret_cast<const char*>(variable.data()), nameLength);
        record.flags = Le16(fixed + 8);
        record.method = Le16(fixed + 10);
        record.crc = Le32(fixed + 16);
        record.compressedSize = compressed32;
        record.uncompressedSize = uncompressed32;
        record.localOffset = offset32;
        if (compressed32 == kZip64Marker || uncompressed32 == kZip64Marker || offset32 == kZip64Marker) {
            // The Zip64 field holds the values whose 32-bit fields are 0xFFFFFFFF, in
            // the order uncompressed size, compressed size, local-header offset.
            const unsigned char* field = nullptr;
            size_t fieldSize = 0;
            if (FindExtraField(variable.data() + nameLength, extraLength, kZip64ExtraId, field, fieldSize)) {
                size_t used = 0;
                auto take = [&](uint64_t& value) {
                    if (used + 8 <= fieldSize) value = Le64(field + used);
                    used += 8;
                };
                if (uncompressed32 == kZip64Marker) take(record.uncompressedSize);
                if (compressed32 == kZip64Marker) take(record.compressedSize);
                if (offset32 == kZip64Marker) take(record.localOffset);
            }
        }
        records.push_back(std::move(record));
        at += kCentralRecordSize + nameLength + extraLength + commentLength;
    }
    return records;
}

bool OLMFileProxy::CheckCentralDirectory(std::vector<CentralRecord>& records, uint64_t directory,
                                         std::string& why) const {
    std::vector<uint32_t> order(records.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&records](uint32_t a, uint32_t b) { return records[a].localOffset < records[b].localOffset; });
    auto describe = [&records](uint32_t i) {
        return "central-directory record " + std::to_string(i) + " (" + records[i].name + ")";
    };
    bool explains = true;
    auto fail = [&](std::string text) {
        if (explains) why = std::move(text);
        explains = false;
    };
    uint64_t expected = 0;  // where the next entry must start
    for (size_t first = 0; first < order.size();) {
        size_t last = first + 1;
        while (last < order.size() && records[order[last]].localOffset == records[order[first]].localOffset) ++last;
        const uint64_t offset = records[order[first]].localOffset;
        const uint64_t next = last < order.size() ? records[order[last]].localOffset : directory;
        LocalHeader header;
        std::string local;
        const bool found =
            offset < directory && ParseLocalHeader(offset, header, &local, true) == HeaderKind::Entry;
        // Of records sharing an entry, the one whose name its local header repeats
        // describes it, else the first.
        uint32_t reader = order[first];
        bool named = false;
        for (size_t k = first; k < last; ++k) {
            CentralRecord& record = records[order[k]];
            record.hasLocal = found;
            if (!found) continue;
            record.localUncompressed = header.uncompressedSize;
            record.localNameDiffers = record.name != local;
            if (record.localNameDiffers) record.localName = local;
            else if (!named) {
                reader = order[k];
                named = true;
            }
        }
        if (!found) {
            fail(describe(reader) + " points at byte " + std::to_string(offset) +
                 (offset >= directory ? ", past the entries" : ", where no entry starts"));
            first = last;
            continue;
        }
        if (offset > expected) {
            fail("no central-directory record accounts for bytes " + std::to_string(expected) + " to " +
                 std::to_string(offset - 1));
        } else if (offset < expected) {
            fail(describe(reader) + " points at byte " + std::to_string(offset) + ", inside the entry before it");
        }
        const CentralRecord& record = records[reader];
        if (record.method != header.method) {
            fail(describe(reader) + " gives compression method " + std::to_string(record.method) +
                 ", its local header " + std::to_string(header.method));
        } else if (((record.flags ^ header.flags) & 0x0001) != 0) {
            fail(describe(reader) + " and its local header disagree on whether the entry is encrypted");
        } else if (record.method == 0 && record.compressedSize != record.uncompressedSize) {
            fail(describe(reader) + " gives its stored entry " + std::to_string(record.compressedSize) +
                 " bytes of data but " + std::to_string(record.uncompressedSize) + " bytes of content");
        } else if (!header.failed && (header.flags & 0x0008) == 0 && header.compressedSize == record.compressedSize &&
                   header.uncompressedSize != record.uncompressedSize) {
            // (Where the compressed sizes differ, the record's explain the bytes and
            // the header's are the damaged ones.)
            fail(describe(reader) + " gives its entry " + std::to_string(record.uncompressedSize) +
                 " bytes of content, its local header " + std::to_string(header.uncompressedSize));
        }
        uint64_t end = header.dataOffset + record.compressedSize;
        if ((record.flags & 0x0008) != 0) {
            // A data descriptor follows the data: 12 or 20 bytes, 16 or 24 with its signature.
            unsigned char probe[4];
            const bool signed_ = ReadAt(end, probe, 4) == 4 && Le32(probe) == kDataDescriptorSignature;
            const uint64_t shortEnd = end + (signed_ ? 16 : 12), longEnd = end + (signed_ ? 24 : 20);
            end = longEnd == next ? longEnd : shortEnd;
        }
        if (end > next && last < order.size() && explains) {
            fail("the entry at byte " + std::to_string(offset) + " that " + describe(reader) + " describes runs to byte " +
                 std::to_string(end) + ", past byte " + std::to_string(next) + " where " + describe(order[last]) +
                 " points");
        }
        expected = std::max(expected, end);
        first = last;
    }
    if (expected < directory) {
        fail(order.empty() ? "the central directory lists no entry"
                           : "no central-directory record accounts for bytes " + std::to_string(expected) + " to " +
                                 std::to_string(directory - 1));
    } else if (expected > directory) {
        fail("the last entry's data runs into the central directory at byte " + std::to_string(directory));
    }
    return explains;
}

bool OLMFileProxy::ChooseCentralDirectory() {
    m_distrust.clear();
    m_central.clear();
    m_centralLoaded = false;
    m_directoryOffset = m_fileSize;
    const std::vector<uint64_t> candidates = FindCentralDirectories();
    if (candidates.empty()) return true;
    std::vector<CentralRecord> pointed = ReadCentralRecords(candidates.front());
    bool agrees = true;
    if (m_mode == Mode::CentralDirectory) {
        // The records must be the ones libzip lists: libzip may settle on another
        // end record, one that an entry's data holds, when the last one does not
        // satisfy it. (libzip hands out a zero byte of a name as a space.)
        agrees = pointed.size() == m_entryCount;
        for (uint64_t i = 0; agrees && i < pointed.size(); ++i) {
            const char* name = zip_get_name(m_archive, i, ZIP_FL_ENC_RAW);
            const std::string& own = pointed[i].name;
            agrees = name != nullptr && std::strlen(name) == own.size() &&
                     std::equal(own.begin(), own.end(), name,
                                [](char a, char b) { return a == b || (a == '\0' && b == ' '); });
        }
    }
    std::string why;
    const bool explains = CheckCentralDirectory(pointed, candidates.front(), why);
    if (explains && !agrees) {
        m_distrust = "the central directory at byte " + std::to_string(candidates.front()) +
                     " explains the archive, but an earlier end record names another one; the archive was read "
                     "entry by entry";
        m_central = std::move(pointed);
        m_directoryOffset = candidates.front();
        m_centralLoaded = true;
        return false;
    }
    if (!explains) {
        for (size_t i = 1; i < candidates.size(); ++i) {
            std::vector<CentralRecord> other = ReadCentralRecords(candidates[i]);
            std::string otherWhy;
            if (other.empty() || !CheckCentralDirectory(other, candidates[i], otherWhy)) continue;
            m_distrust = "the end records point at a central directory at byte " + std::to_string(candidates.front()) +
                         " that does not explain the archive (" + why +
                         "); the archive's own central directory is the one at byte " + std::to_string(candidates[i]) +
                         ", and the archive was read entry by entry";
            m_central = std::move(other);
            m_directoryOffset = candidates[i];
            m_centralLoaded = true;
            return false;
        }
        m_distrust = "its central directory does not explain the archive (" + why +
                     "); the archive was read entry by entry";
    }
    m_central = std::move(pointed);
    m_directoryOffset = candidates.front();
    m_centralLoaded = true;
    return explains;
}

void OLMFileProxy::LoadCentralDirectory() {
    m_readBy.clear();
    m_byOffset.clear();
    m_centralListed.clear();
    m_centralNamed = false;
    m_unlistedNames.clear();
    m_foundOutside.clear();
    if (m_fd < 0) return;
    if (!m_centralLoaded) {
        m_central.clear();
        if (m_directoryOffset < m_fileSize) {
            m_central = ReadCentralRecords(m_directoryOffset);
            std::string why;
            CheckCentralDirectory(m_central, m_directoryOffset, why);
        }
        m_centralLoaded = true;
    }
    PrepareCentralRecords();
}

void OLMFileProxy::PrepareCentralRecords() {
    std::vector<uint32_t> byOffset(m_central.size());
    for (uint32_t i = 0; i < byOffset.size(); ++i) byOffset[i] = i;
    std::stable_sort(byOffset.begin(), byOffset.end(), [this](uint32_t a, uint32_t b) {
        return m_central[a].localOffset < m_central[b].localOffset;
    });
    m_byOffset = std::move(byOffset);
    if (m_mode == Mode::LocalHeaders) {
        m_centralListed.assign(m_central.size(), false);
        return;
    }
    if (m_central.size() != m_entryCount) {
        m_central.clear();
        m_byOffset.clear();
        return;
    }
    // Records that share a local entry: the one whose name the local header
    // repeats lists it, else the first.
    const std::vector<uint32_t>& order = m_byOffset;
    m_readBy.resize(m_central.size());
    for (size_t first = 0; first < order.size();) {
        size_t last = first + 1;
        while (last < order.size() && m_central[order[last]].localOffset == m_central[order[first]].localOffset) ++last;
        uint32_t reader = order[first];
        for (size_t k = first; k < last; ++k) {
            const CentralRecord& record = m_central[order[k]];
            if (record.hasLocal && !record.localNameDiffers) {
                reader = order[k];
                break;
            }
        }
        for (size_t k = first; k < last; ++k) m_readBy[order[k]] = reader;
        first = last;
    }
}

void OLMFileProxy::ForgetCentralNames() {
    for (CentralRecord& record : m_central) {
        std::string().swap(record.name);
        std::string().swap(record.localName);
    }
    m_centralLoaded = false;
}

bool OLMFileProxy::IsCentralOffset(uint64_t offset) const {
    const auto at = std::lower_bound(m_byOffset.begin(), m_byOffset.end(), offset,
                                     [this](uint32_t i, uint64_t p) { return m_central[i].localOffset < p; });
    return at != m_byOffset.end() && m_central[*at].localOffset == offset;
}

void OLMFileProxy::MatchCentralRecords(uint64_t position, ZipEntryInfo& info) {
    if (m_centralListed.empty()) return;
    const auto from = std::lower_bound(m_byOffset.begin(), m_byOffset.end(), position,
                                       [this](uint32_t i, uint64_t p) { return m_central[i].localOffset < p; });
    auto to = from;
    while (to != m_byOffset.end() && m_central[*to].localOffset == position) ++to;
    if (from == to) {
        // The archive has a central directory, and no record of it points here.
        // (Named at the end of the listing, once it is known whether the directory
        // describes any entry at all.)
        if (!m_central.empty() && m_foundOutside.size() < 100000) m_foundOutside.emplace_back(info.name, position);
        return;
    }
    auto chosen = std::find_if(from, to, [&](uint32_t i) { return m_central[i].name == info.name; });
    if (chosen == to) {
        chosen = from;
        info.otherName = m_central[*chosen].name;
        info.namesDiffer = true;
    }
    for (auto it = from; it != to; ++it) {
        m_centralListed[*it] = true;
        if (it == chosen) continue;
        AddListingProblem("central-directory record " + std::to_string(*it) + " (" + m_central[*it].name +
                          ") points at the entry at byte " + std::to_string(position) + " that record " +
                          std::to_string(*chosen) + " (" + m_central[*chosen].name +
                          ") already lists; it was not read again");
    }
}

void OLMFileProxy::NameUnlistedCentralRecords() {
    if (m_centralNamed || m_centralListed.size() != m_central.size()) return;
    m_centralNamed = true;
    if (!m_central.empty() && !m_foundOutside.empty() &&
        std::none_of(m_centralListed.begin(), m_centralListed.end(), [](bool listed) { return listed; })) {
        // A directory that describes none of the entries is not the archive's.
        AddListingProblem("the central directory at byte " + std::to_string(m_directoryOffset) +
                          " describes none of the archive's entries; it is not the archive's own and was not used");
        return;
    }
    for (const auto& [name, position] : m_foundOutside) {
        AddListingProblem("the entry " + name + " at byte " + std::to_string(position) +
                          " has no central-directory record; it was found by its local header and read");
    }
    std::sort(m_foundOutside.begin(), m_foundOutside.end());
    for (uint32_t i = 0; i < m_central.size(); ++i) {
        if (m_centralListed[i]) continue;
        const auto found = std::lower_bound(m_foundOutside.begin(), m_foundOutside.end(), m_central[i].name,
                                            [](const auto& entry, const std::string& n) { return entry.first < n; });
        if (found != m_foundOutside.end() && found->first == m_central[i].name) {
            AddListingProblem("central-directory record " + std::to_string(i) + " (" + m_central[i].name +
                              ") points at byte " + std::to_string(m_central[i].localOffset) +
                              ", where its entry does not start; the entry was found at byte " +
                              std::to_string(found->second));
            continue;
        }
        m_unlistedNames.push_back(m_central[i].name);
        AddListingProblem("central-directory record " + std::to_string(i) + " (" + m_central[i].name +
                          ") points at byte " + std::to_string(m_central[i].localOffset) +
                          ", where no readable entry starts; its entry was not read");
    }
}
