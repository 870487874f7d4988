#pragma once
// A byte stream over a memory buffer shared with its creator.
//
// DVContainerData<std::vector<unsigned char>> is a growable buffer: writes and
// seeks past the end grow it with zero bytes. DVContainerData<std::array<unsigned
// char, N>> is a fixed buffer of N bytes: positions are clamped into [0, N] and
// writes copy only what fits. The creator keeps its shared pointer and goes on
// reading or filling the same buffer.
#include "common/DVData.h"
#include "common/DVStreamMath.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace dvstream {
template <typename C>
struct IsFixedByteArray : std::false_type {};
template <size_t N>
struct IsFixedByteArray<std::array<unsigned char, N>> : std::true_type {};
}  // namespace dvstream

template <typename C>
class DVContainerData : public DVDataReadWrite {
    static_assert(std::is_same_v<C, std::vector<unsigned char>> || dvstream::IsFixedByteArray<C>::value,
                  "DVContainerData holds a std::vector or std::array of unsigned char");
    static constexpr bool kFixed = dvstream::IsFixedByteArray<C>::value;

public:
    // Raises std::invalid_argument when container is null.
    explicit DVContainerData(std::shared_ptr<C> container) : m_container(std::move(container)) {
        if (!m_container) throw std::invalid_argument("DVContainerData: no container");
    }

    void Lock() override { m_mutex.lock(); }
    void Unlock() override { m_mutex.unlock(); }

    int64_t GetSize() override { return static_cast<int64_t>(m_container->size()); }

    int64_t Read(void* buffer, size_t length) override {
        const int64_t size = static_cast<int64_t>(m_container->size());
        // The creator may have shrunk a shared vector below the position.
        if (m_position >= size) return 0;
        const size_t count = std::min(length, static_cast<size_t>(size - m_position));
        if (count > 0) std::memcpy(buffer, m_container->data() + m_position, count);
        m_position += static_cast<int64_t>(count);
        return static_cast<int64_t>(count);
    }

    // An unknown whence leaves the position as it is. A vector grows with zero
    // bytes up to a position past its end; a fixed buffer clamps it to its size.
    int64_t Seek(int64_t offset, int whence) override {
        const int64_t size = static_cast<int64_t>(m_container->size());
        switch (whence) {
            case 0: m_position = offset; break;
            case 1: m_position = dvstream::SaturatingAdd(m_position, offset); break;
            case 2: m_position = dvstream::SaturatingAdd(size, offset); break;
            default: return m_position;
        }
        if (m_position < 0) m_position = 0;
        if constexpr (kFixed) {
            if (m_position > size) m_position = size;
        } else {
            if (m_position > size) m_container->resize(static_cast<size_t>(m_position));
        }
        return m_position;
    }

    int64_t Write(const void* buffer, size_t length) override {
        size_t count = length;
        if constexpr (kFixed) {
            const int64_t size = static_cast<int64_t>(m_container->size());
            count = m_position >= size ? 0 : std::min(length, static_cast<size_t>(size - m_position));
        } else {
            const size_t end = static_cast<size_t>(m_position) + length;
            if (end > m_container->size()) m_container->resize(end);
        }
        if (count > 0) std::memcpy(m_container->data() + m_position, buffer, count);
        m_position += static_cast<int64_t>(count);
        return static_cast<int64_t>(count);
    }

    bool Flush() override { return true; }

    // The shared buffer itself.
    const std::shared_ptr<C>& Container() const { return m_container; }

private:
    std::shared_ptr<C> m_container;
    int64_t m_position = 0;
    std::mutex m_mutex;
};

using DVVectorData = DVContainerData<std::vector<unsigned char>>;
using DVFixed443Data = DVContainerData<std::array<unsigned char, 443>>;
