#pragma once
// The archive's central directory as the reader reads it itself: where the end
// records say it starts, its records, and whether they explain the archive's
// bytes (each record points at a local header that agrees with it, and the
// entries they describe follow one another from the first byte to the directory
// with no gap and no overlap). libzip is followed only where they do; otherwise
// the records serve the walk by local headers as the second copy of each
// entry's name and sizes.
#include "olm/ZipFormat.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// One record of the central directory.
struct ZipCentralRecord {
    std::string name;          // every byte of the stored name
    uint64_t localOffset = 0;  // file offset of the entry's local header
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    // Its sizes are Zip64 (a 32-bit size field says 0xFFFFFFFF): a data
    // descriptor after its entry's data gives sizes of 8 bytes.
    bool zip64Sizes = false;
    // Filled by CheckCentralDirectory: whether a local header starts at
    // localOffset, its uncompressed size, and its name when it differs from the
    // record's.
    bool hasLocal = false;
    uint64_t localUncompressed = 0;
    std::string localName;
    bool localNameDiffers = false;
};

// The offsets at which the end records say the central directory starts: first
// the one the end records point at (a damaged Zip64 locator is looked past),
// then the one right before the archive's own Zip64 end record, when that
// differs. Empty when there is none.
std::vector<uint64_t> FindCentralDirectories(const ArchiveFile& file);

// The records from `at` on, as long as they read as records.
std::vector<ZipCentralRecord> ReadCentralRecords(const ArchiveFile& file, uint64_t at);

// Reads the local header each record points at and tells whether the records
// explain the archive's bytes: their entries (local header, name, extra field,
// data, data descriptor) follow one another from the file's start to the
// central directory at `directory`, with no gap and no overlap, and each gives
// its entry sizes that its header and data can have (a record that gives no
// content while its CRC-32 is not 0, while its local header gives content or a
// CRC-32 other than 0, or while its deflated data inflates to something,
// explains nothing: an entry is empty only when both copies say so; nor does a
// record whose CRC-32 or sizes its local header or the data descriptor after its
// entry's data contradicts: the data tells which copy is damaged). When not,
// `why` says where they first fail to.
bool CheckCentralDirectory(const ArchiveFile& file, std::vector<ZipCentralRecord>& records, uint64_t directory,
                           std::string& why);

// The central directory in use, its records ordered by local offset.
class ZipCentralDirectory {
public:
    // Whether the records libzip lists are these (empty: nobody to agree with).
    using Agreement = std::function<bool(const std::vector<ZipCentralRecord>&)>;

    // Chooses the directory: the one the end records point at, unless its records
    // do not explain the archive and another one does. Answers whether the chosen
    // records explain the archive and agree; when not, Distrust() says why (the
    // archive is then to be read by its local headers).
    bool Choose(const ArchiveFile& file, const Agreement& agrees);
    // Reads the records again when their names were dropped.
    void Reload(const ArchiveFile& file);
    // Orders the records by local offset; called once they are read.
    void Index();
    // Drops the names (a large archive's names are many megabytes); Reload reads
    // them again.
    void ForgetNames();
    void Clear();

    // Where the directory starts; the file size when there is none.
    uint64_t Offset() const { return m_offset; }
    const std::string& Distrust() const { return m_distrust; }
    // Keeps the records but drops the reason they were not followed (nobody
    // offered to follow them).
    void ClearDistrust() { m_distrust.clear(); }

    std::vector<ZipCentralRecord>& Records() { return m_records; }
    const std::vector<ZipCentralRecord>& Records() const { return m_records; }
    // Record indexes ordered by local offset.
    const std::vector<uint32_t>& ByOffset() const { return m_byOffset; }
    // The range of ByOffset whose records point at offset.
    std::pair<std::vector<uint32_t>::const_iterator, std::vector<uint32_t>::const_iterator> At(uint64_t offset) const;
    bool IsRecordOffset(uint64_t offset) const;
    // The first record offset after `offset`; UINT64_MAX when none.
    uint64_t NextRecordOffset(uint64_t offset) const;
    // The record that describes the local entry at position (the one that
    // repeats its name, else the first), or nullptr.
    const ZipCentralRecord* RecordAt(uint64_t position, const std::string& name) const;

private:
    std::vector<ZipCentralRecord> m_records;
    std::vector<uint32_t> m_byOffset;
    uint64_t m_offset = 0;
    bool m_loaded = false;
    std::string m_distrust;
};
