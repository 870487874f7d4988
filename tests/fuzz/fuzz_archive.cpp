// Fuzz target of the archive reader: opens arbitrary bytes as an archive, lists
// every entry and reads each one three ways, in central-directory mode (when
// libzip accepts the bytes) and in local-header mode (the same bytes with every
// end-of-central-directory signature defaced, so libzip refuses them). Besides
// surviving, the reader must agree with itself: the whole read with its state
// (ReadEntryChecked), the plain whole read (ReadEntry) and the read in blocks
// (OpenEntryAt, Read, in blocks of 5700 bytes and in small blocks) give one
// state and the same bytes, and so does the whole read under the default limit
// in local-header mode; the listing's
// positions strictly increase; in local-header mode each listed position holds
// a local header that bears the listed name; an entry listed as empty is empty
// in both of its copies (its local header and its central-directory record, as
// this target reads them from the file), one listed as lost does not read
// intact, and no listed entry starts inside another listed entry's data. A
// disagreement aborts with a message that names it.
#include "olm/OLMFileProxy.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "fuzz_archive: %s\n", what.c_str());
    std::abort();
}

const std::string& ScratchPath() {
    static const std::string path = [] {
        std::error_code ec;
        const std::filesystem::path dir =
            std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                          : std::filesystem::temp_directory_path();
        return (dir / ("menvara-fuzz-" + std::to_string(::getpid()) + ".olm")).string();
    }();
    return path;
}

void WriteScratch(const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(ScratchPath().c_str(), "wb");
    if (f == nullptr) Fail("cannot create the scratch file");
    if (size != 0 && std::fwrite(data, 1, size, f) != size) Fail("cannot write the scratch file");
    std::fclose(f);
}

uint32_t Le32At(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Signatures of the records that end the entries: central-directory record,
// Zip64 end record and locator, end record. The reader reads none of them as a
// local header, whatever its rule for a header whose signature is damaged.
bool EndsTheEntries(uint32_t signature) {
    return signature == 0x02014B50 || signature == 0x06064B50 || signature == 0x07064B50 || signature == 0x06054B50;
}

// An entry's name as a message shows it: bytes outside printable ASCII escaped,
// long names cut.
std::string Printable(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size() && i < 160; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    if (name.size() > 160) out += "...";
    return out;
}

const char* ModeName(bool local) { return local ? "local-header mode" : "central-directory mode"; }

std::string EntryPlace(const ZipEntryInfo& entry, bool local) {
    return "the entry \"" + Printable(entry.name) + "\" at position " + std::to_string(entry.position) + " (" +
           ModeName(local) + ")";
}

// How one read of an entry went: the state (an error is Unreadable: nothing
// read), the bytes it gave and, unless intact, what it says is wrong.
struct ReadOutcome {
    OLMFileProxy::EntryState state = OLMFileProxy::EntryState::Unreadable;
    ByteVector bytes;
    std::string problem;
};

std::string Describe(const char* path, const ReadOutcome& read) {
    std::string text = std::string(path) + " answers ";
    switch (read.state) {
        case OLMFileProxy::EntryState::Intact: text += "intact"; break;
        case OLMFileProxy::EntryState::Damaged: text += "damaged"; break;
        case OLMFileProxy::EntryState::Unreadable: text += "unreadable"; break;
    }
    text += " with " + std::to_string(read.bytes.size()) + " bytes";
    if (!read.problem.empty()) text += " (" + read.problem + ")";
    return text;
}

// Reads the open entry in blocks of `blockSize` bytes (at most 5700); answers
// the negative code Read ended with, or 0 when it reached the end of the entry.
int64_t StreamEntry(OLMFileProxy& proxy, ByteVector& out, size_t blockSize = 5700) {
    unsigned char block[5700];
    blockSize = std::min(blockSize, sizeof block);
    for (int guard = 0; guard < 1 << 25; ++guard) {
        const int64_t n = proxy.Read(block, blockSize);
        if (n <= 0) return n;
        if (static_cast<uint64_t>(n) > blockSize) Fail("Read answered more than asked");
        out.insert(out.end(), block, block + n);
    }
    Fail("Read did not reach the end of an entry of a small archive");
}

// The read in blocks as the attachment writers do it: OpenEntryAt, Seek to 0,
// Read until it answers 0 (intact) or an error (damaged, the bytes before it
// being what could be read). An entry that cannot be opened is unreadable.
ReadOutcome ReadStreamed(OLMFileProxy& proxy, uint64_t position, size_t blockSize = 5700) {
    ReadOutcome read;
    if (!proxy.OpenEntryAt(position) || !proxy.Seek(0, 0)) {
        read.problem = "it cannot be opened";
        return read;
    }
    const int64_t code = StreamEntry(proxy, read.bytes, blockSize);
    if (code == 0) {
        read.state = OLMFileProxy::EntryState::Intact;
    } else {
        read.state = OLMFileProxy::EntryState::Damaged;
        read.problem = OLMFileProxy::DescribeReadError(code);
    }
    return read;
}

// Where two byte runs first differ (the shorter one's size when one is the start
// of the other).
size_t FirstDifference(const ByteVector& a, const ByteVector& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return i;
}

// The whole checked read is the reference: the plain whole read and the read in
// blocks must give its state and its bytes.
void CheckReadsAgree(OLMFileProxy& proxy, const ZipEntryInfo& entry, bool local, size_t smallBlock) {
    ReadOutcome checked;
    checked.state = proxy.ReadEntryChecked(entry.position, checked.bytes, checked.problem);
    const bool intact = checked.state == OLMFileProxy::EntryState::Intact;
    if (!intact && checked.problem.empty()) {
        Fail(EntryPlace(entry, local) + ": the whole checked read answers a damaged or unreadable entry without "
                                        "saying what is wrong");
    }
    if (checked.state == OLMFileProxy::EntryState::Unreadable && !checked.bytes.empty()) {
        Fail(EntryPlace(entry, local) + ": the whole checked read answers unreadable but appended " +
             std::to_string(checked.bytes.size()) + " bytes");
    }
    // An entry whose content the listing found lost has nothing to read whole.
    if (intact && entry.lostContent) {
        Fail(EntryPlace(entry, local) + " is listed as lost, but the whole checked read answers it intact with " +
             std::to_string(checked.bytes.size()) + " bytes");
    }
    // An intact entry holds the size the listing gave.
    if (intact && checked.bytes.size() != entry.size) {
        Fail(EntryPlace(entry, local) + ": the whole checked read answers intact with " +
             std::to_string(checked.bytes.size()) + " bytes, the listing gives its size as " +
             std::to_string(entry.size));
    }

    // In local-header mode every readable entry's data bounds its content, and
    // no data of a small file can make the default limit's worth: the whole read
    // under that limit answers the same (a declared size the data cannot make
    // is not believed).
    if (local) {
        ReadOutcome limited;
        proxy.SetWholeEntryLimit(OLMFileProxy::kDefaultWholeEntryLimit);
        limited.state = proxy.ReadEntryChecked(entry.position, limited.bytes, limited.problem);
        proxy.SetWholeEntryLimit(UINT64_MAX);
        if (limited.state != checked.state || limited.bytes != checked.bytes) {
            Fail("the whole reads disagree on " + EntryPlace(entry, local) + ": " +
                 Describe("the whole checked read", checked) + ", " +
                 Describe("the one under the default limit", limited));
        }
    }

    // ReadEntry: the same bytes when intact, nothing appended otherwise.
    ByteVector whole{'x'};
    const bool wholeOk = proxy.ReadEntry(entry.position, whole);
    if (!wholeOk && whole.size() != 1) Fail(EntryPlace(entry, local) + ": a failed ReadEntry changed the vector");
    if (wholeOk != intact) {
        Fail("the read paths disagree on " + EntryPlace(entry, local) + ": ReadEntry answers " +
             (wholeOk ? "intact" : "not intact") + ", " + Describe("the whole checked read", checked));
    }
    if (wholeOk && !std::equal(whole.begin() + 1, whole.end(), checked.bytes.begin(), checked.bytes.end())) {
        Fail("the read paths disagree on " + EntryPlace(entry, local) + ": ReadEntry gives " +
             std::to_string(whole.size() - 1) + " bytes, the whole checked read " +
             std::to_string(checked.bytes.size()) + "; they differ from byte " +
             std::to_string(FirstDifference(ByteVector(whole.begin() + 1, whole.end()), checked.bytes)));
    }

    // The read in blocks.
    const ReadOutcome streamed = ReadStreamed(proxy, entry.position);
    if (streamed.state != checked.state) {
        Fail("the read paths disagree on " + EntryPlace(entry, local) + ": " +
             Describe("the whole checked read", checked) + ", " + Describe("the read in blocks", streamed));
    }
    if (streamed.bytes != checked.bytes) {
        Fail("the read paths disagree on the bytes of " + EntryPlace(entry, local) + ": " +
             Describe("the whole checked read", checked) + ", " + Describe("the read in blocks", streamed) +
             "; they differ from byte " + std::to_string(FirstDifference(streamed.bytes, checked.bytes)));
    }

    // And in small blocks, whose edges fall anywhere (for entries that read
    // quickly that way).
    if (checked.bytes.size() <= 256 * 1024) {
        const ReadOutcome small = ReadStreamed(proxy, entry.position, smallBlock);
        if (small.state != checked.state || small.bytes != checked.bytes) {
            Fail("the read paths disagree on " + EntryPlace(entry, local) + ": " +
                 Describe("the whole checked read", checked) + ", " +
                 Describe(("the read in blocks of " + std::to_string(smallBlock) + " bytes").c_str(), small) +
                 "; they differ from byte " + std::to_string(FirstDifference(small.bytes, checked.bytes)));
        }
    }

    // Moving back and reading again gives the same bytes.
    const size_t back = streamed.bytes.size() / 2;
    if (intact && back > 0 && proxy.Seek(back, 2)) {
        ByteVector tail;
        if (StreamEntry(proxy, tail) == 0 &&
            !std::equal(tail.begin(), tail.end(), streamed.bytes.end() - static_cast<std::ptrdiff_t>(back),
                        streamed.bytes.end())) {
            Fail(EntryPlace(entry, local) + ": the bytes read again after Seek differ");
        }
    }
    proxy.CloseEntry();
    unsigned char probe[16];
    if (proxy.Read(probe, sizeof probe) != 0) Fail("Read after CloseEntry answered bytes");
}

// In local-header mode a listed position is the offset of the entry's local
// header: the file holds the header's 30 fixed bytes and the name there is the
// listed one (unless the listing names the header as damaged and the entry as
// read by its central-directory record). Its signature is a local header's, or
// one the reader took as a damaged copy of it, but never that of a record that
// ends the entries.
void CheckLocalHeader(const uint8_t* data, size_t size, const ZipEntryInfo& entry, const std::string& problems) {
    const std::string place = EntryPlace(entry, true);
    if (entry.position >= size || size - entry.position < 30) {
        Fail(place + ": the listed position holds no local header (the file has " + std::to_string(size) +
             " bytes)");
    }
    const uint8_t* header = data + entry.position;
    const uint32_t signature = Le32At(header);
    if (signature != 0x04034B50 && EndsTheEntries(signature)) {
        char text[64];
        std::snprintf(text, sizeof text, "0x%08X", signature);
        Fail(place + ": the listed position holds the signature " + text +
             " of a record that ends the entries, not a local header");
    }
    const size_t nameLength = size_t{header[26]} | size_t{header[27]} << 8;
    const bool nameHeld = size - entry.position - 30 >= nameLength;
    const std::string name = nameHeld ? std::string(reinterpret_cast<const char*>(header) + 30, nameLength) : "";
    const bool readByRecord =
        problems.find("the entry " + entry.name + " at byte " + std::to_string(entry.position)) != std::string::npos &&
        problems.find("by which it was read") != std::string::npos;
    if ((!nameHeld || name != entry.name) && !readByRecord) {
        Fail(place + ": the local header there names \"" +
             (nameHeld ? Printable(name) : "(" + std::to_string(nameLength) + " bytes past the end of the file)") +
             "\", not the listed name");
    }
}

uint64_t Le64At(const uint8_t* p) { return uint64_t{Le32At(p)} | uint64_t{Le32At(p + 4)} << 32; }
uint16_t Le16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// One copy of an entry's sizes and CRC-32, read from the file as it stands.
struct EntryCopy {
    std::string name;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint64_t localOffset = 0;  // a record's
    bool sizesHeld = true;     // false: a Zip64 marker without the value
    // Empty in every field: no content, the CRC-32 of no bytes, and no data
    // where it is stored.
    bool SaysEmpty() const {
        return sizesHeld && uncompressedSize == 0 && crc == 0 && (method != 0 || compressedSize == 0);
    }
};

// The Zip64 extra field's values in the order uncompressed size, compressed size,
// local-header offset, each present only where its 32-bit field is 0xFFFFFFFF.
void TakeZip64(const uint8_t* extra, size_t length, std::initializer_list<uint64_t*> wanted, bool& held) {
    for (size_t at = 0; at + 4 <= length; at += 4 + Le16At(extra + at + 2)) {
        if (Le16At(extra + at) != 1) continue;
        const size_t end = std::min(length, at + 4 + Le16At(extra + at + 2));
        size_t v = at + 4;
        for (uint64_t* value : wanted) {
            if (*value != 0xFFFFFFFF) continue;
            if (v + 8 > end) {
                held = false;
                return;
            }
            *value = Le64At(extra + v);
            v += 8;
        }
        return;
    }
    for (uint64_t* value : wanted) held = held && *value != 0xFFFFFFFF;
}

// The local header at `at`, whatever its signature. False when the file does not
// hold its fixed fields, name and extra field.
bool ReadLocalCopy(const uint8_t* data, size_t size, uint64_t at, EntryCopy& copy) {
    if (at > size || size - at < 30) return false;
    const uint8_t* h = data + at;
    const size_t nameLength = Le16At(h + 26), extraLength = Le16At(h + 28);
    if (size - at - 30 < nameLength + extraLength) return false;
    copy.name.assign(reinterpret_cast<const char*>(h + 30), nameLength);
    copy.flags = Le16At(h + 6);
    copy.method = Le16At(h + 8);
    copy.crc = Le32At(h + 14);
    copy.compressedSize = Le32At(h + 18);
    copy.uncompressedSize = Le32At(h + 22);
    TakeZip64(h + 30 + nameLength, extraLength, {&copy.uncompressedSize, &copy.compressedSize}, copy.sizesHeld);
    return true;
}

// The central-directory records from `at` on, as long as they read as records.
std::vector<EntryCopy> ReadRecordCopies(const uint8_t* data, size_t size, uint64_t at) {
    std::vector<EntryCopy> records;
    while (at <= size && size - at >= 46 && Le32At(data + at) == 0x02014B50) {
        const uint8_t* r = data + at;
        const size_t nameLength = Le16At(r + 28), extraLength = Le16At(r + 30), commentLength = Le16At(r + 32);
        if (size - at - 46 < nameLength + extraLength) break;
        EntryCopy copy;
        copy.name.assign(reinterpret_cast<const char*>(r + 46), nameLength);
        copy.flags = Le16At(r + 8);
        copy.method = Le16At(r + 10);
        copy.crc = Le32At(r + 16);
        copy.compressedSize = Le32At(r + 20);
        copy.uncompressedSize = Le32At(r + 24);
        copy.localOffset = Le32At(r + 42);
        bool held = true;  // (a record's offset the reader leaves as it is)
        TakeZip64(r + 46 + nameLength, extraLength, {&copy.uncompressedSize, &copy.compressedSize, &copy.localOffset},
                  held);
        copy.sizesHeld = copy.uncompressedSize != 0xFFFFFFFF && copy.compressedSize != 0xFFFFFFFF;
        records.push_back(std::move(copy));
        at += 46 + nameLength + extraLength + commentLength;
    }
    return records;
}

std::string CopyText(const EntryCopy& copy) {
    char text[160];
    std::snprintf(text, sizeof text, "method %u, flags 0x%04X, CRC-32 0x%08X, %llu bytes of data, %llu of content%s",
                  copy.method, copy.flags, copy.crc, static_cast<unsigned long long>(copy.compressedSize),
                  static_cast<unsigned long long>(copy.uncompressedSize), copy.sizesHeld ? "" : " (sizes not held)");
    return text;
}

// An entry listed as empty (size 0, its content not lost) is empty in both of
// its copies: the local header at its place and the record the listing took as
// its second copy (the one at its index in central-directory mode; in local-
// header mode the first that points at it under its name).
void CheckEmptyInBothCopies(const uint8_t* data, size_t size, OLMFileProxy& proxy, const ZipEntryInfo& entry,
                            bool local, const std::vector<EntryCopy>& records) {
    uint64_t header = 0, dataOffset = 0, dataSize = 0;
    if (!proxy.GetEntryPlace(entry.position, header, dataOffset, dataSize)) {
        // (libzip may list entries of a directory the reader does not read itself.)
        if (!local) return;
        Fail(EntryPlace(entry, local) + ": the reader cannot tell where the entry it listed lies");
    }
    EntryCopy copy;
    if (!ReadLocalCopy(data, size, header, copy)) {
        Fail(EntryPlace(entry, local) + ": no local header at byte " + std::to_string(header));
    }
    if (!copy.SaysEmpty()) {
        Fail(EntryPlace(entry, local) + " is listed as empty, but its local header at byte " + std::to_string(header) +
             " gives " + CopyText(copy));
    }
    const EntryCopy* record = nullptr;
    if (!local) {
        if (entry.position < records.size()) record = &records[entry.position];
    } else {
        for (const std::string* name : {&entry.name, entry.namesDiffer ? &entry.otherName : nullptr}) {
            for (size_t i = 0; name != nullptr && record == nullptr && i < records.size(); ++i) {
                if (records[i].localOffset == entry.position && records[i].name == *name) record = &records[i];
            }
        }
    }
    if (record != nullptr && !record->SaysEmpty()) {
        Fail(EntryPlace(entry, local) + " is listed as empty, but its central-directory record gives " +
             CopyText(*record));
    }
}

// No listed entry starts inside the data of another one (as the listing took it).
void CheckNoEntryInsideAnother(OLMFileProxy& proxy, const std::vector<ZipEntryInfo>& entries, bool local) {
    struct Span {
        uint64_t data, end;
        size_t entry;
    };
    std::vector<Span> spans;
    std::vector<uint64_t> headers(entries.size(), UINT64_MAX);
    for (size_t i = 0; i < entries.size(); ++i) {
        uint64_t header = 0, dataOffset = 0, dataSize = 0;
        if (!proxy.GetEntryPlace(entries[i].position, header, dataOffset, dataSize)) continue;
        headers[i] = header;
        spans.push_back({dataOffset, dataSize > UINT64_MAX - dataOffset ? UINT64_MAX : dataOffset + dataSize, i});
    }
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.data < b.data; });
    // furthest[k]: of the spans up to k, the one that reaches furthest. (An
    // entry's own data starts after its header, so the span that holds a header
    // is never its own.)
    std::vector<size_t> furthest(spans.size());
    for (size_t k = 0; k < spans.size(); ++k)
        furthest[k] = k == 0 || spans[k].end > spans[furthest[k - 1]].end ? k : furthest[k - 1];
    for (size_t i = 0; i < entries.size(); ++i) {
        if (headers[i] == UINT64_MAX) continue;
        const auto after = std::upper_bound(spans.begin(), spans.end(), headers[i],
                                            [](uint64_t h, const Span& s) { return h < s.data; });
        if (after == spans.begin()) continue;
        const Span& q = spans[furthest[static_cast<size_t>(after - spans.begin()) - 1]];
        if (headers[i] < q.end) {
            Fail(EntryPlace(entries[i], local) + " starts at byte " + std::to_string(headers[i]) +
                 ", inside the data of " + EntryPlace(entries[q.entry], local) + " (bytes " + std::to_string(q.data) +
                 " to " + std::to_string(q.end) + ")");
        }
    }
}

void Exercise(const uint8_t* data, size_t size) {
    WriteScratch(data, size);
    OLMFileProxy proxy(ScratchPath());
    if (!proxy.Open()) return;
    // The whole read refuses an entry that declares more than its limit (and
    // whose data could make that much), the read in blocks has none: without the
    // limit both read every entry. What they hold
    // is bounded by the input (a small file inflates to a few megabytes at most).
    proxy.SetWholeEntryLimit(UINT64_MAX);
    const bool local = proxy.GetMode() == OLMFileProxy::Mode::LocalHeaders;

    std::vector<ZipEntryInfo> entries;
    proxy.Rewind();
    ZipEntryInfo info;
    while (entries.size() < 4096 && proxy.NextEntry(info)) entries.push_back(info);

    // A second listing gives the same entries.
    proxy.Rewind();
    for (const ZipEntryInfo& first : entries) {
        if (!proxy.NextEntry(info)) Fail("second listing ended early");
        if (info.name != first.name || info.position != first.position || info.size != first.size) {
            Fail("second listing differs");
        }
    }

    // Each entry is listed once, in the order of its position.
    for (size_t i = 1; i < entries.size(); ++i) {
        if (entries[i].position <= entries[i - 1].position) {
            Fail("the listing's positions do not increase (" + std::string(ModeName(local)) + "): " +
                 EntryPlace(entries[i], local) + " follows \"" + Printable(entries[i - 1].name) + "\" at position " +
                 std::to_string(entries[i - 1].position));
        }
    }

    const uint64_t directory = proxy.GetCentralDirectoryOffset();
    const std::vector<EntryCopy> records =
        directory < size ? ReadRecordCopies(data, size, directory) : std::vector<EntryCopy>{};
    std::string problems;
    for (const std::string& p : proxy.GetListingProblems()) problems += p + "\n";
    // The size of the small blocks entries are read in too, chosen by the input.
    const size_t smallBlock = 1 + (size != 0 ? data[size / 2] % 64 : 0);
    for (const ZipEntryInfo& entry : entries) {
        if (local) CheckLocalHeader(data, size, entry, problems);
        CheckReadsAgree(proxy, entry, local, smallBlock);
        if (entry.size == 0 && !entry.lostContent) CheckEmptyInBothCopies(data, size, proxy, entry, local, records);
    }
    CheckNoEntryInsideAnother(proxy, entries, local);

    // Positions that no listing gave.
    if (size >= 8) {
        uint64_t position = 0;
        std::memcpy(&position, data, sizeof position);
        ByteVector bytes;
        proxy.ReadEntry(position % (size + 1), bytes);
        proxy.ReadEntry(position, bytes);
        if (proxy.OpenEntryAt(position % (size + 1))) {
            ByteVector streamed;
            StreamEntry(proxy, streamed);
        }
        proxy.CloseEntry();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Exercise(data, size);

    std::vector<uint8_t> defaced(data, data + size);
    bool changed = false;
    for (size_t i = 0; i + 4 <= defaced.size(); ++i) {
        if (defaced[i] == 'P' && defaced[i + 1] == 'K' && defaced[i + 2] == 5 && defaced[i + 3] == 6) {
            defaced[i + 3] = 7;
            changed = true;
        }
    }
    if (changed) Exercise(defaced.data(), defaced.size());
    std::remove(ScratchPath().c_str());
    return 0;
}
