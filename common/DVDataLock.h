#pragma once
// Scoped locking of byte streams.
//
// DVDataLock<DVLockable> locks a stream for as long as it exists and keeps the
// stream alive. DVDataLock<T> (T = DVDataStreamIn, DVDataStreamOut,
// DVDataSeekable, ...) is a typed view of such a lock; views are handed around as
// shared pointers and several views of different types may share one lock. The
// stream stays locked until the last view and the last holder of the lock are
// gone. Stream mutexes are not recursive: never lock a stream twice on one thread.
#include "common/DVData.h"

#include <memory>
#include <stdexcept>
#include <type_traits>

template <typename T>
class DVDataLock;

template <>
class DVDataLock<DVLockable> {
public:
    // Locks the stream. When Lock raises, the error passes to the caller and the
    // stream is not kept. Raises std::invalid_argument when lockable is null.
    explicit DVDataLock(std::shared_ptr<DVLockable> lockable) : lockable_(std::move(lockable)) {
        if (!lockable_) throw std::invalid_argument("DVDataLock: no stream to lock");
        lockable_->Lock();
    }
    ~DVDataLock() { lockable_->Unlock(); }

    DVDataLock(const DVDataLock&) = delete;
    DVDataLock& operator=(const DVDataLock&) = delete;

    const std::shared_ptr<DVLockable>& Lockable() const { return lockable_; }

private:
    std::shared_ptr<DVLockable> lockable_;
};

using DVDataLockPtr = std::shared_ptr<DVDataLock<DVLockable>>;

template <typename T>
class DVDataLock {
    static_assert(std::is_base_of_v<DVLockable, T>, "DVDataLock views a lockable stream type");

public:
    // Locks the stream and views it as a T.
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    explicit DVDataLock(std::shared_ptr<U> stream)
        : stream_(stream), lock_(std::make_shared<DVDataLock<DVLockable>>(std::shared_ptr<DVLockable>(std::move(stream)))) {}

    // Shares an existing lock. The view is empty (false) when the locked stream is
    // not a T. Raises std::invalid_argument when lock is null.
    explicit DVDataLock(DVDataLockPtr lock)
        : stream_(lock ? std::dynamic_pointer_cast<T>(lock->Lockable()) : nullptr), lock_(std::move(lock)) {
        if (!lock_) throw std::invalid_argument("DVDataLock: no lock to share");
    }

    explicit operator bool() const { return stream_ != nullptr; }
    T* operator->() const { return stream_.get(); }
    T& operator*() const { return *stream_; }
    T* get() const { return stream_.get(); }

    const std::shared_ptr<T>& Stream() const { return stream_; }
    // The lock itself, for building views of other types on the same lock.
    const DVDataLockPtr& SharedLock() const { return lock_; }

private:
    std::shared_ptr<T> stream_;
    DVDataLockPtr lock_;
};

// One Seek bracketed by the stream's Lock and Unlock (also when Seek raises);
// answers the new position. The shared-pointer form raises
// std::invalid_argument when the stream is null.
int64_t LockedSeek(DVDataSeekable& seekable, int64_t offset, int whence);
int64_t LockedSeek(const std::shared_ptr<DVDataSeekable>& seekable, int64_t offset, int whence);

// One Write bracketed by the stream's Lock and Unlock (also when Write raises);
// answers the count Write answered, 0 for a null stream.
int64_t WriteLocked(DVDataStreamOut& stream, const void* buffer, size_t length);
int64_t WriteLocked(const std::shared_ptr<DVDataStreamOut>& stream, const void* buffer, size_t length);
