#include "common/ReusedBuffer.h"

#include <algorithm>
#include <array>

namespace {

struct Kept {
    char* data = nullptr;
    size_t capacity = 0;
};

class Cache {
public:
    ~Cache();

    // The smallest kept buffer that holds `size` bytes, taken out of the cache;
    // {nullptr, 0} when none does.
    Kept Take(size_t size) {
        size_t best = m_count;
        for (size_t k = 0; k < m_count; ++k) {
            if (m_kept[k].capacity >= size && (best == m_count || m_kept[k].capacity < m_kept[best].capacity)) best = k;
        }
        if (best == m_count) return {};
        const Kept found = m_kept[best];
        m_kept[best] = m_kept[--m_count];
        return found;
    }

    // Keeps the buffer, or frees it (or a smaller kept one in its place) when the
    // cache is full.
    void Give(Kept buffer) {
        if (buffer.capacity > ReusedBuffer::kMaxKeptSize) {
            delete[] buffer.data;
            return;
        }
        if (m_count < m_kept.size()) {
            m_kept[m_count++] = buffer;
            return;
        }
        auto smallest = std::min_element(m_kept.begin(), m_kept.end(),
                                         [](const Kept& a, const Kept& b) { return a.capacity < b.capacity; });
        if (smallest->capacity < buffer.capacity) std::swap(*smallest, buffer);
        delete[] buffer.data;
    }

    size_t Count() const { return m_count; }

private:
    std::array<Kept, ReusedBuffer::kMaxKept> m_kept{};
    size_t m_count = 0;
};

// Set once the thread's cache is destroyed: a buffer that ends after it (one held
// by an object that outlives the thread's other objects) is freed instead.
thread_local bool t_cacheGone = false;

Cache::~Cache() {
    t_cacheGone = true;
    for (size_t k = 0; k < m_count; ++k) delete[] m_kept[k].data;
}

Cache* ThreadCache() {
    if (t_cacheGone) return nullptr;
    thread_local Cache cache;
    return &cache;
}

}  // namespace

ReusedBuffer::ReusedBuffer(size_t size) : m_size(std::max<size_t>(size, 1)) {
    Kept buffer;
    if (Cache* cache = ThreadCache()) buffer = cache->Take(m_size);
    if (!buffer.data) buffer = {new char[m_size], m_size};
    m_data = buffer.data;
    m_capacity = buffer.capacity;
}

ReusedBuffer::~ReusedBuffer() {
    if (Cache* cache = ThreadCache()) cache->Give({m_data, m_capacity});
    else delete[] m_data;
}

size_t ReusedBuffer::KeptCount() {
    const Cache* cache = ThreadCache();
    return cache ? cache->Count() : 0;
}
