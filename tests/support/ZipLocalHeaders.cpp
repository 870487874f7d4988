/*
 * Finds ZIP structures in a byte string held in memory and overwrites chosen fields. Local headers
 * are reached by walking from byte 0 or by searching for their signature, directory records
 * through the Zip64 end record at the tail. The setters turn an entry name or a record into an
 * offset and write there; only AddSharingRecords changes the file's length. Lookups by name start
 * afresh from the current bytes, so the order of edits matters: a changed name, size or locator
 * can hide an entry from the next call.
 */
#include "tests/support/ZipLocalHeaders.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace menvara::test {

LocalHeaderRecord ReadLocalHeader(std::string_view file, size_t at) {
    // Works from the last byte down, so 34 12 gives 0x1234. The cast keeps bytes from 0x80 up from
    // being sign-extended. It checks no range itself: the two length tests below must come before
    // the reads they cover.
    auto le = [&](size_t from, int bytes) {
        uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(file[from + i]);
        return v;
    };
    if (at + 30 > file.size()) throw std::runtime_error("no local header at byte " + std::to_string(at));
    LocalHeaderRecord record;
    record.method = static_cast<uint16_t>(le(at + 8, 2));
    record.compressedSize = le(at + 18, 4);
    record.uncompressedSize = le(at + 22, 4);
    const size_t nameLength = le(at + 26, 2);
    const size_t extraLength = le(at + 28, 2);
    const size_t extra = at + 30 + nameLength;
    if (extra + extraLength > file.size())
        throw std::runtime_error("the local header at byte " + std::to_string(at) + " runs past the end of the file");
    record.name = std::string(file.substr(at + 30, nameLength));
    // Each field is a 2-byte id, a 2-byte size and that many bytes; fewer than 4 bytes left over
    // end the loop.
    for (size_t e = extra; e + 4 <= extra + extraLength;) {
        const size_t id = le(e, 2), size = le(e + 2, 2);
        if (id == 1) {
            size_t v = e + 4;
            // A field that claims more than the extra area holds is cut at the area's end. A value
            // that then lacks its 8 bytes is not read, and the size stays 0xFFFFFFFF.
            const size_t end = std::min(e + 4 + size, extra + extraLength);
            // v moves on only when the uncompressed size was taken from here. With both markers
            // set the compressed size is the second value; with only its own marker set it is the
            // first.
            if (record.uncompressedSize == 0xFFFFFFFF && v + 8 <= end) record.uncompressedSize = le(v, 8), v += 8;
            if (record.compressedSize == 0xFFFFFFFF && v + 8 <= end) record.compressedSize = le(v, 8);
            break;
        }
        e += 4 + size;
    }
    record.dataOffset = extra + extraLength;
    return record;
}

// Each step relies on the compressed size just read: data at 55 with size 100 puts the next header
// at 155. An entry that leaves its sizes to a data descriptor says 0, so the walk then looks for a
// header at the start of that entry's data.
std::vector<LocalHeaderRecord> WalkLocalHeaders(std::string_view file) {
    std::vector<LocalHeaderRecord> records;
    size_t at = 0;
    while (at + 30 <= file.size() && file.substr(at, 4) == std::string_view("PK\x03\x04", 4)) {
        LocalHeaderRecord record;
        try {
            record = ReadLocalHeader(file, at);
        } catch (const std::runtime_error&) {
            break;
        }
        const uint64_t next = record.dataOffset + record.compressedSize;
        // An unsigned sum smaller than one of its operands has passed 2^64. The record is still
        // listed, but following it could lead back to an earlier header and repeat without end.
        const bool wraps = next < record.dataOffset;
        records.push_back(std::move(record));
        if (wraps) break;
        at = static_cast<size_t>(next);
    }
    return records;
}

namespace {

// Bytes 50 4B 01 02 give 0x02014B50, so callers compare a signature as one number.
uint64_t Le(std::string_view file, size_t at, int bytes) {
    if (at + bytes > file.size()) throw std::runtime_error("ZIP structure beyond the end of the file");
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(file[at + i]);
    return v;
}

// The Zip64 end record of a file that ZipWriter ended: its offset, found through
// the locator right before the classic end record (22 bytes, no comment).
size_t Zip64EndRecord(std::string_view file) {
    // The last 22 bytes must be the end record and the 20 before them the locator, so even one
    // byte appended to the archive makes this throw. The size test also keeps the subtractions
    // from going below zero.
    if (file.size() < 22 + 20 || Le(file, file.size() - 22, 4) != 0x06054B50)
        throw std::runtime_error("no end record at the end of the file");
    const size_t locator = file.size() - 22 - 20;
    if (Le(file, locator, 4) != 0x07064B50) throw std::runtime_error("no Zip64 locator");
    // The locator's target follows its 4-byte signature and 4-byte disk number. This function goes
    // where the locator points, so every lookup built on it depends on that value.
    const size_t record = static_cast<size_t>(Le(file, locator + 8, 8));
    if (Le(file, record, 4) != 0x06064B50) throw std::runtime_error("no Zip64 end record");
    return record;
}

// The central-directory record of `name`: its offset and size.
std::pair<size_t, size_t> CentralRecordOf(std::string_view file, std::string_view name) {
    const size_t end = Zip64EndRecord(file);
    // The directory's start is read from byte 48 of the Zip64 end record, so records before that
    // start are not seen. When several records bear the name, the first is returned.
    for (size_t at = static_cast<size_t>(Le(file, end + 48, 8)); at + 46 <= end;) {
        if (Le(file, at, 4) != 0x02014B50) break;
        const size_t nameLength = Le(file, at + 28, 2);
        // 46 fixed bytes, then name, extra field and comment: a 10-byte name with a 28-byte extra
        // field and no comment makes 84.
        const size_t size = 46 + nameLength + Le(file, at + 30, 2) + Le(file, at + 32, 2);
        if (file.substr(at + 46, nameLength) == name) return {at, size};
        at += size;
    }
    throw std::runtime_error("no central-directory record " + std::string(name));
}

}  // namespace

// Keeps only the low `bytes` bytes of the value: 0x1234 in two bytes is stored as 34 12, and so is
// 0x51234. The range is tested before the first write, and the string never grows.
void PutLe(std::string& file, size_t at, uint64_t value, int bytes) {
    if (at + bytes > file.size()) throw std::runtime_error("ZIP structure beyond the end of the file");
    for (int i = 0; i < bytes; ++i) file[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint64_t ReadLe(std::string_view file, size_t at, int bytes) { return Le(file, at, bytes); }

size_t FindLocalHeader(std::string_view file, std::string_view name) {
    const std::string_view signature("PK\x03\x04", 4);
    // Moves on one byte at a time instead of by entry sizes, so a matching header inside an
    // entry's data counts too if it comes first.
    for (size_t at = file.find(signature); at != std::string_view::npos; at = file.find(signature, at + 1)) {
        if (at + 30 + name.size() <= file.size() && Le(file, at + 26, 2) == name.size() &&
            file.substr(at + 30, name.size()) == name)
            return at;
    }
    throw std::runtime_error("no local header named " + std::string(name));
}

size_t FindCentralRecord(std::string_view file, std::string_view name) { return CentralRecordOf(file, name).first; }

void DamageLocalSignatures(std::string& file, const std::vector<std::string>& names) {
    std::vector<size_t> headers;
    // All offsets are found before any byte changes, so a missing name throws with the file
    // untouched. Give each name once: the XOR below undoes itself when applied twice to the same
    // header.
    for (const std::string& name : names) headers.push_back(FindLocalHeader(file, name));
    for (const size_t at : headers)
        for (size_t k = 0; k < 4; ++k) file[at + k] = static_cast<char>(file[at + k] ^ 0x20);
}

void ChangeNameByte(std::string& file, std::string_view name, ZipNameCopy copy, size_t at) {
    if (at >= name.size()) throw std::runtime_error("no byte " + std::to_string(at) + " in " + std::string(name));
    // 'a' becomes 'b', and a byte of 0xFF becomes 0.
    SetNameByte(file, name, copy, at, static_cast<char>(static_cast<unsigned char>(name[at]) + 1));
}

void SetNameByte(std::string& file, std::string_view name, ZipNameCopy copy, size_t at, char value) {
    if (at >= name.size()) throw std::runtime_error("no byte " + std::to_string(at) + " in " + std::string(name));
    size_t nameStart = std::string::npos;
    if (copy == ZipNameCopy::CentralDirectory) {
        nameStart = CentralRecordOf(file, name).first + 46;
    } else {
        for (const LocalHeaderRecord& r : WalkLocalHeaders(file)) {
            // A LocalHeaderRecord does not hold its header's offset, so the name is located
            // backwards from the data: data at 155 and a 5-byte name put it at 130 with the
            // 20-byte field. The second attempt below covers a header without an extra field.
            if (r.name != name) continue;
            // The name ends where the extra field begins; ZipWriter writes one of 20 bytes.
            nameStart = r.dataOffset - 20 - r.name.size();
            if (file.substr(nameStart, name.size()) != name) nameStart = r.dataOffset - r.name.size();
            break;
        }
    }
    if (nameStart == std::string::npos || file.substr(nameStart, name.size()) != name)
        throw std::runtime_error("no local header named " + std::string(name));
    // Only the chosen copy changes, so the entry's two names now differ, and a later call for this
    // copy has to use the new name.
    file[nameStart + at] = value;
}

void EndDeflateStreamEarly(std::string& file, size_t dataOffset, std::string_view content) {
    z_stream zs{};
    // Negative window bits give raw deflate data without the zlib header and trailer, which is how
    // ZIP entries hold it.
    if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string stream(deflateBound(&zs, static_cast<uLong>(content.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    zs.avail_in = static_cast<uInt>(content.size());
    zs.next_out = reinterpret_cast<Bytef*>(stream.data());
    zs.avail_out = static_cast<uInt>(stream.size());
    // One call with Z_FINISH must complete the stream, as the buffer has the size deflateBound
    // gave for this input.
    const int rc = deflate(&zs, Z_FINISH);
    stream.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate failed");
    // At least one byte must follow the new stream: 10 bytes of stream with 10 bytes left throws.
    // Room is counted to the end of the file, not of the entry, so the caller picks an entry whose
    // data is long enough.
    if (dataOffset > file.size() || file.size() - dataOffset <= stream.size())
        throw std::runtime_error("no room for a stream that ends early");
    // As many bytes are replaced as are written, so no offset in the file moves.
    file.replace(dataOffset, stream.size(), stream);
}

void DamageZip64Locator(std::string& file) {
    Zip64EndRecord(file);  // checks the layout
    // The signature's last byte goes from 07 to 08. Zip64EndRecord throws from here on, so edits
    // that look up directory records have to come before this one.
    file[file.size() - 22 - 20 + 3] = '\x08';
}

void AddSharingRecords(std::string& file, std::string_view name, const std::vector<std::string>& names) {
    const auto [at, size] = CentralRecordOf(file, name);
    const std::string record = file.substr(at, size);
    const size_t nameLength = name.size();
    std::string added;
    for (const std::string& other : names) {
        std::string copy = record;
        // The extra field moves along with the end of the name, and it carries the local-header
        // offset, which is why each copy leads to the same data. The length at byte 28 has to
        // follow the new name.
        copy.replace(46, nameLength, other);
        PutLe(copy, 28, other.size(), 2);
        added += copy;
    }
    const size_t end = Zip64EndRecord(file);
    file.insert(end, added);
    const size_t moved = end + added.size();
    // Two added records of 84 bytes raise both counts (this disk and total) by 2 and the directory
    // size by 168. The directory's start at byte 48 stays, since the insertion lies behind it.
    PutLe(file, moved + 24, Le(file, moved + 24, 8) + names.size(), 8);
    PutLe(file, moved + 32, Le(file, moved + 32, 8) + names.size(), 8);
    PutLe(file, moved + 40, Le(file, moved + 40, 8) + added.size(), 8);
    // The end record itself has moved, and until the locator says so Zip64EndRecord would look at
    // its old place.
    PutLe(file, file.size() - 22 - 20 + 8, moved, 8);
}

namespace {

// The offset of the Zip64 field's values (uncompressed size, compressed size,
// local-header offset) in the record of `name`.
size_t RecordZip64Values(std::string_view file, std::string_view name) {
    const size_t at = CentralRecordOf(file, name).first;
    const size_t extra = at + 46 + Le(file, at + 28, 2);
    // The Zip64 field has to come first in the extra field and hold all three values, since
    // callers add fixed distances of 0, 8 or 16 to the result.
    if (Le(file, at + 30, 2) < 28 || Le(file, extra, 2) != 0x0001 || Le(file, extra + 2, 2) != 24)
        throw std::runtime_error("the record of " + std::string(name) + " has no 24-byte Zip64 field");
    return extra + 4;
}

}  // namespace

// Only the 8-byte value changes, here and in the two setters below; the record's 32-bit fields
// stay as they are.
void SetRecordLocalOffset(std::string& file, std::string_view name, uint64_t offset) {
    PutLe(file, RecordZip64Values(file, name) + 16, offset, 8);
}

void SetRecordCompressedSize(std::string& file, std::string_view name, uint64_t size) {
    PutLe(file, RecordZip64Values(file, name) + 8, size, 8);
}

void SetRecordUncompressedSize(std::string& file, std::string_view name, uint64_t size) {
    PutLe(file, RecordZip64Values(file, name), size, 8);
}

namespace {

// Where a field of the record of `name` lies, and its width in bytes.
std::pair<size_t, int> RecordFieldPlace(std::string_view file, std::string_view name, RecordField field) {
    const size_t at = CentralRecordOf(file, name).first;
    if (field == RecordField::Method) return {at + kRecordMethodAt, 2};
    if (field == RecordField::Crc) return {at + kRecordCrcAt, 4};
    const bool content = field == RecordField::ContentSize;
    // The 32-bit compressed size lies at byte 20 of a record, the uncompressed size at byte 24.
    const size_t own = at + (content ? 24 : 20);
    if (Le(file, own, 4) != 0xFFFFFFFF) return {own, 4};
    // The Zip64 field holds the uncompressed size first, each value only where
    // its 32-bit field says 0xFFFFFFFF.
    size_t value = at + 46 + Le(file, at + 28, 2);
    const size_t end = value + Le(file, at + 30, 2);
    while (value + 4 <= end && Le(file, value, 2) != 0x0001) value += 4 + Le(file, value + 2, 2);
    if (value + 4 > end) throw std::runtime_error("the record of " + std::string(name) + " has no Zip64 field");
    value += 4;
    // With both markers set, the compressed size is the second value, 12 bytes into the field;
    // with its own marker alone it is the first, 4 bytes in.
    if (!content && Le(file, at + 24, 4) == 0xFFFFFFFF) value += 8;
    return {value, 8};
}

}  // namespace

uint64_t ReadRecordField(std::string_view file, std::string_view name, RecordField field) {
    const auto [at, width] = RecordFieldPlace(file, name, field);
    return Le(file, at, width);
}

void SetRecordField(std::string& file, std::string_view name, RecordField field, uint64_t value) {
    // The place depends on what the record holds now: writing 0xFFFFFFFF to a 32-bit size makes it
    // a marker, and the next call for that size looks for a Zip64 field.
    const auto [at, width] = RecordFieldPlace(file, name, field);
    PutLe(file, at, value, width);
}

// The offset of the 20-byte Zip64 field of the local header of `name`.
static size_t LocalZip64Field(std::string_view file, std::string_view name) {
    for (const LocalHeaderRecord& r : WalkLocalHeaders(file)) {
        if (r.name != name) continue;
        // Takes the last 20 bytes before the data as the field, so other extra fields may stand
        // ahead of it. The walk must still reach the entry, which needs intact sizes in the
        // headers before it.
        const size_t extra = r.dataOffset - 20;
        if (Le(file, extra, 2) != 0x0001 || Le(file, extra + 2, 2) != 16)
            throw std::runtime_error("the local header of " + std::string(name) + " has no 20-byte Zip64 field");
        return extra;
    }
    throw std::runtime_error("no local header named " + std::string(name));
}

void SetLocalUncompressedSize(std::string& file, std::string_view name, uint64_t size) {
    PutLe(file, LocalZip64Field(file, name) + 4, size, 8);
}

void SetLocalSizes(std::string& file, std::string_view name, uint64_t compressed, uint64_t uncompressed) {
    // Found once, before either write. A changed compressed size alters where WalkLocalHeaders
    // goes next, so later calls by name may not reach the entries behind this one.
    const size_t field = LocalZip64Field(file, name);
    PutLe(file, field + 4, uncompressed, 8);
    PutLe(file, field + 12, compressed, 8);
}

void SetLocalSizesOf(std::string& file, const LocalHeaderRecord& record, uint64_t compressed, uint64_t uncompressed) {
    const size_t field = record.dataOffset - 20;
    if (Le(file, field, 2) != 0x0001) throw std::runtime_error("no 20-byte Zip64 field before the data of " + record.name);
    PutLe(file, field + 4, uncompressed, 8);
    PutLe(file, field + 12, compressed, 8);
}

void NestSpansToTheEnd(std::string& file, const std::vector<LocalHeaderRecord>& records, size_t count) {
    for (size_t k = 0; k < count && k < records.size(); ++k) {
        // In a file of 1000 bytes with data at 55 and 155, the sizes are 935 and 834, so the spans
        // end at 990 and 989: each later one starts later and ends earlier. Each data offset must
        // lie before its span's end, or the subtraction wraps.
        const uint64_t size = file.size() - 10 - k - records[k].dataOffset;
        SetLocalSizesOf(file, records[k], size, size);
    }
}

void WrapSizeToItsHeader(std::string& file, const LocalHeaderRecord& record) {
    // The header is 30 bytes, the name and the 20-byte field: 2^64 minus that.
    const uint64_t size = 0 - static_cast<uint64_t>(30 + record.name.size() + 20);
    SetLocalSizesOf(file, record, size, size);
}

void SkipLeadingRecords(std::string& file, size_t skipped) {
    const size_t end = Zip64EndRecord(file);
    size_t at = static_cast<size_t>(Le(file, end + 48, 8));
    const size_t start = at;
    for (size_t i = 0; i < skipped; ++i) {
        // Checked for each record before its lengths are used, so asking for too many throws
        // before anything is written.
        if (Le(file, at, 4) != 0x02014B50) throw std::runtime_error("fewer records than skipped");
        at += 46 + Le(file, at + 28, 2) + Le(file, at + 30, 2) + Le(file, at + 32, 2);
    }
    PutLe(file, end + 24, Le(file, end + 24, 8) - skipped, 8);
    PutLe(file, end + 32, Le(file, end + 32, 8) - skipped, 8);
    // Skipping two 84-byte records of a directory at 500 takes 168 off its size and moves its
    // start to 668. Lookups by name no longer find the skipped records.
    PutLe(file, end + 40, Le(file, end + 40, 8) - (at - start), 8);
    PutLe(file, end + 48, at, 8);
}

size_t Zip64EndRecordOffset(std::string_view file) { return Zip64EndRecord(file); }

void PointZip64Locator(std::string& file, uint64_t offset) {
    // The check follows the locator's present target, so it has to run before that is overwritten.
    // A second call throws if the first pointed at something other than a Zip64 end record.
    Zip64EndRecord(file);  // checks the layout
    PutLe(file, file.size() - 22 - 20 + 8, offset, 8);
}

void ShiftArchive(std::string& archive, uint64_t base) {
    const size_t end = Zip64EndRecord(archive);
    for (size_t at = static_cast<size_t>(Le(archive, end + 48, 8)); at + 46 <= end && Le(archive, at, 4) == 0x02014B50;) {
        const size_t nameLength = Le(archive, at + 28, 2);
        // Steps over the name and the field's id and size; every record must have the 24-byte
        // Zip64 field first in its extra field, which is not tested here.
        const size_t values = at + 46 + nameLength + 4;
        PutLe(archive, values + 16, Le(archive, values + 16, 8) + base, 8);
        at += 46 + nameLength + Le(archive, at + 30, 2) + Le(archive, at + 32, 2);
    }
    PutLe(archive, end + 48, Le(archive, end + 48, 8) + base, 8);
    // Comes last because PointZip64Locator checks the layout through the locator as it still
    // stands. Afterwards offsets count from the larger file, so with a base other than 0 edits by
    // name belong before the shift.
    PointZip64Locator(archive, end + base);
}

}  // namespace menvara::test
