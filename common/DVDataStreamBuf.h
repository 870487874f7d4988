#pragma once
// A std::streambuf that collects output in a fixed buffer and hands it to a byte
// stream in large writes, so that text put together piece by piece reaches the
// stream without being held whole anywhere. The buffer is a ReusedBuffer: one
// message file after another is written through the same memory.
#include "common/DVData.h"
#include "common/ReusedBuffer.h"

#include <cstddef>
#include <memory>
#include <streambuf>

class DVDataStreamBuf : public std::streambuf {
public:
    static constexpr size_t kDefaultBufferSize = 256 * 1024;

    explicit DVDataStreamBuf(std::shared_ptr<DVDataStreamOut> out, size_t bufferSize = kDefaultBufferSize);
    // Hands on what is still buffered; a failure then is lost: call Finish first.
    ~DVDataStreamBuf() override;

    DVDataStreamBuf(const DVDataStreamBuf&) = delete;
    DVDataStreamBuf& operator=(const DVDataStreamBuf&) = delete;

    // Writes what is buffered; true when every byte so far was taken by the stream.
    bool Finish();
    bool Failed() const { return m_failed; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int sync() override;

private:
    // Hands the buffered bytes to the stream; false once any write fell short.
    bool Drain();
    bool WriteThrough(const char* data, size_t count);

    std::shared_ptr<DVDataStreamOut> m_out;
    ReusedBuffer m_buffer;  // not zeroed: a message file may be far smaller
    bool m_failed = false;
};
