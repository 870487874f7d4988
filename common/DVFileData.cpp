#include "common/DVFileData.h"

#include "common/DVStreamMath.h"
#include "common/DiagnosticStream.h"

#include <cerrno>
#include <filesystem>
#include <sys/types.h>

DVFileData::DVFileData(std::string path) : m_path(std::move(path)) {
    const std::filesystem::path fsPath(m_path);
    if (std::filesystem::exists(fsPath))
        m_size = static_cast<int64_t>(std::filesystem::file_size(fsPath));
}

DVFileData::~DVFileData() {
    if (m_file) Close();
}

void DVFileData::Lock() { m_mutex.lock(); }

void DVFileData::Unlock() { m_mutex.unlock(); }

int64_t DVFileData::GetSize() { return m_size; }

bool DVFileData::PositionFile() {
    if (fseeko(m_file, static_cast<off_t>(m_position), SEEK_SET) != 0) {
        // A seek also pushes out buffered bytes; when that fails they are lost.
        if (m_unflushed) write_failed_ = true;
        file_positioned_ = false;
        DV_ERROR("DVFileData - fseek failed to position file - %s\n", m_path.c_str());
        return false;
    }
    m_unflushed = false;
    file_positioned_ = true;
    last_op_ = LastOp::None;
    return true;
}

bool DVFileData::OpenForRead() {
    m_file = std::fopen(m_path.c_str(), "rb+");
    if (!m_file) {
        DV_ERROR("DVFileData - fopen failed to open file - %s\n", m_path.c_str());
        return false;
    }
    return PositionFile();
}

bool DVFileData::OpenForWrite() {
    m_file = std::fopen(m_path.c_str(), "rb+");
    // Create the file only when it is really missing: "wb+" truncates, and an
    // existing file that merely failed to open must not lose its content.
    if (!m_file && errno == ENOENT) m_file = std::fopen(m_path.c_str(), "wb+");
    if (!m_file) {
        DV_ERROR("DVFileData - fopen failed to open file - %s\n", m_path.c_str());
        return false;
    }
    return PositionFile();
}

int64_t DVFileData::Read(void* buffer, size_t length) {
    if (!m_file) {
        if (!OpenForRead()) return 0;
    } else if (last_op_ == LastOp::Write || !file_positioned_) {
        if (!PositionFile()) return 0;
    }
    const size_t count = std::fread(buffer, 1, length, m_file);
    last_op_ = LastOp::Read;
    // The end-of-file indicator is sticky; clear it so that bytes added to the
    // file later can still be read.
    if (count < length) std::clearerr(m_file);
    m_position += static_cast<int64_t>(count);
    return static_cast<int64_t>(count);
}

int64_t DVFileData::Write(const void* buffer, size_t length) {
    if (!m_file) {
        if (!OpenForWrite()) return 0;
    } else if (last_op_ == LastOp::Read || !file_positioned_) {
        if (!PositionFile()) return 0;
    }
    const size_t count = std::fwrite(buffer, 1, length, m_file);
    last_op_ = LastOp::Write;
    if (count > 0) m_unflushed = true;
    if (count < length) {
        write_failed_ = true;
        DV_ERROR("DVFileData - fwrite wrote incomplete data to file - %s\n", m_path.c_str());
    }
    m_position += static_cast<int64_t>(count);
    if (m_position > m_size) m_size = m_position;
    return static_cast<int64_t>(count);
}

int64_t DVFileData::Seek(int64_t offset, int whence) {
    int64_t target;
    switch (whence) {
        case 0: target = offset; break;
        case 1: target = dvstream::SaturatingAdd(m_position, offset); break;
        case 2: target = dvstream::SaturatingAdd(m_size, offset); break;
        default: target = 0; break;
    }
    if (target < 0) target = 0;
    // Callers that seek before every Read or Write (the MIME stream glue) mostly
    // name the position the file is already at; repositioning the C library's
    // handle would throw its buffer away and cost a system call each time.
    const bool moved = target != m_position;
    m_position = target;
    if (m_file && (moved || !file_positioned_)) PositionFile();
    return m_position;
}

bool DVFileData::Flush() {
    if (!m_file) return true;
    if (m_unflushed) {
        if (std::fflush(m_file) != 0) {
            write_failed_ = true;
            DV_ERROR("DVFileData - fflush failed to flush file - %s\n", m_path.c_str());
        }
        m_unflushed = false;
    }
    return !write_failed_;
}

bool DVFileData::Close() {
    if (!m_file) return true;
    const bool closed = std::fclose(m_file) == 0;
    m_file = nullptr;
    if (!closed) {
        if (m_unflushed) write_failed_ = true;
        DV_ERROR("DVFileData - fclose failed to close file - %s\n", m_path.c_str());
    }
    m_unflushed = false;
    last_op_ = LastOp::None;
    file_positioned_ = false;
    return closed && !write_failed_;
}
