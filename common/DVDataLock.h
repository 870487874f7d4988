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
    explicit DVDataLock(std::shared_ptr<DVLockable> lockable) : m_lockable(std::move(lockable)) {
        if (!m_lockable) throw std::invalid_argument("DVDataLock: no stream to lock");
        m_lockable->Lock();
    }
    ~DVDataLock() { m_lockable->Unlock(); }

    DVDataLock(const DVDataLock&) = delete;
    DVDataLock& operator=(const DVDataLock&) = delete;

    const std::shared_ptr<DVLockable>& Lockable() const { return m_lockable; }

private:
    std::shared_ptr<DVLockable> m_lockable;
};

using DVDataLockPtr = std::shared_ptr<DVDataLock<DVLockable>>;

template <typename T>
class DVDataLock {
    static_assert(std::is_base_of_v<DVLockable, T>, "DVDataLock views a lockable stream type");

public:
    // Locks the stream and views it as a T.
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    explicit DVDataLock(std::shared_ptr<U> stream)
        : m_stream(stream), m_lock(std::make_shared<DVDataLock<DVLockable>>(std::shared_ptr<DVLockable>(std::move(stream)))) {}

    // Shares an existing lock. The view is empty (false) when the locked stream is
    // not a T. Raises std::invalid_argument when lock is null.
    explicit DVDataLock(DVDataLockPtr lock)
        : m_stream(lock ? std::dynamic_pointer_cast<T>(lock->Lockable()) : nullptr), m_lock(std::move(lock)) {
        if (!m_lock) throw std::invalid_argument("DVDataLock: no lock to share");
    }

    explicit operator bool() const { return m_stream != nullptr; }
    T* operator->() const { return m_stream.get(); }
    T& operator*() const { return *m_stream; }
    T* get() const { return m_stream.get(); }

    const std::shared_ptr<T>& Stream() const { return m_stream; }
    // The lock itself, for building views of other types on the same lock.
    const DVDataLockPtr& SharedLock() const { return m_lock; }

private:
    std::shared_ptr<T> m_stream;
    DVDataLockPtr m_lock;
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
