#pragma once
// Input streams that transform a source stream while it is read.
//
// A filter locks its source only while the filter itself is locked: Lock takes
// the source's lock and, when the source is seekable, moves it back to where the
// filter stopped reading (someone else may have moved it in between). Read may
// only be called while the filter is locked.
#include "common/DVData.h"
#include "common/DVDataLock.h"

#include <array>
#include <memory>
#include <zstd.h>

class DVDataFilter : public DVDataStreamIn {
public:
    // Raises std::invalid_argument when source is null.
    explicit DVDataFilter(std::shared_ptr<DVDataStreamIn> source);

    void Lock() override;
    void Unlock() override;

    // The source's size.
    int64_t GetSize() override;
    // Passes the source's bytes through unchanged.
    int64_t Read(void* buffer, size_t length) override;

    // Bytes read from the source so far.
    int64_t Pulled() const { return m_pulled; }

protected:
    // Reads from the source through the filter's lock and counts the bytes as
    // pulled. Answers 0, with an error line, when the filter is not locked.
    int64_t ReadSource(void* buffer, size_t length);
    bool IsLocked() const { return source_lock_ != nullptr; }
    // Writes the error line for a Read on an unlocked filter; answers false then.
    bool CheckLocked() const;

private:
    std::shared_ptr<DVDataStreamIn> m_source;
    std::shared_ptr<DVDataLock<DVDataStreamIn>> source_lock_;
    int64_t m_pulled = 0;
};

// Compresses its source into one zstd frame (level 6) as it is read. The size
// is unknown (GetSize answers 0); once the frame is complete Read answers 0.
class ZStdCompressionFilter : public DVDataFilter {
public:
    // Raises std::runtime_error "Unable to init" or "Compression error : cannot
    // create frame header" when zstd cannot set up the frame.
    explicit ZStdCompressionFilter(std::shared_ptr<DVDataStreamIn> source);
    ~ZStdCompressionFilter() override;

    int64_t GetSize() override;
    int64_t Read(void* buffer, size_t length) override;

private:
    std::array<unsigned char, 4096> m_input;
    ZSTD_inBuffer m_inputWindow{m_input.data(), 0, 0};
    ZSTD_CStream* m_context = nullptr;
    bool m_sourceEnded = false;
};

// Decompresses one zstd frame from its source as it is read. GetSize answers
// the decompressed size given to the constructor. The output ends when the frame
// is complete or the source runs out.
class ZStdDecompressionFilter : public DVDataFilter {
public:
    // Raises std::runtime_error "Unable to init" or "Decompression error : cannot
    // create frame header" when zstd cannot set up the stream.
    ZStdDecompressionFilter(std::shared_ptr<DVDataStreamIn> source, int64_t decompressedSize);
    ~ZStdDecompressionFilter() override;

    int64_t GetSize() override;
    int64_t Read(void* buffer, size_t length) override;

private:
    std::array<unsigned char, 4096> m_input;
    ZSTD_inBuffer m_inputWindow{m_input.data(), 0, 0};
    ZSTD_DStream* m_context = nullptr;
    int64_t m_decompressedSize;
};
