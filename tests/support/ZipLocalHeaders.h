#pragma once
// A walk over the local file headers of a ZIP file, written for tests that check
// the archive reader against a listing made without it, and the damage tests do
// to the names and the central directory of archives that ZipWriter wrote.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace menvara::test {

struct LocalHeaderRecord {
    std::string name;
    uint16_t method = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    size_t dataOffset = 0;  // offset of the entry's data in the file
};

// The local header at `at`, whatever its signature: its name, method, sizes (a
// 32-bit size of 0xFFFFFFFF from the Zip64 extra field, uncompressed size first)
// and where its data starts. Throws std::runtime_error when the file does not
// hold its fixed fields, name and extra field.
LocalHeaderRecord ReadLocalHeader(std::string_view file, size_t at);

// The records from the first byte on, each following the previous one's data.
// A 32-bit size of 0xFFFFFFFF comes from the Zip64 extra field (uncompressed size
// first). The walk stops at the first record that is no local header or whose
// name or extra field the bytes do not hold; a record whose data runs past the
// end of the bytes is still listed (it is the last one).
std::vector<LocalHeaderRecord> WalkLocalHeaders(std::string_view file);

// The offset of the local header whose name field holds `name`: the first place
// that holds a local header signature, a name length of name.size() and the name
// (so that it finds headers whose sizes hide them from WalkLocalHeaders, such as
// those that give their sizes in a data descriptor). Throws std::runtime_error
// when the file holds none.
size_t FindLocalHeader(std::string_view file, std::string_view name);
// The offset of the central-directory record of `name` in a file that ZipWriter
// ended as it does by default. Throws std::runtime_error when there is none.
size_t FindCentralRecord(std::string_view file, std::string_view name);
// Writes `value` little-endian in `bytes` bytes at `at`; reads such a value.
void PutLe(std::string& file, size_t at, uint64_t value, int bytes);
uint64_t ReadLe(std::string_view file, size_t at, int bytes);

// Where fields lie in a local header and in a central-directory record.
inline constexpr size_t kLocalFlagsAt = 6, kLocalMethodAt = 8, kLocalCrcAt = 14;
inline constexpr size_t kRecordMethodAt = 10, kRecordCrcAt = 16;

// Changes the four signature bytes of the local header of each of `names`; every
// other byte stays. Throws std::runtime_error when a name has no local header.
void DamageLocalSignatures(std::string& file, const std::vector<std::string>& names);

// Which of an entry's two copies of its name.
enum class ZipNameCopy { LocalHeader, CentralDirectory };

// Sets the byte at `at` of the name `name` in the copy given to `value`; throws
// std::runtime_error when the file holds no such name there.
void SetNameByte(std::string& file, std::string_view name, ZipNameCopy copy, size_t at, char value);
// SetNameByte with the byte plus 1.
void ChangeNameByte(std::string& file, std::string_view name, ZipNameCopy copy, size_t at);

// Damages the deflated data that starts at `dataOffset` so that its stream ends
// early, after making `content`: its first bytes become a whole deflate stream of
// `content`, whatever follows them stays. Throws std::runtime_error when that
// stream is longer than the bytes the file holds there.
void EndDeflateStreamEarly(std::string& file, size_t dataOffset, std::string_view content);

// Gives the Zip64 end locator a wrong signature, as some damaged archives have:
// ordinary ZIP readers then refuse the file, its central directory stays whole.
void DamageZip64Locator(std::string& file);

// Appends to the central directory one copy of the record of `name` for each of
// `names`, each bearing that name and pointing at the same local entry, and
// corrects the Zip64 end record and locator. The file must end as ZipWriter ends
// it by default.
void AddSharingRecords(std::string& file, std::string_view name, const std::vector<std::string>& names);

// Central-directory damage to files that ZipWriter ended as it does by default
// (every record with a 24-byte Zip64 field). Each throws std::runtime_error when
// the file has no such record.
// The local-header offset the record of `name` gives.
void SetRecordLocalOffset(std::string& file, std::string_view name, uint64_t offset);
// The compressed size the record of `name` gives.
void SetRecordCompressedSize(std::string& file, std::string_view name, uint64_t size);
// The uncompressed size the record of `name` gives, and the one its local header
// gives (in the 20-byte Zip64 field ZipWriter writes by default).
void SetRecordUncompressedSize(std::string& file, std::string_view name, uint64_t size);
void SetLocalUncompressedSize(std::string& file, std::string_view name, uint64_t size);
// One field of the record of `name`, whatever form its sizes take: the 32-bit
// field, or the Zip64 value where that says 0xFFFFFFFF. A value set in a
// 32-bit field keeps its low 32 bits.
enum class RecordField { Method, Crc, ContentSize, DataSize };
uint64_t ReadRecordField(std::string_view file, std::string_view name, RecordField field);
void SetRecordField(std::string& file, std::string_view name, RecordField field, uint64_t value);
// Both sizes the local header of `name` gives in its 20-byte Zip64 field.
void SetLocalSizes(std::string& file, std::string_view name, uint64_t compressed, uint64_t uncompressed);
// Both sizes the local header of `record` gives in its 20-byte Zip64 field,
// found by the record's data offset, so that it works whatever the sizes of
// the other headers say by then.
void SetLocalSizesOf(std::string& file, const LocalHeaderRecord& record, uint64_t compressed, uint64_t uncompressed);
// Hostile sizes for the walk by local headers, in files that ZipWriter wrote
// without a central directory (every entry with the 20-byte Zip64 field): entry
// k's data declared to end 10 + k bytes before the end of the file, for the
// first `count` entries (their spans nest); and entry `at`'s size such that its
// data offset plus it comes round to its own header.
void NestSpansToTheEnd(std::string& file, const std::vector<LocalHeaderRecord>& records, size_t count);
void WrapSizeToItsHeader(std::string& file, const LocalHeaderRecord& record);
// Makes the Zip64 end record's count, size and offset cover only the records
// after the first `skipped` (the records themselves stay).
void SkipLeadingRecords(std::string& file, size_t skipped);
// The offset of the Zip64 end record the locator points at.
size_t Zip64EndRecordOffset(std::string_view file);
// Points the Zip64 locator at `offset`.
void PointZip64Locator(std::string& file, uint64_t offset);
// Moves a whole archive that ZipWriter wrote to byte `base` of a larger file: the
// records' local-header offsets, the Zip64 end record's directory offset and the
// locator's target grow by `base`.
void ShiftArchive(std::string& archive, uint64_t base);

}  // namespace menvara::test
