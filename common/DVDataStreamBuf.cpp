/*
 * Gathers output in the streambuf put area and passes it on with WriteLocked, which holds the
 * stream's lock for one write only. Flushing goes through Drain, while xsputn sends big pieces
 * past the buffer. After the first short write m_failed stays set and nothing more is sent.
 */
#include "common/DVDataStreamBuf.h"

#include "common/DVDataLock.h"

#include <cstring>

DVDataStreamBuf::DVDataStreamBuf(std::shared_ptr<DVDataStreamOut> out, size_t bufferSize)
    : m_out(std::move(out)), m_buffer(bufferSize) {
    setp(m_buffer.Data(), m_buffer.Data() + m_buffer.Size());
    if (!m_out) m_failed = true;
}

DVDataStreamBuf::~DVDataStreamBuf() { Drain(); }

bool DVDataStreamBuf::WriteThrough(const char* data, size_t count) {
    if (m_failed) return false;
    if (count == 0) return true;
    if (WriteLocked(*m_out, data, count) != static_cast<int64_t>(count)) m_failed = true;
    return !m_failed;
}

bool DVDataStreamBuf::Drain() {
    const size_t used = static_cast<size_t>(pptr() - pbase());
    // Emptied before the write, so bytes of a failed write are not sent again; setp moves only
    // pointers, leaving the data readable below.
    setp(m_buffer.Data(), m_buffer.Data() + m_buffer.Size());
    return WriteThrough(m_buffer.Data(), used);
}

bool DVDataStreamBuf::Finish() { return Drain(); }

DVDataStreamBuf::int_type DVDataStreamBuf::overflow(int_type c) {
    if (!Drain()) return traits_type::eof();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize DVDataStreamBuf::xsputn(const char* data, std::streamsize count) {
    if (count <= 0) return 0;
    const size_t n = static_cast<size_t>(count);
    const size_t room = static_cast<size_t>(epptr() - pptr());
    if (n <= room) {
        std::memcpy(pptr(), data, n);
        pbump(static_cast<int>(n));
        return count;
    }
    // A piece larger than the buffer goes straight through once the buffer is out.
    if (!Drain()) return 0;
    // With Size() 8 and 5 bytes held, a piece of 6 is copied after the drain; a piece of 8 is
    // written directly.
    if (n >= m_buffer.Size()) return WriteThrough(data, n) ? count : 0;
    std::memcpy(pptr(), data, n);
    pbump(static_cast<int>(n));
    return count;
}

int DVDataStreamBuf::sync() { return Drain() ? 0 : -1; }
