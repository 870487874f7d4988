/*
 * Moves bytes block by block from a source stream to a destination. The shared-pointer form checks
 * and locks both streams, the lock-view form checks its views, and both end in the loop over plain
 * references, which does no locking itself.
 */
#include "common/CopyStream.h"

#include "common/DiagnosticStream.h"

#include <array>

namespace {
constexpr size_t kBlockSize = 4096;
}

bool CopyLockedStream(DVDataStreamIn& source, DVDataStreamOut& destination, const DVCopyProgress& progress) {
    std::array<unsigned char, kBlockSize> block;
    int64_t total = 0;
    for (int64_t count = source.Read(block.data(), block.size()); count != 0;
         count = source.Read(block.data(), block.size())) {
        if (count < 0) return false;
        // Blocks written before a failure or a stop remain in the destination; nothing is rolled
        // back.
        if (destination.Write(block.data(), static_cast<size_t>(count)) < count) return false;
        if (progress && progress(count)) return false;
        total += count;
    }
    if (!destination.Flush()) return false;
    const int64_t size = source.GetSize();
    // The total counts from the starting position, so a 10-byte source read from position 4 copies
    // 6 bytes and answers false. Callers should start at the beginning when the size is known.
    return size == 0 || total == size;
}

bool CopyLockedStream(const DVDataLock<DVDataStreamIn>& source, const DVDataLock<DVDataStreamOut>& destination,
                      const DVCopyProgress& progress) {
    if (!source || !destination) return false;
    return CopyLockedStream(*source, *destination, progress);
}

bool CopyStream(const std::shared_ptr<DVDataStreamIn>& source, const std::shared_ptr<DVDataStreamOut>& destination,
                const DVCopyProgress& progress) {
    if (!source || !destination) return false;
    // The stream mutexes are not recursive: copying a stream into itself would
    // wait for its own lock forever.
    if (static_cast<DVLockable*>(source.get()) == static_cast<DVLockable*>(destination.get())) {
        DV_ERROR("CopyStream - cannot copy a stream into itself.\n");
        return false;
    }
    DVDataLock<DVDataStreamIn> sourceLock(source);
    DVDataLock<DVDataStreamOut> destinationLock(destination);
    return CopyLockedStream(sourceLock, destinationLock, progress);
}
