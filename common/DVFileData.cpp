#include "common/DVFileData.h"

#include "common/DVStreamMath.h"
#include "common/DiagnosticStream.h"

#include <cerrno>
#include <filesystem>
#include <sys/types.h>

DVFileData::DVFileData(std::string path) : path_(std::move(path)) {
    const std::filesystem::path fsPath(path_);
    if (std::filesystem::exists(fsPath))
        size_ = static_cast<int64_t>(std::filesystem::file_size(fsPath));
}

DVFileData::~DVFileData() {
    if (file_) Close();
}

void DVFileData::Lock() { mutex_.lock(); }

void DVFileData::Unlock() { mutex_.unlock(); }

int64_t DVFileData::GetSize() { return size_; }

bool DVFileData::PositionFile() {
    if (fseeko(file_, static_cast<off_t>(position_), SEEK_SET) != 0) {
        // A seek also pushes out buffered bytes; when that fails they are lost.
        if (unflushed_) write_failed_ = true;
        file_positioned_ = false;
        DV_ERROR("DVFileData - fseek failed to position file - %s\n", path_.c_str());
        return false;
    }
    unflushed_ = false;
    file_positioned_ = true;
    last_op_ = LastOp::None;
    return true;
}

bool DVFileData::OpenForRead() {
    file_ = std::fopen(path_.c_str(), "rb+");
    if (!file_) {
        DV_ERROR("DVFileData - fopen failed to open file - %s\n", path_.c_str());
        return false;
    }
    return PositionFile();
}

bool DVFileData::OpenForWrite() {
    file_ = std::fopen(path_.c_str(), "rb+");
    // Create the file only when it is really missing: "wb+" truncates, and an
    // existing file that merely failed to open must not lose its content.
    if (!file_ && errno == ENOENT) file_ = std::fopen(path_.c_str(), "wb+");
    if (!file_) {
        DV_ERROR("DVFileData - fopen failed to open file - %s\n", path_.c_str());
        return false;
    }
    return PositionFile();
}

int64_t DVFileData::Read(void* buffer, size_t length) {
    if (!file_) {
        if (!OpenForRead()) return 0;
    } else if (last_op_ == LastOp::Write || !file_positioned_) {
        if (!PositionFile()) return 0;
    }
    const size_t count = std::fread(buffer, 1, length, file_);
    last_op_ = LastOp::Read;
    // The end-of-file indicator is sticky; clear it so that bytes added to the
    // file later can still be read.
    if (count < length) std::clearerr(file_);
    position_ += static_cast<int64_t>(count);
    return static_cast<int64_t>(count);
}

int64_t DVFileData::Write(const void* buffer, size_t length) {
    if (!file_) {
        if (!OpenForWrite()) return 0;
    } else if (last_op_ == LastOp::Read || !file_positioned_) {
        if (!PositionFile()) return 0;
    }
    const size_t count = std::fwrite(buffer, 1, length, file_);
    last_op_ = LastOp::Write;
    if (count > 0) unflushed_ = true;
    if (count < length) {
        write_failed_ = true;
        DV_ERROR("DVFileData - fwrite wrote incomplete data to file - %s\n", path_.c_str());
    }
    position_ += static_cast<int64_t>(count);
    if (position_ > size_) size_ = position_;
    return static_cast<int64_t>(count);
}

int64_t DVFileData::Seek(int64_t offset, int whence) {
    int64_t target;
    switch (whence) {
        case 0: target = offset; break;
        case 1: target = dvstream::SaturatingAdd(position_, offset); break;
        case 2: target = dvstream::SaturatingAdd(size_, offset); break;
        default: target = 0; break;
    }
    if (target < 0) target = 0;
    // Callers that seek before every Read or Write (the MIME stream glue) mostly
    // name the position the file is already at; repositioning the C library's
    // handle would throw its buffer away and cost a system call each time.
    const bool moved = target != position_;
    position_ = target;
    if (file_ && (moved || !file_positioned_)) PositionFile();
    return position_;
}

bool DVFileData::Flush() {
    if (!file_) return true;
    if (unflushed_) {
        if (std::fflush(file_) != 0) {
            write_failed_ = true;
            DV_ERROR("DVFileData - fflush failed to flush file - %s\n", path_.c_str());
        }
        unflushed_ = false;
    }
    return !write_failed_;
}

bool DVFileData::Close() {
    if (!file_) return true;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed) {
        if (unflushed_) write_failed_ = true;
        DV_ERROR("DVFileData - fclose failed to close file - %s\n", path_.c_str());
    }
    unflushed_ = false;
    last_op_ = LastOp::None;
    file_positioned_ = false;
    return closed && !write_failed_;
}
