#include "common/DVDataFilter.h"

#include "common/DiagnosticStream.h"

#include <algorithm>
#include <stdexcept>

namespace {
constexpr int kCompressionLevel = 6;
}

// ---------------------------------------------------------------------------
// DVDataFilter

DVDataFilter::DVDataFilter(std::shared_ptr<DVDataStreamIn> source) : source_(std::move(source)) {
    if (!source_) throw std::invalid_argument("DVDataFilter: no source");
}

void DVDataFilter::Lock() {
    auto lock = std::make_shared<DVDataLock<DVLockable>>(source_);
    if (auto seekable = std::dynamic_pointer_cast<DVDataSeekable>(source_)) seekable->Seek(pulled_, 0);
    source_lock_ = std::make_shared<DVDataLock<DVDataStreamIn>>(std::move(lock));
}

void DVDataFilter::Unlock() {
    // Clear the field before the source is unlocked, so that a thread waiting for
    // the source never sees this lock.
    auto lock = std::move(source_lock_);
}

int64_t DVDataFilter::GetSize() { return source_->GetSize(); }

bool DVDataFilter::CheckLocked() const {
    if (IsLocked()) return true;
    DV_ERROR("DVDataFilter - read from a filter that is not locked.\n");
    return false;
}

int64_t DVDataFilter::ReadSource(void* buffer, size_t length) {
    if (!CheckLocked()) return 0;
    const int64_t count = (*source_lock_)->Read(buffer, length);
    if (count <= 0) return 0;
    pulled_ += count;
    return count;
}

int64_t DVDataFilter::Read(void* buffer, size_t length) { return ReadSource(buffer, length); }

// ---------------------------------------------------------------------------
// ZStdCompressionFilter

ZStdCompressionFilter::ZStdCompressionFilter(std::shared_ptr<DVDataStreamIn> source)
    : DVDataFilter(std::move(source)) {
    context_ = ZSTD_createCStream();
    if (!context_) throw std::runtime_error("Unable to init");
    if (ZSTD_isError(ZSTD_initCStream(context_, kCompressionLevel))) {
        ZSTD_freeCStream(context_);
        context_ = nullptr;
        throw std::runtime_error("Compression error : cannot create frame header");
    }
}

ZStdCompressionFilter::~ZStdCompressionFilter() {
    if (context_) ZSTD_freeCStream(context_);
}

int64_t ZStdCompressionFilter::GetSize() { return 0; }

int64_t ZStdCompressionFilter::Read(void* buffer, size_t length) {
    if (!context_ || length == 0) return 0;
    if (!CheckLocked()) return 0;
    ZSTD_outBuffer output{buffer, length, 0};
    while (context_ && output.pos < output.size) {
        if (!sourceEnded_ && inputWindow_.pos == inputWindow_.size) {
            const int64_t count = ReadSource(input_.data(), input_.size());
            inputWindow_ = ZSTD_inBuffer{input_.data(), static_cast<size_t>(count), 0};
            // Once the frame is being ended no more input may be given to zstd.
            if (count == 0) sourceEnded_ = true;
        }
        size_t result;
        if (sourceEnded_) {
            result = ZSTD_endStream(context_, &output);
            if (!ZSTD_isError(result) && result == 0) {
                ZSTD_freeCStream(context_);
                context_ = nullptr;
                break;
            }
        } else {
            result = ZSTD_compressStream(context_, &output, &inputWindow_);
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
    : DVDataFilter(std::move(source)), decompressedSize_(decompressedSize) {
    context_ = ZSTD_createDStream();
    if (!context_) throw std::runtime_error("Unable to init");
    if (ZSTD_isError(ZSTD_initDStream(context_))) {
        ZSTD_freeDStream(context_);
        context_ = nullptr;
        throw std::runtime_error("Decompression error : cannot create frame header");
    }
}

ZStdDecompressionFilter::~ZStdDecompressionFilter() {
    if (context_) ZSTD_freeDStream(context_);
}

int64_t ZStdDecompressionFilter::GetSize() { return decompressedSize_; }

int64_t ZStdDecompressionFilter::Read(void* buffer, size_t length) {
    if (!context_ || length == 0) return 0;
    if (!CheckLocked()) return 0;
    ZSTD_outBuffer output{buffer, length, 0};
    for (;;) {
        const size_t hint = ZSTD_decompressStream(context_, &output, &inputWindow_);
        if (ZSTD_isError(hint)) {
            DV_ERROR("Decompression error : Error in asset stream.\n");
            return static_cast<int64_t>(output.pos);
        }
        if (hint == 0) {  // frame complete
            ZSTD_freeDStream(context_);
            context_ = nullptr;
            return static_cast<int64_t>(output.pos);
        }
        // A full output window ends this Read before more input is fetched, so
        // that output zstd still holds is delivered by the next Read rather than
        // dropped when the source turns out to be exhausted.
        if (output.pos == output.size) return static_cast<int64_t>(output.pos);
        if (inputWindow_.pos == inputWindow_.size) {
            const int64_t count = ReadSource(input_.data(), std::min(hint, input_.size()));
            if (count == 0) {  // the source ended inside the frame
                ZSTD_freeDStream(context_);
                context_ = nullptr;
                return static_cast<int64_t>(output.pos);
            }
            inputWindow_ = ZSTD_inBuffer{input_.data(), static_cast<size_t>(count), 0};
        }
    }
}
