#pragma once
// A small ZIP writer for test fixtures, benchmarks and fuzz seeds.
//
// By default it writes archives the way Outlook for Mac does: every entry stored
// with general-purpose flag 0x0800, 0xFFFFFFFF in both 32-bit size fields of the
// local header and a 16-byte Zip64 extra field (uncompressed, then compressed size);
// central-directory records with a 24-byte Zip64 field (sizes and header offset);
// a Zip64 end record and locator before a classic end record whose fields are all
// 0xFFFF / 0xFFFFFFFF. Options produce the variations tests need: deflated entries,
// plain 32-bit sizes, a Zip64 field with only the uncompressed size, data
// descriptors, no central directory, central-directory records in another order.
//
// Entries are written to the stream as they are added; only the central-directory
// records are kept in memory, so large archives can be streamed to a file.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace menvara::test {

enum class ZipMethod { Stored, Deflated };

enum class ZipSizes {
    Zip64Both,              // both 32-bit sizes 0xFFFFFFFF, Zip64 field with both sizes
    Zip64UncompressedOnly,  // only the uncompressed size in the Zip64 field
    Plain32,                // classic 32-bit sizes, no extra field
};

struct ZipEntryOptions {
    ZipMethod method = ZipMethod::Stored;
    ZipSizes sizes = ZipSizes::Zip64Both;
    uint16_t flags = 0x0800;  // UTF-8 names
    bool corruptCrc = false;  // write a wrong CRC-32
    // Written as the entry's CRC-32 in place of its data's (an entry whose data
    // is gone: its data "" and the CRC-32 its content had).
    std::optional<uint32_t> crc;
    std::string extraBefore;  // raw extra-field bytes put before the Zip64 field of the local header
    // CRC-32 and sizes after the data, as streaming writers put them: flag 0x0008,
    // zeros in the local header (no Zip64 field there), then a data descriptor
    // with sizes of 8 bytes for Zip64Both, of 4 otherwise. The central record
    // holds the values as usual.
    bool dataDescriptor = false;
    bool descriptorSignature = true;  // the descriptor starts with PK\7\8
    // Deflated: data that makes only the first that many bytes of the content
    // and then stops inflating (a block of a kind deflate does not have); the
    // CRC-32 and sizes are the whole content's.
    std::optional<size_t> deflateBrokenAfter;
};

struct ZipFinishOptions {
    bool centralDirectory = true;   // false: the archive ends after the last entry
    bool zip64End = true;           // Zip64 end record and locator, classic end record all 0xFF
    std::vector<size_t> order{};    // central-directory order as entry indexes; empty: as added
};

class ZipWriter {
public:
    explicit ZipWriter(std::ostream& out);

    // Writes one entry; answers its local-header offset.
    uint64_t AddFile(std::string_view name, std::string_view data, const ZipEntryOptions& options = {});
    // A folder entry: size 0, name ending in "/" (added when missing).
    uint64_t AddFolder(std::string_view name, const ZipEntryOptions& options = {});
    // Ends the archive. No entry can be added afterwards.
    void Finish(const ZipFinishOptions& options = {});

    uint64_t BytesWritten() const { return m_offset; }
    size_t EntryCount() const { return m_entries.size(); }

private:
    struct CentralRecord {
        std::string name;
        uint16_t flags = 0;
        uint16_t method = 0;
        uint32_t crc = 0;
        uint64_t compressedSize = 0;
        uint64_t uncompressedSize = 0;
        uint64_t headerOffset = 0;
        ZipSizes sizes = ZipSizes::Zip64Both;
        bool folder = false;
    };

    void Put(std::string_view bytes);

    std::ostream& m_out;
    uint64_t m_offset = 0;
    bool m_finished = false;
    std::vector<CentralRecord> m_entries;
};

// Builds an archive in memory with the writer given to fill.
template <class Fill>
std::string BuildZip(Fill&& fill, const ZipFinishOptions& finish = {});

// Writes bytes to a file (replacing it); throws std::runtime_error on failure.
void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes);
// Reads a whole file; throws std::runtime_error on failure.
std::string ReadFileBytes(const std::filesystem::path& path);

}  // namespace menvara::test

#include <sstream>

template <class Fill>
std::string menvara::test::BuildZip(Fill&& fill, const ZipFinishOptions& finish) {
    std::ostringstream out;
    ZipWriter writer(out);
    fill(writer);
    writer.Finish(finish);
    return std::move(out).str();
}
