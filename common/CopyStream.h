#pragma once
// Pumping one stream into another in 4096-byte blocks.
#include "common/DVData.h"
#include "common/DVDataLock.h"

#include <cstdint>
#include <functional>
#include <memory>

// Called with the byte count of each copied block; answering true stops the copy.
using DVCopyProgress = std::function<bool(int64_t)>;

// Locks the source, then the destination, for the whole copy and runs
// CopyLockedStream. False for a missing stream or when source and destination
// are the same stream. Neither stream may be locked by the caller.
bool CopyStream(const std::shared_ptr<DVDataStreamIn>& source, const std::shared_ptr<DVDataStreamOut>& destination,
                const DVCopyProgress& progress = {});

// The copy loop, for callers that already hold both locks. Reads from the
// source's current position to its end, writes each block, flushes the
// destination. False on a short write, a stop requested by progress, a failed
// flush, or when the source has a known size (GetSize != 0) that differs from
// the bytes copied.
bool CopyLockedStream(DVDataStreamIn& source, DVDataStreamOut& destination, const DVCopyProgress& progress = {});
// The same over lock views; false when either view is empty.
bool CopyLockedStream(const DVDataLock<DVDataStreamIn>& source, const DVDataLock<DVDataStreamOut>& destination,
                      const DVCopyProgress& progress = {});
