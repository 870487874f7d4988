/*
 * Serves libzip's source commands from one file descriptor. Callback receives each command; a seek
 * only moves position, and Read later fetches from there, through the block buffer for small
 * requests or straight into the caller's memory for large ones. A failing call leaves its reason
 * in error and answers -1, and libzip then collects the reason with the error command. The free
 * command deletes the object, so nothing may use it afterwards.
 */
#include "olm/ZipFileSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

// regionStart begins at the end of the file, so that any seek to an earlier place lowers it.
ZipFileSource::ZipFileSource(int fd, uint64_t size) : fd(fd), size(size), regionStart(size) {
    zip_error_init(&error);
}

ZipFileSource::~ZipFileSource() {
    ::close(fd);
    zip_error_fini(&error);
}

zip_int64_t ZipFileSource::Callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* self = static_cast<ZipFileSource*>(state);
    switch (command) {
        case ZIP_SOURCE_OPEN: self->position = 0; return 0;
        case ZIP_SOURCE_READ: return self->Read(static_cast<unsigned char*>(data), length);
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            // A struct too small to fill ends in the unsupported-operation error below.
            if (length < sizeof(zip_stat_t)) break;
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->size = self->size;
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&self->error, data, length);
        case ZIP_SOURCE_FREE: delete self; return 0;
        case ZIP_SOURCE_SEEK: {
            const zip_int64_t to = zip_source_seek_compute_offset(self->position, self->size, data, length,
                                                                  &self->error);
            // The helper has already put the reason in error, and position stays as it was.
            if (to < 0) return -1;
            self->position = static_cast<uint64_t>(to);
            // The furthest jump back starts the region being read (the central directory).
            self->regionStart = std::min(self->regionStart, self->position);
            return 0;
        }
        case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(self->position);
        case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_SEEKABLE;
        default: break;
    }
    zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
    return -1;
}

zip_int64_t ZipFileSource::Read(unsigned char* out, uint64_t length) {
    uint64_t done = 0;
    while (done < length && position < size) {
        // This also holds before the first read, when both buffer fields are 0: position >= 0 + 0
        // sends it to the file.
        if (position < bufferStart || position >= bufferStart + bufferLength) {
            if (poll && *poll) {
                const uint64_t from = std::min(regionStart, position);
                // With size 1000 and regionStart 600, a read at 700 reports 100 of 400.
                if ((*poll)(position - from, size - from)) {
                    *stopped = true;
                    zip_error_set(&error, ZIP_ER_CANCELLED, 0);
                    return -1;
                }
            }
            // Large reads (entry data) go straight to the caller.
            const bool direct = length - done >= kBlock;
            unsigned char* target = direct ? out + done : buffer.data();
            const uint64_t want = direct ? length - done : kBlock;
            ssize_t got;
            do {
                got = ::pread(fd, target, static_cast<size_t>(std::min<uint64_t>(want, 1u << 30)),
                              static_cast<off_t>(position));
            } while (got < 0 && errno == EINTR);
            if (got < 0) {
                zip_error_set(&error, ZIP_ER_READ, errno);
                return -1;
            }
            // The file ends before size; the bytes gathered so far are returned as a short count.
            if (got == 0) break;
            if (direct) {
                done += static_cast<uint64_t>(got);
                position += static_cast<uint64_t>(got);
                // A direct read leaves the buffered block valid for its own range, and the loop
                // goes on with whatever pread left over.
                continue;
            }
            bufferStart = position;
            bufferLength = static_cast<uint64_t>(got);
        }
        const uint64_t offset = position - bufferStart;
        const uint64_t n = std::min(length - done, bufferLength - offset);
        std::memcpy(out + done, buffer.data() + offset, n);
        done += n;
        position += n;
    }
    return static_cast<zip_int64_t>(done);
}
