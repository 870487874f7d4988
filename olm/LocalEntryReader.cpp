#include "olm/LocalEntryReader.h"

#include <zip.h>

#include <algorithm>

#include "common/ReusedBuffer.h"

using namespace ZipFormat;

LocalEntryLimit HeaderLimit(const ArchiveFile& file, const ZipLocalHeader& header) {
    LocalEntryLimit limit;
    const uint64_t size = header.DataSize();
    const uint64_t room = file.size - std::min(file.size, header.dataOffset);
    limit.available = std::min(size, room);
    if (limit.available < size) limit.errorCode = ZIP_ER_EOF;
    return limit;
}

// ---------------------------------------------------------------------------

LocalInflater::LocalInflater() {
    m_ready = inflateInit2(&m_stream, -MAX_WBITS) == Z_OK;
    if (!m_ready) m_error = ZIP_ER_MEMORY;
}

LocalInflater::~LocalInflater() {
    if (m_ready) inflateEnd(&m_stream);
}

uint64_t LocalInflater::Produce(const ArchiveFile& file, uint64_t dataOffset, uint64_t available, int limitError,
                                unsigned char* out, uint64_t want) {
    uint64_t done = 0;
    while (done < want && !m_ended && m_error == 0) {
        // With its input used up, zlib may still hold content it could not hand
        // out when the last call filled the output: it is asked for that before
        // the data is found to end.
        if (m_stream.avail_in == 0 && m_consumed < available) {
            const int64_t got = file.ReadAt(dataOffset + m_consumed, m_input.data(),
                                            std::min<uint64_t>(m_readSize, available - m_consumed));
            m_readSize = std::min(m_input.size(), m_readSize * 2);
            if (got <= 0) {
                m_error = got < 0 ? ZIP_ER_READ : ZIP_ER_EOF;
                break;
            }
            m_stream.next_in = m_input.data();
            m_stream.avail_in = static_cast<uInt>(got);
            m_consumed += static_cast<uint64_t>(got);
        }
        m_stream.next_out = out + done;
        m_stream.avail_out = static_cast<uInt>(std::min<uint64_t>(want - done, 1u << 30));
        const uInt before = m_stream.avail_out;
        const int result = inflate(&m_stream, Z_NO_FLUSH);
        const uint64_t made = before - m_stream.avail_out;
        done += made;
        m_produced += made;
        if (result == Z_STREAM_END) {
            m_ended = true;
        } else if (result == Z_BUF_ERROR && m_stream.avail_in == 0) {
            // Nothing more without input: the data ends here, or more is read.
            if (m_consumed >= available) m_error = limitError != 0 ? limitError : ZIP_ER_ZLIB;
        } else if (result != Z_OK) {
            m_error = ZIP_ER_ZLIB;
        }
    }
    return done;
}

// ---------------------------------------------------------------------------

ZipEntryState LocalEntryReader::ReadWhole(const ZipLocalHeader& header, const LocalEntryLimit& limit,
                                          uint64_t wholeLimit, ByteVector& bytes, std::string& problem) const {
    if (!header.Readable()) {
        problem = DescribeReadError(header.method != kMethodStored ? ZIP_ER_COMPNOTSUPP : ZIP_ER_INCONS);
        return ZipEntryState::Unreadable;
    }
    if (header.method == kMethodDeflated) return ReadDeflated(header, limit, wholeLimit, bytes, problem);
    // What is read is what the file holds of it, however much its sizes claim;
    // an entry of no bytes is checked like any other (the CRC-32 of no bytes is
    // 0: one that gives another has lost its content).
    if (limit.available > wholeLimit) {
        problem = "it is larger than " + std::to_string(wholeLimit) + " bytes";
        return ZipEntryState::Unreadable;
    }
    // Only what the file holds is allocated, whatever the size claims.
    const size_t start = bytes.size();
    bytes.resize(start + static_cast<size_t>(limit.available));
    const int64_t got =
        limit.available == 0 ? 0 : m_file.ReadAt(header.dataOffset, bytes.data() + start, limit.available);
    if (got < 0) {
        bytes.resize(start);
        problem = DescribeReadError(ZIP_ER_READ);
        return ZipEntryState::Unreadable;
    }
    bytes.resize(start + static_cast<size_t>(got));
    int error = limit.errorCode;
    if (static_cast<uint64_t>(got) < limit.available) error = ZIP_ER_EOF;
    const uint32_t crc = got == 0 ? 0 : Crc32(0, bytes.data() + start, static_cast<uint64_t>(got));
    if (error == 0 && header.HasCrc() && crc != header.crc) error = ZIP_ER_CRC;
    if (error == 0 && limit.unchecked) error = kErrorUnchecked;
    if (error == 0) return ZipEntryState::Intact;
    problem = DescribeReadError(error);
    return ZipEntryState::Damaged;
}

ZipEntryState LocalEntryReader::ReadDeflated(const ZipLocalHeader& header, const LocalEntryLimit& limit,
                                             uint64_t wholeLimit, ByteVector& bytes, std::string& problem) const {
    // Refused by the content its data can make: a declared size past that is
    // damage, which the read finds.
    if (std::min(header.uncompressedSize, MostContent(kMethodDeflated, limit.available)) > wholeLimit) {
        problem = "it is larger than " + std::to_string(wholeLimit) + " bytes";
        return ZipEntryState::Unreadable;
    }
    const uint64_t declared = std::min(header.DeclaredSize(), wholeLimit);
    LocalInflater inflater;
    const size_t start = bytes.size();
    // Grows as the bytes arrive, never past the declared size.
    const ReusedBuffer scratch(kCopyBlock);
    while (inflater.Produced() < declared && !inflater.Ended() && inflater.Error() == 0) {
        const uint64_t n = inflater.Produce(m_file, header.dataOffset, limit.available, limit.errorCode,
                                            scratch.Bytes(),
                                            std::min<uint64_t>(kCopyBlock, declared - inflater.Produced()));
        bytes.insert(bytes.end(), scratch.Bytes(), scratch.Bytes() + n);
    }
    int error = inflater.Error();
    if (error == 0 && !inflater.Ended()) {
        // The declared size is reached: anything more is damage.
        unsigned char probe;
        if (inflater.Produce(m_file, header.dataOffset, limit.available, limit.errorCode, &probe, 1) != 0)
            error = kErrorPastDeclaredSize;
        else error = inflater.Error();
    }
    // Whole is what the local header declares (the size the listing gave).
    if (error == 0 && inflater.Produced() != header.uncompressedSize) error = ZIP_ER_INCONS;
    if (error == 0 && header.HasCrc() &&
        Crc32(0, bytes.data() + start, static_cast<uint64_t>(bytes.size() - start)) != header.crc) {
        error = ZIP_ER_CRC;
    }
    if (error == 0 && limit.unchecked) error = kErrorUnchecked;
    if (error == 0) return ZipEntryState::Intact;
    problem = DescribeReadError(error);
    return ZipEntryState::Damaged;
}

// ---------------------------------------------------------------------------

bool LocalEntryReader::Open(const ZipLocalHeader& header, const LocalEntryLimit& limit) {
    Close();
    if (!header.Readable()) return false;
    // An entry the archive holds only part of opens too: its bytes are read, then
    // Read answers the error.
    m_header = header;
    m_limit = limit;
    m_open = true;
    m_crc = 0;
    m_crcPosition = 0;
    m_crcKnown = header.HasCrc();
    return true;
}

void LocalEntryReader::Close() {
    m_open = false;
    m_inflater.reset();
}

void LocalEntryReader::FollowCrc(uint64_t position, const unsigned char* buffer, uint64_t n) {
    if (position > m_crcPosition) {
        m_crcKnown = false;  // bytes were skipped: the checksum cannot be followed
    } else if (position + n > m_crcPosition) {
        const uint64_t skip = m_crcPosition - position;
        m_crc = Crc32(m_crc, buffer + skip, n - skip);
        m_crcPosition = position + n;
    }
}

int64_t LocalEntryReader::Read(uint64_t& position, unsigned char* buffer, uint64_t count) {
    if (!m_open) return 0;
    if (m_header.method == kMethodDeflated) return ReadInflated(position, buffer, count);
    return ReadStored(position, buffer, count);
}

int64_t LocalEntryReader::ReadInflated(uint64_t& position, unsigned char* buffer, uint64_t count) {
    const uint64_t declared = m_header.DeclaredSize();
    const uint64_t available = m_limit.available;
    const int limitError = m_limit.errorCode;
    if (!m_inflater || position < m_inflater->Produced()) m_inflater = std::make_unique<LocalInflater>();
    LocalInflater& inflater = *m_inflater;
    // Moving forward: the bytes between are made and dropped.
    if (inflater.Produced() < position && inflater.Produced() < declared) {
        const ReusedBuffer scratch(kCopyBlock);
        while (inflater.Produced() < std::min(position, declared) && !inflater.Ended() && inflater.Error() == 0) {
            inflater.Produce(m_file, m_header.dataOffset, available, limitError, scratch.Bytes(),
                             std::min<uint64_t>(kCopyBlock, std::min(position, declared) - inflater.Produced()));
        }
    }
    if (position >= declared) {
        if (inflater.Produced() < declared) return inflater.Error() != 0 ? -inflater.Error() : -ZIP_ER_INCONS;
        if (inflater.Ended() && inflater.Produced() != m_header.uncompressedSize) return -ZIP_ER_INCONS;
        if (inflater.Error() == 0 && !inflater.Ended()) {
            unsigned char probe;
            if (inflater.Produce(m_file, m_header.dataOffset, available, limitError, &probe, 1) != 0)
                return -kErrorPastDeclaredSize;
        }
        if (inflater.Error() != 0) return -inflater.Error();
        if (m_crcKnown && m_crcPosition == declared && m_crc != m_header.crc) return -ZIP_ER_CRC;
        return m_limit.unchecked ? -kErrorUnchecked : 0;
    }
    if (inflater.Ended() && inflater.Produced() == position) {
        // The stream ended before the record's larger size: whole only at the local
        // header's.
        if (inflater.Produced() != m_header.uncompressedSize) return -ZIP_ER_INCONS;
        if (m_crcKnown && m_crcPosition == inflater.Produced() && m_crc != m_header.crc) return -ZIP_ER_CRC;
        return m_limit.unchecked ? -kErrorUnchecked : 0;
    }
    if (inflater.Produced() < position) return inflater.Error() != 0 ? -inflater.Error() : -ZIP_ER_INCONS;
    const uint64_t n = inflater.Produce(m_file, m_header.dataOffset, available, limitError, buffer,
                                        std::min(count, declared - position));
    if (n == 0) {
        if (inflater.Ended() && inflater.Error() == 0) return ReadInflated(position, buffer, count);  // the end, just met
        return inflater.Error() != 0 ? -inflater.Error() : -ZIP_ER_INCONS;
    }
    FollowCrc(position, buffer, n);
    position += n;
    return static_cast<int64_t>(n);
}

int64_t LocalEntryReader::ReadStored(uint64_t& position, unsigned char* buffer, uint64_t count) {
    const uint64_t size = m_limit.available;
    if (position >= size) {
        if (m_limit.errorCode != 0) return -m_limit.errorCode;
        // The whole entry was read once from its start: its checksum must match.
        if (m_crcKnown && m_crcPosition == size && m_crc != m_header.crc) return -ZIP_ER_CRC;
        return m_limit.unchecked ? -kErrorUnchecked : 0;
    }
    const uint64_t want = std::min(count, size - position);
    const int64_t got = m_file.ReadAt(m_header.dataOffset + position, buffer, want);
    if (got < 0) return -ZIP_ER_READ;
    if (got == 0) return -ZIP_ER_EOF;  // the file ends inside the entry's data
    const uint64_t n = static_cast<uint64_t>(got);
    FollowCrc(position, buffer, n);
    position += n;
    return got;
}
