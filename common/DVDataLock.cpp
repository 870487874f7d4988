/*
 * Brackets one Seek or Write between a stream's Lock and Unlock; the shared-pointer overloads deal
 * with null, then forward to the reference overloads, which do the locking.
 */
#include "common/DVDataLock.h"

namespace {

// Lock/Unlock of a stream held by reference, for the single-call helpers.
class ScopedStreamLock {
public:
    // If Lock throws, the destructor does not run, so a lock that was never taken is not released.
    explicit ScopedStreamLock(DVLockable& lockable) : m_lockable(lockable) { m_lockable.Lock(); }
    ~ScopedStreamLock() { m_lockable.Unlock(); }
    ScopedStreamLock(const ScopedStreamLock&) = delete;
    ScopedStreamLock& operator=(const ScopedStreamLock&) = delete;

private:
    DVLockable& m_lockable;
};

}  // namespace

int64_t LockedSeek(DVDataSeekable& seekable, int64_t offset, int whence) {
    ScopedStreamLock lock(seekable);
    return seekable.Seek(offset, whence);
}

int64_t LockedSeek(const std::shared_ptr<DVDataSeekable>& seekable, int64_t offset, int whence) {
    if (!seekable) throw std::invalid_argument("LockedSeek: no stream");
    // Takes no lock itself: the callee does, and stream mutexes are not recursive.
    return LockedSeek(*seekable, offset, whence);
}

int64_t WriteLocked(DVDataStreamOut& stream, const void* buffer, size_t length) {
    ScopedStreamLock lock(stream);
    return stream.Write(buffer, length);
}

int64_t WriteLocked(const std::shared_ptr<DVDataStreamOut>& stream, const void* buffer, size_t length) {
    if (!stream) return 0;
    return WriteLocked(*stream, buffer, length);
}
