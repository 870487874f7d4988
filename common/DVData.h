#pragma once
// The lockable byte-stream interfaces shared by every reader and writer of the engine.
//
// Streams lock nothing by themselves: a caller that shares a stream with another
// thread brackets each use with Lock/Unlock (normally through DVDataLock).
#include <cstddef>
#include <cstdint>
#include <memory>

class DVLockable {
public:
    virtual void Lock() = 0;
    virtual void Unlock() = 0;
    virtual ~DVLockable() = default;
};

class DVDataStreamIn : public virtual DVLockable {
public:
    // Size in bytes; 0 when the stream has no known size.
    virtual int64_t GetSize() = 0;
    // Copies up to length bytes into buffer; answers the count copied (never negative).
    virtual int64_t Read(void* buffer, size_t length) = 0;
};

class DVDataSeekable : public virtual DVLockable {
public:
    // whence: 0 from the start, 1 from the current position, 2 from the end.
    virtual int64_t Seek(int64_t offset, int whence) = 0;
};

class DVDataStreamOut : public virtual DVLockable {
public:
    // Answers the count of bytes taken.
    virtual int64_t Write(const void* buffer, size_t length) = 0;
    // True on success.
    virtual bool Flush() = 0;
};

class DVDataReadable : public DVDataStreamIn, public virtual DVDataSeekable {};
class DVDataWritable : public DVDataStreamOut, public virtual DVDataSeekable {};
class DVDataReadWrite : public DVDataReadable, public DVDataWritable {};

using DVDataStreamInPtr = std::shared_ptr<DVDataStreamIn>;
using DVDataStreamOutPtr = std::shared_ptr<DVDataStreamOut>;
using DVDataReadablePtr = std::shared_ptr<DVDataReadable>;
using DVDataWritablePtr = std::shared_ptr<DVDataWritable>;
using DVDataReadWritePtr = std::shared_ptr<DVDataReadWrite>;
