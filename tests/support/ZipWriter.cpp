/*
 * Writes a ZIP archive to a stream from front to back, without ever seeking. AddFile puts out the
 * local header, the data and, if asked, a data descriptor, and remembers the entry's values;
 * Finish builds the central directory and end records from them and closes the writer to new
 * entries. Each offset in the archive comes from the running count that Put keeps, so all output
 * has to pass through Put. The options choose the form of the sizes and let tests write entries
 * with a wrong CRC-32 or broken data. Two separate functions write and read whole files.
 */
#include "tests/support/ZipWriter.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace menvara::test {
namespace {

// In a 32-bit size or offset this says that the real value is in the Zip64 extra field or end
// record.
constexpr uint32_t kMarker32 = 0xFFFFFFFF;
constexpr uint16_t kVersion = 45;  // 4.5: Zip64
// A fixed modification time: 2019-06-15 09:22:56.
constexpr uint16_t kDosTime = (9 << 11) | (22 << 5) | (56 / 2);
// Years since 1980 from bit 9 up, the month from bit 5, the day below: 39, 6 and 15 give 0x4ECF.
// Constant stamps keep the output independent of the clock.
constexpr uint16_t kDosDate = ((2019 - 1980) << 9) | (6 << 5) | 15;

void Le16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}

void Le32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void Le64(std::string& s, uint64_t v) {
    for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t Fit32(uint64_t v) {
    // 0xFFFFFFFF itself is refused too, as a reader would take it for the marker.
    if (v >= kMarker32) throw std::runtime_error("ZipWriter: value needs Zip64 sizes");
    return static_cast<uint32_t>(v);
}

// Raw deflate data of `data`. With `brokenAfter`, only its first that many
// bytes, sync-flushed so that the data ends on a byte edge, and then the header
// of a last block of type 3, which deflate does not have.
std::string Deflate(std::string_view data, std::optional<size_t> brokenAfter = std::nullopt) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("ZipWriter: deflateInit2 failed");
    }
    const size_t used = brokenAfter ? std::min(*brokenAfter, data.size()) : data.size();
    // The 16 spare bytes leave room for the empty block that a sync flush appends.
    std::string out(deflateBound(&zs, static_cast<uLong>(used)) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(used);
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, brokenAfter ? Z_SYNC_FLUSH : Z_FINISH);
    deflateEnd(&zs);
    // A sync flush leaves the stream open and returns Z_OK; only a finished stream returns
    // Z_STREAM_END.
    if (rc != (brokenAfter ? Z_OK : Z_STREAM_END)) throw std::runtime_error("ZipWriter: deflate failed");
    out.resize(zs.total_out);
    // Deflate reads bits from the lowest up: 0x07 is binary 111, a set last-block bit followed by
    // the two type bits of 3.
    if (brokenAfter) out += '\x07';
    return out;
}

}  // namespace

ZipWriter::ZipWriter(std::ostream& out) : m_out(out) {}

void ZipWriter::Put(std::string_view bytes) {
    m_out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!m_out) throw std::runtime_error("ZipWriter: write failed");
    // Counted only after the write succeeded.
    m_offset += bytes.size();
}

uint64_t ZipWriter::AddFile(std::string_view name, std::string_view data, const ZipEntryOptions& options) {
    if (m_finished) throw std::logic_error("ZipWriter: entry added after Finish");
    if (name.size() > 0xFFFF) throw std::runtime_error("ZipWriter: name too long");

    CentralRecord record;
    record.name = std::string(name);
    record.flags = options.dataDescriptor ? static_cast<uint16_t>(options.flags | 0x0008) : options.flags;
    record.sizes = options.sizes;
    // Taken before the header is written, so it is the position of the header's first byte.
    record.headerOffset = m_offset;
    record.folder = !name.empty() && name.back() == '/';
    record.crc = static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(data.data()),
                                             static_cast<uInt>(data.size())));
    // A given CRC-32 replaces the computed one first and is then altered if corruptCrc is set as
    // well. The result goes into the local header or descriptor and into the directory alike, so
    // these copies agree.
    if (options.crc) record.crc = *options.crc;
    if (options.corruptCrc) record.crc ^= 0x5A5A5A5A;
    record.uncompressedSize = data.size();

    std::string deflated;
    std::string_view payload = data;
    if (options.method == ZipMethod::Deflated) {
        // The CRC-32 and uncompressed size above still describe the whole data when the stream is
        // broken off. The compressed size below is that of the bytes really written, so a walk
        // still reaches the next entry.
        deflated = Deflate(data, options.deflateBrokenAfter);
        payload = deflated;
        record.method = 8;
    }
    record.compressedSize = payload.size();

    std::string header;
    header.reserve(30 + name.size() + 20);
    Le32(header, 0x04034B50);
    Le16(header, kVersion);
    Le16(header, record.flags);
    Le16(header, record.method);
    Le16(header, kDosTime);
    Le16(header, kDosDate);
    Le32(header, options.dataDescriptor ? 0 : record.crc);
    // These bytes go into the local header only and stand ahead of the Zip64 field, which
    // therefore remains the last 20 bytes before the data with Zip64Both.
    std::string extra = options.extraBefore;
    // With a descriptor the local header takes the plain form with zeros, whatever the sizes
    // option says; that option then shapes the descriptor and the directory record.
    switch (options.dataDescriptor ? ZipSizes::Plain32 : options.sizes) {
    case ZipSizes::Zip64Both:
        Le32(header, kMarker32);
        Le32(header, kMarker32);
        Le16(extra, 0x0001);
        Le16(extra, 16);
        // The Zip64 field has the uncompressed size first, the reverse of the order of the 32-bit
        // fields and of the descriptor.
        Le64(extra, record.uncompressedSize);
        Le64(extra, record.compressedSize);
        break;
    case ZipSizes::Zip64UncompressedOnly:
        Le32(header, Fit32(record.compressedSize));
        Le32(header, kMarker32);
        Le16(extra, 0x0001);
        Le16(extra, 8);
        Le64(extra, record.uncompressedSize);
        break;
    case ZipSizes::Plain32:
        Le32(header, options.dataDescriptor ? 0 : Fit32(record.compressedSize));
        Le32(header, options.dataDescriptor ? 0 : Fit32(record.uncompressedSize));
        break;
    }
    Le16(header, static_cast<uint16_t>(name.size()));
    Le16(header, static_cast<uint16_t>(extra.size()));
    header.append(name);
    header.append(extra);
    Put(header);
    Put(payload);
    if (options.dataDescriptor) {
        std::string descriptor;
        if (options.descriptorSignature) Le32(descriptor, 0x08074B50);
        Le32(descriptor, record.crc);
        // Zip64Both gives 8-byte sizes, for a descriptor of 24 bytes with its signature or 20
        // without; the other forms give 16 or 12.
        if (options.sizes == ZipSizes::Zip64Both) {
            Le64(descriptor, record.compressedSize);
            Le64(descriptor, record.uncompressedSize);
        } else {
            Le32(descriptor, Fit32(record.compressedSize));
            Le32(descriptor, Fit32(record.uncompressedSize));
        }
        Put(descriptor);
    }
    // Remembered only once all its bytes are out, so an entry whose writing threw gets no
    // directory record.
    m_entries.push_back(std::move(record));
    return m_entries.back().headerOffset;
}

uint64_t ZipWriter::AddFolder(std::string_view name, const ZipEntryOptions& options) {
    std::string folder(name);
    // "docs" becomes "docs/" and an empty name "/"; AddFile recognizes a folder by that last
    // slash.
    if (folder.empty() || folder.back() != '/') folder.push_back('/');
    ZipEntryOptions stored = options;
    stored.method = ZipMethod::Stored;
    return AddFile(folder, {}, stored);
}

void ZipWriter::Finish(const ZipFinishOptions& options) {
    if (m_finished) return;
    // Set before anything is written: if writing fails, another call returns without trying again.
    m_finished = true;
    if (!options.centralDirectory) {
        m_out.flush();
        return;
    }

    std::vector<size_t> order = options.order;
    // The order holds indexes into the entries added and may leave some out or repeat them; an
    // index too large throws std::out_of_range. An empty order stands for all entries as written,
    // not for an empty directory.
    if (order.empty()) {
        for (size_t i = 0; i < m_entries.size(); ++i) order.push_back(i);
    }

    const uint64_t directoryStart = m_offset;
    std::string directory;
    for (size_t index : order) {
        const CentralRecord& r = m_entries.at(index);
        std::string rec;
        Le32(rec, 0x02014B50);
        Le16(rec, kVersion);  // made by
        Le16(rec, kVersion);  // needed
        Le16(rec, r.flags);
        Le16(rec, r.method);
        Le16(rec, kDosTime);
        Le16(rec, kDosDate);
        Le32(rec, r.crc);
        std::string extra;
        switch (r.sizes) {
        case ZipSizes::Zip64Both:
            Le32(rec, kMarker32);
            Le32(rec, kMarker32);
            Le16(extra, 0x0001);
            Le16(extra, 24);
            Le64(extra, r.uncompressedSize);
            Le64(extra, r.compressedSize);
            // Only this form moves the header offset into the Zip64 field, with the marker in its
            // 32-bit place below. The other forms need an offset that fits 32 bits.
            Le64(extra, r.headerOffset);
            break;
        case ZipSizes::Zip64UncompressedOnly:
            Le32(rec, Fit32(r.compressedSize));
            Le32(rec, kMarker32);
            Le16(extra, 0x0001);
            Le16(extra, 8);
            Le64(extra, r.uncompressedSize);
            break;
        case ZipSizes::Plain32:
            Le32(rec, Fit32(r.compressedSize));
            Le32(rec, Fit32(r.uncompressedSize));
            break;
        }
        Le16(rec, static_cast<uint16_t>(r.name.size()));
        Le16(rec, static_cast<uint16_t>(extra.size()));
        Le16(rec, 0);  // comment length
        Le16(rec, 0);  // disk number
        Le16(rec, 0);  // internal attributes
        // 0x10 is the DOS directory attribute.
        Le32(rec, r.folder ? 0x10 : 0);
        Le32(rec, r.sizes == ZipSizes::Zip64Both ? kMarker32 : Fit32(r.headerOffset));
        rec.append(r.name);
        rec.append(extra);
        directory.append(rec);
        // Passed on in pieces of about 1 MiB so that a large directory is not held in memory
        // whole. Its size is therefore taken from the offsets, not from this string.
        if (directory.size() >= (1u << 20)) {
            Put(directory);
            directory.clear();
        }
    }
    Put(directory);
    const uint64_t directoryEnd = m_offset;
    const uint64_t directorySize = directoryEnd - directoryStart;
    const uint64_t count = order.size();

    std::string tail;
    if (options.zip64End) {
        Le32(tail, 0x06064B50);
        // The record has 56 bytes, and its first 12, the signature and this size, are not counted.
        Le64(tail, 44);  // size of the remaining record
        Le16(tail, kVersion);
        Le16(tail, kVersion);
        Le32(tail, 0);  // this disk
        Le32(tail, 0);  // disk with the directory
        Le64(tail, count);
        Le64(tail, count);
        Le64(tail, directorySize);
        Le64(tail, directoryStart);
        Le32(tail, 0x07064B50);
        Le32(tail, 0);
        // The Zip64 end record starts where the directory ends, so that offset is the locator's
        // target.
        Le64(tail, directoryEnd);
        Le32(tail, 1);  // total disks
        Le32(tail, 0x06054B50);
        // Markers in all count, size and offset fields send the reader to the Zip64 end record.
        Le16(tail, 0xFFFF);
        Le16(tail, 0xFFFF);
        Le16(tail, 0xFFFF);
        Le16(tail, 0xFFFF);
        Le32(tail, kMarker32);
        Le32(tail, kMarker32);
        Le16(tail, 0);
    } else {
        // 0xFFFF is a marker here as well, so 65534 entries are the most this form can state.
        if (count >= 0xFFFF) throw std::runtime_error("ZipWriter: too many entries for a classic end record");
        Le32(tail, 0x06054B50);
        Le16(tail, 0);
        Le16(tail, 0);
        Le16(tail, static_cast<uint16_t>(count));
        Le16(tail, static_cast<uint16_t>(count));
        Le32(tail, Fit32(directorySize));
        Le32(tail, Fit32(directoryStart));
        Le16(tail, 0);
    }
    Put(tail);
    m_out.flush();
}

void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the test, so that a failure while flushing the last bytes is noticed too.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::string bytes;
    in.seekg(0, std::ios::end);
    // The size comes from the position at the end of the file; an empty file gives an empty
    // string. A read that falls short of it sets the stream's fail state and throws below.
    bytes.resize(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

}  // namespace menvara::test
