#include "olm/OLMFileProxy.h"
#include "olm/ZipFileSource.h"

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

#include "common/ReusedBuffer.h"

using ZipFormat::kCopyBlock;

namespace {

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

OLMFileProxy::OLMFileProxy(std::string path) : m_path(std::move(path)) {}

OLMFileProxy::~OLMFileProxy() {
    if (m_zipFile != nullptr) zip_fclose(m_zipFile);
    if (m_archive != nullptr) zip_discard(m_archive);
    if (m_file.fd >= 0) ::close(m_file.fd);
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
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    m_stopped = false;

    // libzip reads a duplicate of the descriptor through a source that owns it.
    // It would take an empty file for an empty archive: that is no archive.
    const int zipFd = fileSize > 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (zipFd >= 0) {
        auto* source = new ZipFileSource(zipFd, fileSize);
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
                m_file = ArchiveFile{fd, fileSize};
                if (m_directory.Choose(m_file, [this](const auto& records) { return AgreesWithLibzip(records); })) {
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

    m_file = ArchiveFile{fd, fileSize};
    m_mode = Mode::LocalHeaders;
    const bool explains = m_directory.Choose(m_file, {});
    // Without libzip's view, the records' failing to explain the archive is no news.
    m_directory.ClearDistrust();
    m_walk.SetDirectoryExplains(explains && m_directory.Offset() < fileSize);
    PrepareCentralRecords();
    return true;
}

bool OLMFileProxy::AgreesWithLibzip(const std::vector<ZipCentralRecord>& records) const {
    // libzip may settle on another end record, one that an entry's data holds,
    // when the last one does not satisfy it. (libzip hands out a zero byte of a
    // name as a space.)
    if (records.size() != m_entryCount) return false;
    for (uint64_t i = 0; i < records.size(); ++i) {
        const char* name = zip_get_name(m_archive, i, ZIP_FL_ENC_RAW);
        const std::string& own = records[i].name;
        if (name == nullptr || std::strlen(name) != own.size() ||
            !std::equal(own.begin(), own.end(), name, [](char a, char b) { return a == b || (a == '\0' && b == ' '); }))
            return false;
    }
    return true;
}

void OLMFileProxy::GetListingProgress(uint64_t& done, uint64_t& total) const {
    if (m_mode == Mode::LocalHeaders) {
        done = std::min(m_walk.Position(), m_file.size);
        total = m_file.size;
    } else {
        done = m_nextIndex;
        total = m_entryCount;
    }
}

void OLMFileProxy::Rewind() {
    m_stopped = false;
    m_listed = 0;
    m_endOfList = false;
    m_problems.Clear();
    m_nextIndex = 0;
    if (!m_directory.Distrust().empty()) m_problems.Add(m_directory.Distrust());
    LoadCentralDirectory();
    m_walk.Rewind();
}

bool OLMFileProxy::NextEntry(ZipEntryInfo& info) {
    info.name.clear();
    info.position = 0;
    info.size = 0;
    info.otherName.clear();
    info.namesDiffer = false;
    info.lostContent = false;
    if (m_poll && (m_listed++ & 0xFF) == 0) {
        uint64_t done = 0, total = 0;
        GetListingProgress(done, total);
        if (m_poll(done, total)) m_stopped = true;
    }
    if (m_stopped) return false;
    if (m_mode == Mode::LocalHeaders) {
        if (m_walk.Next(info)) return true;
        m_directory.ForgetNames();
        return false;
    }
    if (m_archive == nullptr || m_endOfList) return false;

    const std::vector<ZipCentralRecord>& records = m_directory.Records();
    while (m_nextIndex < m_entryCount) {
        const uint64_t index = m_nextIndex++;
        zip_stat_t st;
        zip_stat_init(&st);
        // Entries libzip cannot describe are passed over and named.
        if (zip_stat_index(m_archive, index, ZIP_FL_ENC_RAW, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0 ||
            st.name == nullptr) {
            m_problems.Add("central-directory record " + std::to_string(index) +
                           " cannot be read; its entry was skipped");
            continue;
        }
        info.name = st.name;
        if (index < records.size() && index < m_readBy.size()) {
            const ZipCentralRecord& record = records[index];
            const uint32_t reader = m_readBy[index];
            if (reader != index) {
                // Another record lists this local entry: it is read once.
                m_problems.Add("central-directory record " + std::to_string(index) + " (" + record.name +
                               ") points at the entry at byte " + std::to_string(record.localOffset) +
                               " that record " + std::to_string(reader) + " (" + records[reader].name +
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
    m_directory.ForgetNames();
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
    if (m_mode == Mode::LocalHeaders) {
        ZipLocalHeader header;
        if (m_walk.HeaderAt(position, header, nullptr) != ZipHeaderKind::Entry) {
            problem = "no entry starts at byte " + std::to_string(position);
            return EntryState::Unreadable;
        }
        return m_local.ReadWhole(header, m_walk.LimitAt(position, header), m_wholeEntryLimit, bytes, problem);
    }
    problem = "the archive is not open";
    return EntryState::Unreadable;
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
        ZipLocalHeader header;
        if (m_walk.HeaderAt(position, header, nullptr) != ZipHeaderKind::Entry || header.failed) return false;
        size = header.uncompressedSize;
        return true;
    }
    return false;
}

bool OLMFileProxy::GetEntryPlace(uint64_t position, uint64_t& header, uint64_t& dataOffset, uint64_t& dataSize) const {
    ZipLocalHeader local;
    if (m_mode == Mode::CentralDirectory) {
        const std::vector<ZipCentralRecord>& records = m_directory.Records();
        if (m_archive == nullptr || records.size() != m_entryCount || position >= records.size()) return false;
        const ZipCentralRecord& record = records[position];
        if (ParseLocalHeader(m_file, record.localOffset, local, nullptr, true) != ZipHeaderKind::Entry) return false;
        header = record.localOffset;
        dataOffset = local.dataOffset;
        dataSize = record.compressedSize;
        return true;
    }
    if (m_mode != Mode::LocalHeaders || m_walk.HeaderAt(position, local, nullptr) != ZipHeaderKind::Entry ||
        local.failed)
        return false;
    header = position;
    dataOffset = local.dataOffset;
    dataSize = std::min(local.DataSize(), m_walk.LimitAt(position, local).available);
    return true;
}

bool OLMFileProxy::OpenEntryAt(uint64_t position) {
    if (m_zipFile != nullptr) {
        zip_fclose(m_zipFile);
        m_zipFile = nullptr;
    }
    m_recovery = {};
    m_local.Close();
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
        m_recovery = {};
        return OpenZipEntry();
    }

    if (m_mode == Mode::LocalHeaders) {
        // The header is parsed here once; every Read of the entry uses the result.
        m_local.Close();
        ZipLocalHeader header;
        if (m_walk.HeaderAt(position, header, nullptr) != ZipHeaderKind::Entry) return false;
        return m_local.Open(header, m_walk.LimitAt(position, header));
    }
    return false;
}

void OLMFileProxy::CloseEntry() {
    if (m_zipFile != nullptr) {
        zip_fclose(m_zipFile);
        m_zipFile = nullptr;
    }
    m_recovery = {};
    m_local.Close();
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
        m_recovery = {};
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
        if (m_recovery.inflater) return ReadRecovered(buffer, count);
        if (m_readPosition >= m_openDeclared) {
            // At the declared size the entry ends; data that inflates further is damage.
            unsigned char probe;
            const zip_int64_t n = zip_fread(m_zipFile, &probe, 1);
            if (n < 0) return ZipFileErrorCode(m_zipFile);
            if (n > 0) return -kErrorPastDeclaredSize;
            return m_readPosition < m_openCentral ? -ZIP_ER_INCONS : 0;
        }
        const uint64_t chunk = std::min<uint64_t>(count, m_openDeclared - m_readPosition);
        const zip_int64_t n = zip_fread(m_zipFile, buffer, chunk);
        // A checksum mismatch is noticed only after the last byte was delivered; it
        // is answered as an error all the same.
        if (n < 0) {
            const int64_t code = ZipFileErrorCode(m_zipFile);
            const uint64_t index = static_cast<uint64_t>(m_currentEntry);
            if (StartRecovery(index, m_readPosition, static_cast<int>(-code), m_recovery))
                return ReadRecovered(buffer, count);
            return code;
        }
        // Content that ends before the size its record gives is damaged, as a
        // whole read says it is.
        if (n == 0 && m_readPosition < m_openCentral) return -ZIP_ER_INCONS;
        m_readPosition += static_cast<uint64_t>(n);
        return n;
    }
    if (m_mode == Mode::LocalHeaders) return m_local.Read(m_readPosition, buffer, count);
    return 0;
}

// ---------------------------------------------------------------------------
// Central-directory mode

bool OLMFileProxy::OpenZipEntry() {
    const uint64_t index = static_cast<uint64_t>(m_currentEntry);
    if (m_archive == nullptr || index >= m_entryCount) return false;
    m_zipFile = zip_fopen_index(m_archive, index, 0);
    m_recovery = {};
    if (m_zipFile == nullptr) return false;
    zip_stat_t st;
    zip_stat_init(&st);
    m_openCentral = zip_stat_index(m_archive, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : 0;
    m_openDeclared = DeclaredSize(index, m_openCentral);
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
    const std::vector<ZipCentralRecord>& records = m_directory.Records();
    if (index < records.size() && records.size() == m_entryCount && records[index].hasLocal)
        return std::max(central, records[index].localUncompressed);
    return central;
}

bool OLMFileProxy::SkipZipEntryTo(uint64_t target) {
    auto scratch = std::make_unique_for_overwrite<unsigned char[]>(kCopyBlock);
    while (m_readPosition < target) {
        const uint64_t want = std::min<uint64_t>(kCopyBlock, target - m_readPosition);
        const zip_int64_t n = zip_fread(m_zipFile, scratch.get(), want);
        if (n < 0 && !IsCrcError(m_zipFile)) {
            // Damage on the way: the content up to it is made by the proxy.
            if (!StartRecovery(static_cast<uint64_t>(m_currentEntry), m_readPosition,
                               static_cast<int>(-ZipFileErrorCode(m_zipFile)), m_recovery))
                return false;
            while (m_readPosition < target) {
                const uint64_t want = std::min<uint64_t>(kCopyBlock, target - m_readPosition);
                if (ReadRecovered(scratch.get(), want) <= 0) return false;
            }
            return true;
        }
        if (n <= 0) break;  // past the end: later reads answer 0
        m_readPosition += static_cast<uint64_t>(n);
    }
    m_readPosition = target;
    return true;
}

bool OLMFileProxy::StartRecovery(uint64_t index, uint64_t position, int code, Recovery& recovery) const {
    recovery = {};
    // (Content past the declared size is not delivered anyway.)
    if (code == ZIP_ER_CRC || code == kErrorPastDeclaredSize) return false;
    const std::vector<ZipCentralRecord>& records = m_directory.Records();
    if (m_archive == nullptr || records.size() != m_entryCount || index >= records.size()) return false;
    const ZipCentralRecord& record = records[index];
    if (record.method != ZipFormat::kMethodDeflated || (record.flags & ZipFormat::kFlagEncrypted) != 0) return false;
    ZipLocalHeader local;
    if (ParseLocalHeader(m_file, record.localOffset, local, nullptr, true) != ZipHeaderKind::Entry) return false;
    recovery.dataOffset = local.dataOffset;
    recovery.available = std::min(record.compressedSize, m_file.size - std::min(m_file.size, local.dataOffset));
    recovery.code = code > 0 ? code : ZIP_ER_INTERNAL;
    recovery.inflater = std::make_unique<LocalInflater>();
    // The content before `position` was delivered already: it is made again and dropped.
    LocalInflater& inflater = *recovery.inflater;
    const ReusedBuffer scratch(kCopyBlock);
    while (inflater.Produced() < position &&
           inflater.Produce(m_file, recovery.dataOffset, recovery.available, 0, scratch.Bytes(),
                            std::min<uint64_t>(kCopyBlock, position - inflater.Produced())) != 0) {
    }
    return true;
}

int64_t OLMFileProxy::ReadRecovered(unsigned char* buffer, uint64_t count) {
    LocalInflater& inflater = *m_recovery.inflater;
    // (An inflater that cannot make what libzip delivered has nothing to add.)
    if (m_readPosition >= m_openDeclared || inflater.Produced() != m_readPosition) return -m_recovery.code;
    const uint64_t n = inflater.Produce(m_file, m_recovery.dataOffset, m_recovery.available, 0, buffer,
                                        std::min(count, m_openDeclared - m_readPosition));
    if (n == 0) return -m_recovery.code;
    m_readPosition += n;
    return static_cast<int64_t>(n);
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
    // Refused by the content its data can make: a declared size past that is
    // damage, which the read finds.
    const uint64_t most = (st.valid & ZIP_STAT_COMP_METHOD) != 0 && (st.valid & ZIP_STAT_COMP_SIZE) != 0
                              ? ZipFormat::MostContent(st.comp_method, st.comp_size)
                              : UINT64_MAX;
    if (std::min(central, most) > m_wholeEntryLimit) {
        problem = "it is larger than " + std::to_string(m_wholeEntryLimit) + " bytes";
        return EntryState::Unreadable;
    }
    ZipFileHandle file(zip_fopen_index(m_archive, index, 0));
    if (!file) {
        problem = DescribeReadError(zip_error_code_zip(zip_get_error(m_archive)));
        return EntryState::Unreadable;
    }

    const size_t start = bytes.size();
    const uint64_t expected = std::min<uint64_t>(declared, m_file.size);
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
    Recovery recovery;
    if (error != 0 && StartRecovery(index, bytes.size() - start, error, recovery)) {
        const ReusedBuffer scratch(kCopyBlock);
        for (;;) {
            const uint64_t have = bytes.size() - start;
            if (have >= declared) break;
            const uint64_t want = std::min<uint64_t>(kCopyBlock, declared - have);
            const uint64_t n =
                recovery.inflater->Produce(m_file, recovery.dataOffset, recovery.available, 0, scratch.Bytes(), want);
            if (n == 0) break;
            bytes.insert(bytes.end(), scratch.Bytes(), scratch.Bytes() + n);
        }
    }
    if (error == 0 && bytes.size() - start != central) error = ZIP_ER_INCONS;
    if (error == 0) return EntryState::Intact;
    problem = DescribeReadError(error);
    return EntryState::Damaged;
}

// ---------------------------------------------------------------------------
// The central directory beside libzip

void OLMFileProxy::LoadCentralDirectory() {
    m_readBy.clear();
    if (m_file.fd < 0) return;
    m_directory.Reload(m_file);
    PrepareCentralRecords();
}

void OLMFileProxy::PrepareCentralRecords() {
    m_directory.Index();
    if (m_mode != Mode::CentralDirectory) return;
    std::vector<ZipCentralRecord>& records = m_directory.Records();
    if (records.size() != m_entryCount) {
        records.clear();
        m_directory.Index();
        return;
    }
    // Records that share a local entry: the one whose name the local header
    // repeats lists it, else the first.
    const std::vector<uint32_t>& order = m_directory.ByOffset();
    m_readBy.resize(records.size());
    for (size_t first = 0; first < order.size();) {
        size_t last = first + 1;
        while (last < order.size() && records[order[last]].localOffset == records[order[first]].localOffset) ++last;
        uint32_t reader = order[first];
        for (size_t k = first; k < last; ++k) {
            const ZipCentralRecord& record = records[order[k]];
            if (record.hasLocal && !record.localNameDiffers) {
                reader = order[k];
                break;
            }
        }
        for (size_t k = first; k < last; ++k) m_readBy[order[k]] = reader;
        first = last;
    }
}
