#pragma once
// A read-only window onto part of another readable stream.
//
// The window has no position of its own: the source's position, less the
// window's offset, is the window's position. Lock and Unlock lock the source.
// A window over a window reads the inner window's source directly, so windows
// never nest more than one level deep.
#include "common/DVData.h"

#include <memory>

class DVSubDataReadable : public DVDataReadable {
public:
    // length -1 means "to the end of the source". A negative offset or length
    // is taken as 0. Raises std::invalid_argument when source is null.
    DVSubDataReadable(std::shared_ptr<DVDataReadable> source, int64_t offset, int64_t length);

    void Lock() override;
    void Unlock() override;

    int64_t GetSize() override;
    int64_t Read(void* buffer, size_t length) override;
    // Positions are clamped into [0, length] of the window.
    int64_t Seek(int64_t offset, int whence) override;

    const std::shared_ptr<DVDataReadable>& Source() const { return m_source; }
    int64_t Offset() const { return m_offset; }

private:
    std::shared_ptr<DVDataReadable> m_source;
    int64_t m_offset;
    int64_t m_length;
};
