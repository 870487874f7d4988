#pragma once
// Working buffers kept for reuse. An export writes many items one after another,
// each through the same few block buffers (output, reading, encoding); giving them
// back to the system after every item and taking fresh ones for the next costs
// more than the work done in them (the new pages fault in again). A ReusedBuffer
// takes its storage from a small cache of the calling thread and puts it back
// there when it ends, so that a run keeps its block buffers from item to item.
//
// The cache is bounded: it keeps at most kMaxKept buffers of at most kMaxKeptSize
// bytes each, per thread; larger buffers are taken from and given back to the
// system as before. Its buffers go with the thread.
#include <cstddef>

class ReusedBuffer {
public:
    static constexpr size_t kMaxKept = 8;
    static constexpr size_t kMaxKeptSize = size_t{1} << 20;

    // A buffer of at least `size` bytes (at least one), not zeroed.
    explicit ReusedBuffer(size_t size);
    ~ReusedBuffer();
    ReusedBuffer(const ReusedBuffer&) = delete;
    ReusedBuffer& operator=(const ReusedBuffer&) = delete;

    char* Data() const { return m_data; }
    unsigned char* Bytes() const { return reinterpret_cast<unsigned char*>(m_data); }
    // The size asked for.
    size_t Size() const { return m_size; }

    // The buffers the calling thread's cache holds now (for tests).
    static size_t KeptCount();

private:
    char* m_data;
    size_t m_size;
    size_t m_capacity;  // the size of the storage, which may be larger than asked for
};
