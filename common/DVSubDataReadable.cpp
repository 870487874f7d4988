#include "common/DVSubDataReadable.h"

#include "common/DVStreamMath.h"

#include <algorithm>
#include <stdexcept>

DVSubDataReadable::DVSubDataReadable(std::shared_ptr<DVDataReadable> source, int64_t offset, int64_t length)
    : m_source(std::move(source)), m_offset(std::max<int64_t>(offset, 0)), m_length(length) {
    if (!m_source) throw std::invalid_argument("DVSubDataReadable: no source");
    if (auto inner = std::dynamic_pointer_cast<DVSubDataReadable>(m_source)) {
        m_offset = dvstream::SaturatingAdd(m_offset, inner->m_offset);
        m_source = inner->m_source;
    }
    if (m_length == -1) m_length = m_source->GetSize() - m_offset;
    if (m_length < 0) m_length = 0;
}

void DVSubDataReadable::Lock() { m_source->Lock(); }

void DVSubDataReadable::Unlock() { m_source->Unlock(); }

int64_t DVSubDataReadable::GetSize() { return m_length; }

int64_t DVSubDataReadable::Seek(int64_t offset, int whence) {
    const int64_t start = m_offset;
    const int64_t end = dvstream::SaturatingAdd(m_offset, m_length);
    int64_t target;
    switch (whence) {
        case 0: target = dvstream::SaturatingAdd(start, offset); break;
        case 1: target = dvstream::SaturatingAdd(m_source->Seek(0, 1), offset); break;
        case 2: target = dvstream::SaturatingAdd(end, offset); break;
        default: target = 0; break;
    }
    target = std::clamp(target, start, end);
    // A source that cannot reach the window's start (a fixed buffer shorter than
    // the offset) answers a smaller position; the window then stays at 0.
    return std::max<int64_t>(m_source->Seek(target, 0) - m_offset, 0);
}

int64_t DVSubDataReadable::Read(void* buffer, size_t length) {
    // Moves the source back into the window when someone else moved it away.
    const int64_t position = Seek(0, 1);
    const int64_t remaining = m_length - position;
    if (remaining <= 0) return 0;
    return m_source->Read(buffer, std::min(length, static_cast<size_t>(remaining)));
}
