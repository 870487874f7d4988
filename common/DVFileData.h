#pragma once
// A byte stream over a file on disk.
//
// The file is opened only on the first Read or Write, so that many file streams
// can exist without holding file handles. Read opens the file for update ("rb+");
// Write does the same and creates the file when it does not exist. Writes never
// truncate: writing fewer bytes over a longer file leaves the rest in place.
#include "common/DVData.h"

#include <cstdio>
#include <mutex>
#include <string>

class DVFileData : public DVDataReadWrite {
public:
    // Opens nothing. When the path exists, the size is taken from the file on
    // disk; an existing path that is not a regular file (e.g. a folder) raises
    // std::filesystem::filesystem_error.
    explicit DVFileData(std::string path);
    ~DVFileData() override;

    DVFileData(const DVFileData&) = delete;
    DVFileData& operator=(const DVFileData&) = delete;

    void Lock() override;
    void Unlock() override;

    // The size known to this object: the size on disk at construction, grown by
    // this object's own writes.
    int64_t GetSize() override;
    int64_t Read(void* buffer, size_t length) override;
    // A negative target becomes 0; a target past the end is accepted and a later
    // Write there extends the file. An unknown whence answers 0.
    int64_t Seek(int64_t offset, int whence) override;
    int64_t Write(const void* buffer, size_t length) override;
    // True when no file is open, or when every byte written so far reached the file.
    bool Flush() override;

    // Closes the file handle (a later Read or Write reopens it at the current
    // position). False, with an error line, when buffered bytes could not be
    // written or the close failed; true when no file was open.
    bool Close();

    const std::string& Path() const { return m_path; }

private:
    enum class LastOp { None, Read, Write };

    bool OpenForRead();
    bool OpenForWrite();
    bool PositionFile();

    std::string m_path;
    int64_t m_position = 0;
    int64_t m_size = 0;
    std::FILE* m_file = nullptr;
    std::mutex m_mutex;
    // The C library needs a positioning call between a read and a write on the
    // same handle; these track when one is due.
    LastOp last_op_ = LastOp::None;
    bool file_positioned_ = false;
    // Bytes handed to the C library but not yet known to be on disk.
    bool m_unflushed = false;
    // Set once written bytes were lost; Flush and Close then answer false.
    bool write_failed_ = false;
};
