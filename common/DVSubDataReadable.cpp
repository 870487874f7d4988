#include "common/DVSubDataReadable.h"

#include "common/DVStreamMath.h"

#include <algorithm>
#include <stdexcept>

DVSubDataReadable::DVSubDataReadable(std::shared_ptr<DVDataReadable> source, int64_t offset, int64_t length)
    : source_(std::move(source)), offset_(std::max<int64_t>(offset, 0)), length_(length) {
    if (!source_) throw std::invalid_argument("DVSubDataReadable: no source");
    if (auto inner = std::dynamic_pointer_cast<DVSubDataReadable>(source_)) {
        offset_ = dvstream::SaturatingAdd(offset_, inner->offset_);
        source_ = inner->source_;
    }
    if (length_ == -1) length_ = source_->GetSize() - offset_;
    if (length_ < 0) length_ = 0;
}

void DVSubDataReadable::Lock() { source_->Lock(); }

void DVSubDataReadable::Unlock() { source_->Unlock(); }

int64_t DVSubDataReadable::GetSize() { return length_; }

int64_t DVSubDataReadable::Seek(int64_t offset, int whence) {
    const int64_t start = offset_;
    const int64_t end = dvstream::SaturatingAdd(offset_, length_);
    int64_t target;
    switch (whence) {
        case 0: target = dvstream::SaturatingAdd(start, offset); break;
        case 1: target = dvstream::SaturatingAdd(source_->Seek(0, 1), offset); break;
        case 2: target = dvstream::SaturatingAdd(end, offset); break;
        default: target = 0; break;
    }
    target = std::clamp(target, start, end);
    // A source that cannot reach the window's start (a fixed buffer shorter than
    // the offset) answers a smaller position; the window then stays at 0.
    return std::max<int64_t>(source_->Seek(target, 0) - offset_, 0);
}

int64_t DVSubDataReadable::Read(void* buffer, size_t length) {
    // Moves the source back into the window when someone else moved it away.
    const int64_t position = Seek(0, 1);
    const int64_t remaining = length_ - position;
    if (remaining <= 0) return 0;
    return source_->Read(buffer, std::min(length, static_cast<size_t>(remaining)));
}
