#pragma once
// The archive file as libzip reads it: positioned reads of a descriptor through
// a block buffer (libzip reads the central directory a record at a time),
// calling a poll before each block while the archive opens, so that the reading
// of a large central directory can be stopped half way. Made for
// zip_source_function_create with Callback; libzip frees it (ZIP_SOURCE_FREE),
// which closes the descriptor.
#include <zip.h>

#include <cstdint>
#include <functional>
#include <vector>

struct ZipFileSource {
    static constexpr size_t kBlock = 8 * 1024;
    // How much of the region being read is read, of how much; true stops.
    using Poll = std::function<bool(uint64_t done, uint64_t total)>;

    // Takes the descriptor.
    ZipFileSource(int fd, uint64_t size);
    ~ZipFileSource();
    ZipFileSource(const ZipFileSource&) = delete;
    ZipFileSource& operator=(const ZipFileSource&) = delete;

    static zip_int64_t Callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command);
    zip_int64_t Read(unsigned char* out, uint64_t length);

    int fd;
    uint64_t size;
    uint64_t position = 0;
    // Where the region being read starts: the furthest jump back (the central directory).
    uint64_t regionStart;
    std::vector<unsigned char> buffer = std::vector<unsigned char>(kBlock);
    uint64_t bufferStart = 0;
    uint64_t bufferLength = 0;
    zip_error_t error;
    // Set only while the archive opens: polled before each block; a stop sets *stopped.
    const Poll* poll = nullptr;
    bool* stopped = nullptr;
};
