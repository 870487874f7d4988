/*
 * Reads a source stream through a filter that passes bytes on, compresses them or decompresses
 * them. Lock takes the source's lock and restores its position, and each Read then pulls input
 * through ReadSource, which keeps the count that the next Lock needs. The zstd filters hold unread
 * input and codec state between calls, so one frame can be spread over many Reads and lock
 * periods. A null m_context marks a finished stream, after which Read answers 0.
 */
#include "common/DVDataFilter.h"

#include "common/DiagnosticStream.h"

#include <algorithm>
#include <stdexcept>

namespace {
constexpr int kCompressionLevel = 6;
}

// ---------------------------------------------------------------------------
// DVDataFilter

DVDataFilter::DVDataFilter(std::shared_ptr<DVDataStreamIn> source) : m_source(std::move(source)) {
    if (!m_source) throw std::invalid_argument("DVDataFilter: no source");
}

void DVDataFilter::Lock() {
    auto lock = std::make_shared<DVDataLock<DVLockable>>(m_source);
    // Done after locking, so no other user of the lock can move the source in between. The offset
    // counts from the source's start: after 8192 pulled bytes it seeks to 8192, and the first Lock
    // moves a seekable source to 0.
    if (auto seekable = std::dynamic_pointer_cast<DVDataSeekable>(m_source)) seekable->Seek(m_pulled, 0);
    source_lock_ = std::make_shared<DVDataLock<DVDataStreamIn>>(std::move(lock));
}

void DVDataFilter::Unlock() {
    // Clear the field before the source is unlocked, so that a thread waiting for
    // the source never sees this lock.
    auto lock = std::move(source_lock_);
}

int64_t DVDataFilter::GetSize() { return m_source->GetSize(); }

bool DVDataFilter::CheckLocked() const {
    if (IsLocked()) return true;
    DV_ERROR("DVDataFilter - read from a filter that is not locked.\n");
    return false;
}

int64_t DVDataFilter::ReadSource(void* buffer, size_t length) {
    if (!CheckLocked()) return 0;
    const int64_t count = (*source_lock_)->Read(buffer, length);
    // End of data and a negative count are both reported as 0 and leave m_pulled unchanged.
    if (count <= 0) return 0;
    m_pulled += count;
    return count;
}

int64_t DVDataFilter::Read(void* buffer, size_t length) { return ReadSource(buffer, length); }

// ---------------------------------------------------------------------------
// ZStdCompressionFilter

ZStdCompressionFilter::ZStdCompressionFilter(std::shared_ptr<DVDataStreamIn> source)
    : DVDataFilter(std::move(source)) {
    m_context = ZSTD_createCStream();
    if (!m_context) throw std::runtime_error("Unable to init");
    if (ZSTD_isError(ZSTD_initCStream(m_context, kCompressionLevel))) {
        // The destructor does not run when a constructor throws, so the context has to be freed
        // here.
        ZSTD_freeCStream(m_context);
        m_context = nullptr;
        throw std::runtime_error("Compression error : cannot create frame header");
    }
}

ZStdCompressionFilter::~ZStdCompressionFilter() {
    if (m_context) ZSTD_freeCStream(m_context);
}

// The 0 also makes CopyLockedStream skip its comparison of sizes.
int64_t ZStdCompressionFilter::GetSize() { return 0; }

int64_t ZStdCompressionFilter::Read(void* buffer, size_t length) {
    if (!m_context || length == 0) return 0;
    if (!CheckLocked()) return 0;
    ZSTD_outBuffer output{buffer, length, 0};
    while (m_context && output.pos < output.size) {
        // m_input is refilled only when zstd has consumed all of it; an earlier refill would
        // overwrite bytes not yet compressed.
        if (!m_sourceEnded && m_inputWindow.pos == m_inputWindow.size) {
            const int64_t count = ReadSource(m_input.data(), m_input.size());
            m_inputWindow = ZSTD_inBuffer{m_input.data(), static_cast<size_t>(count), 0};
            // Once the frame is being ended no more input may be given to zstd.
            if (count == 0) m_sourceEnded = true;
        }
        size_t result;
        if (m_sourceEnded) {
            // The result is the number of bytes zstd still has to flush. Above 0, the loop or a
            // later Read calls again with more room; at 0 the frame is complete and the context
            // can go.
            result = ZSTD_endStream(m_context, &output);
            if (!ZSTD_isError(result) && result == 0) {
                ZSTD_freeCStream(m_context);
                m_context = nullptr;
                break;
            }
        } else {
            result = ZSTD_compressStream(m_context, &output, &m_inputWindow);
        }
        if (ZSTD_isError(result)) {
            DV_ERROR("Compression error : Error compressing asset stream.\n");
            break;
        }
    }
    return static_cast<int64_t>(output.pos);
}

// ---------------------------------------------------------------------------
// ZStdDecompressionFilter

ZStdDecompressionFilter::ZStdDecompressionFilter(std::shared_ptr<DVDataStreamIn> source, int64_t decompressedSize)
    : DVDataFilter(std::move(source)), m_decompressedSize(decompressedSize) {
    m_context = ZSTD_createDStream();
    if (!m_context) throw std::runtime_error("Unable to init");
    if (ZSTD_isError(ZSTD_initDStream(m_context))) {
        ZSTD_freeDStream(m_context);
        m_context = nullptr;
        throw std::runtime_error("Decompression error : cannot create frame header");
    }
}

ZStdDecompressionFilter::~ZStdDecompressionFilter() {
    // Read clears the pointer when it frees the context at the end of the stream, so it is not
    // freed twice.
    if (m_context) ZSTD_freeDStream(m_context);
}

// CopyLockedStream compares a nonzero value with the bytes it copied, so a wrong size given to the
// constructor makes that copy fail.
int64_t ZStdDecompressionFilter::GetSize() { return m_decompressedSize; }

int64_t ZStdDecompressionFilter::Read(void* buffer, size_t length) {
    if (!m_context || length == 0) return 0;
    if (!CheckLocked()) return 0;
    ZSTD_outBuffer output{buffer, length, 0};
    for (;;) {
        // The first call has an empty input window and serves to learn how much input zstd wants.
        // Later calls first use up what the window still holds.
        const size_t hint = ZSTD_decompressStream(m_context, &output, &m_inputWindow);
        if (ZSTD_isError(hint)) {
            DV_ERROR("Decompression error : Error in asset stream.\n");
            return static_cast<int64_t>(output.pos);
        }
        if (hint == 0) {  // frame complete
            ZSTD_freeDStream(m_context);
            m_context = nullptr;
            return static_cast<int64_t>(output.pos);
        }
        // A full output window ends this Read before more input is fetched, so
        // that output zstd still holds is delivered by the next Read rather than
        // dropped when the source turns out to be exhausted.
        if (output.pos == output.size) return static_cast<int64_t>(output.pos);
        if (m_inputWindow.pos == m_inputWindow.size) {
            // The hint is the input size zstd suggests next, so following it avoids reading past
            // the frame's end. It can exceed the buffer: a hint of 131075 is cut to 4096.
            const int64_t count = ReadSource(m_input.data(), std::min(hint, m_input.size()));
            if (count == 0) {  // the source ended inside the frame
                // A truncated frame ends like a complete one, without an error line; the caller
                // can notice it only by comparing the byte count with GetSize.
                ZSTD_freeDStream(m_context);
                m_context = nullptr;
                return static_cast<int64_t>(output.pos);
            }
            m_inputWindow = ZSTD_inBuffer{m_input.data(), static_cast<size_t>(count), 0};
        }
    }
}
