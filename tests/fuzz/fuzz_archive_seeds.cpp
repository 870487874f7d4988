// fuzz_archive_seeds DIR [STORE_DIR]: writes the seed corpus of fuzz_archive,
// small archives made by the fixture builder in the forms the reader must
// handle; with STORE_DIR, the archives whose attachments hold ZIP files of their
// own and those whose records have one damaged field go to the corpus of
// fuzz_archive_store too.
#include "tests/support/OlmBuilder.h"
#include "tests/support/ZipAttachmentArchives.h"
#include "tests/support/ZipLocalHeaders.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace menvara::test;

namespace {

std::string SmallOlm(const OlmBuilderOptions& options, const ZipFinishOptions& finish) {
    std::ostringstream out;
    OlmBuilder b(out, options);
    b.AddDocument("Categories.xml", "<categories elementCount=\"0\"></categories>");
    b.AddFolderEntry("Accounts/");
    OlmMessage m;
    m.subject = "Hi";
    m.messageId = "ID@x";
    m.from = {"A", "a@x"};
    m.to = {{"B", "b@x"}};
    m.body = "Hello\n";
    m.attachments = {{"a.txt", "text/plain", "", "attached text\n"}, {"e.bin", "application/octet-stream", "", ""}};
    b.AddMessage(std::string(kOlmLocalMessages) + "/Inbox", m);
    b.Finish(finish);
    return std::move(out).str();
}

// Three stored messages in the Inbox, as Outlook writes them; `names` receives
// the entry names of the message documents. With `secondEmptied` the second
// message's entry holds no data and declares sizes of 0, with a CRC-32 that is
// not 0 (that of no bytes is).
std::string ThreeMessages(const ZipFinishOptions& finish, std::vector<std::string>& names,
                          bool secondEmptied = false) {
    const std::string inbox = std::string(kOlmLocalMessages) + "/Inbox";
    return BuildZip(
        [&](ZipWriter& w) {
            w.AddFile("Categories.xml", "<categories elementCount=\"0\"></categories>");
            w.AddFolder(inbox + "/");
            for (int i = 0; i < 3; ++i) {
                OlmMessage m;
                m.subject = "Message " + std::to_string(i);
                m.messageId = "ID" + std::to_string(i) + "@x";
                m.from = {"A", "a@x"};
                m.to = {{"B", "b@x"}};
                m.body = "Body of message " + std::to_string(i) + "\n";
                const std::string name = inbox + "/message_0000" + std::to_string(i) + ".xml";
                names.push_back(name);
                if (i == 1 && secondEmptied) {
                    ZipEntryOptions emptied;
                    emptied.corruptCrc = true;
                    w.AddFile(name, "", emptied);
                } else {
                    w.AddFile(name, OlmBuilder::MessageXml(m, {}));
                }
            }
        },
        finish);
}

// The offset of the local header that bears `name`.
size_t LocalHeaderOf(const std::string& zip, const std::string& name) {
    const size_t at = zip.find(name);
    if (at == std::string::npos || at < 30 || zip.compare(at - 30, 4, "PK\x03\x04") != 0) {
        throw std::runtime_error("no local header named " + name);
    }
    return at - 30;
}

// Three messages in the Inbox with every entry written with `entry`'s options;
// `names` receives the entry names of the message documents.
std::string ShapedMessages(const ZipEntryOptions& entry, std::vector<std::string>& names) {
    std::ostringstream out;
    OlmBuilderOptions options;
    options.entry = entry;
    OlmBuilder b(out, options);
    for (int i = 0; i < 3; ++i) {
        OlmMessage m;
        m.subject = "Shaped " + std::to_string(i);
        m.messageId = "S" + std::to_string(i) + "@x";
        m.from = {"A", "a@x"};
        m.body = "Body " + std::to_string(i) + "\n";
        names.push_back(b.AddMessage(std::string(kOlmLocalMessages) + "/Inbox", m));
    }
    b.Finish();
    return std::move(out).str();
}

// One field of a record damaged while its entry is whole (its method swapped,
// 12, its content size one short or 2^64-2), and the signatures of entries in
// a row damaged behind data descriptors, the directory whole: as Outlook writes
// archives, deflated, and with descriptors of 16 and 24 bytes.
void WriteRecordSeeds(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    const struct {
        const char* label;
        ZipMethod method;
        ZipSizes sizes;
        bool descriptor;
    } shapes[] = {{"outlook", ZipMethod::Stored, ZipSizes::Zip64Both, false},
                  {"deflated", ZipMethod::Deflated, ZipSizes::Zip64Both, false},
                  {"stored-descriptor16", ZipMethod::Stored, ZipSizes::Plain32, true},
                  {"deflated-descriptor16", ZipMethod::Deflated, ZipSizes::Plain32, true},
                  {"stored-descriptor24", ZipMethod::Stored, ZipSizes::Zip64Both, true},
                  {"deflated-descriptor24", ZipMethod::Deflated, ZipSizes::Zip64Both, true}};
    for (const auto& shape : shapes) {
        ZipEntryOptions entry;
        entry.method = shape.method;
        entry.sizes = shape.sizes;
        entry.dataDescriptor = shape.descriptor;
        std::vector<std::string> names;
        const std::string whole = ShapedMessages(entry, names);
        const std::string stem = std::string("record-") + shape.label;
        const uint64_t method = ReadRecordField(whole, names[1], RecordField::Method);
        std::string damaged = whole;
        SetRecordField(damaged, names[1], RecordField::Method, method == 0 ? 8 : 0);
        WriteFileBytes(dir / (stem + "-method-swapped"), damaged);
        damaged = whole;
        SetRecordField(damaged, names[1], RecordField::Method, 12);
        WriteFileBytes(dir / (stem + "-method-12"), damaged);
        damaged = whole;
        SetRecordField(damaged, names[1], RecordField::ContentSize,
                       ReadRecordField(whole, names[1], RecordField::ContentSize) - 1);
        WriteFileBytes(dir / (stem + "-content-size-short"), damaged);
        damaged = whole;
        SetRecordField(damaged, names[1], RecordField::ContentSize, UINT64_MAX - 1);
        WriteFileBytes(dir / (stem + "-content-size-huge"), damaged);
        if (shape.descriptor) {
            damaged = whole;
            DamageLocalSignatures(damaged, {names[0], names[1]});
            WriteFileBytes(dir / (stem + "-two-signatures"), damaged);
            DamageLocalSignatures(damaged, {names[2]});
            WriteFileBytes(dir / (stem + "-three-signatures"), damaged);
        }
    }
}

// Two messages in the Inbox, the first with a stored attachment that holds
// `inner` (a .zip, an office document, an archived message).
std::string HoldingOlm(const std::string& inner, const ZipFinishOptions& finish) {
    std::ostringstream out;
    OlmBuilder b(out);
    for (int i = 0; i < 2; ++i) {
        OlmMessage m;
        m.subject = "Holding " + std::to_string(i);
        m.messageId = "H" + std::to_string(i) + "@x";
        m.from = {"A", "a@x"};
        m.body = "Body " + std::to_string(i) + "\n";
        if (i == 0) m.attachments = {{"inner.zip", "application/zip", "", inner}};
        b.AddMessage(std::string(kOlmLocalMessages) + "/Inbox", m);
    }
    b.Finish(finish);
    return std::move(out).str();
}

// Archives whose stored attachments hold ZIP files, intact and with the
// attachment's header saying empty (sizes 0, with and without its CRC-32),
// with and without the central directory.
void WriteHoldingSeeds(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    const std::string attachment = std::string(kOlmLocalMessages) + "/Inbox/" + std::string(kOlmAttachmentsFolder) +
                                   "/H0@x_0000";
    const std::pair<const char*, InnerZipKind> kinds[] = {{"zip", InnerZipKind::Plain},
                                                          {"office", InnerZipKind::Office},
                                                          {"message", InnerZipKind::Message},
                                                          {"mailed-olm", InnerZipKind::MailedOlm}};
    for (const auto& [label, kind] : kinds) {
        for (const bool central : {true, false}) {
            const std::string intact = HoldingOlm(InnerZip(kind), {.centralDirectory = central});
            const std::string stem = std::string("holding-") + label + (central ? "" : "-no-central-directory");
            WriteFileBytes(dir / stem, intact);
            std::string sizesZero = intact;
            SetLocalSizes(sizesZero, attachment, 0, 0);
            WriteFileBytes(dir / (stem + "-sizes-zero"), sizesZero);
            PutLe(sizesZero, FindLocalHeader(sizesZero, attachment) + kLocalCrcAt, 0, 4);
            WriteFileBytes(dir / (stem + "-empty"), sizesZero);
        }
        // The file cut inside the attachment: in the inner end record, in the
        // inner directory, among the inner entries, halfway.
        const std::string inner = InnerZip(kind);
        const std::string whole = HoldingOlm(inner, {.centralDirectory = false});
        const size_t data = ReadLocalHeader(whole, FindLocalHeader(whole, attachment)).dataOffset;
        for (const size_t kept : {inner.size() - 1, inner.size() - 22, inner.size() - 60, inner.size() / 2}) {
            WriteFileBytes(dir / ("holding-" + std::string(label) + "-cut-at-" + std::to_string(kept)),
                           whole.substr(0, data + kept));
        }
    }
    // A message document's local header inside an attachment's data, the
    // attachment's own header damaged in one field, no directory.
    const std::string forged = std::string(1500, 'r') + ForgedMessageEntry() + std::string(1500, 's');
    const std::string holding = HoldingOlm(forged, {.centralDirectory = false});
    const size_t header = FindLocalHeader(holding, attachment);
    const size_t nameLength = ReadLe(holding, header + 26, 2);
    const std::pair<const char*, std::pair<size_t, uint64_t>> fields[] = {
        {"name-length", {26, nameLength + 1}},
        {"extra-length", {28, ReadLe(holding, header + 28, 2) + 4}},
        {"crc-zero", {kLocalCrcAt, 0}},
        {"method-99", {kLocalMethodAt, 99}}};
    for (const auto& [label, field] : fields) {
        std::string damaged = holding;
        PutLe(damaged, header + field.first, field.second, field.first == kLocalCrcAt ? 4 : 2);
        WriteFileBytes(dir / ("holding-forged-message-" + std::string(label)), damaged);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: fuzz_archive_seeds DIR [STORE_DIR]\n");
        return 2;
    }
    try {
        const std::filesystem::path dir = argv[1];
        std::filesystem::create_directories(dir);
        WriteHoldingSeeds(dir);
        if (argc == 3) WriteHoldingSeeds(argv[2]);
        WriteRecordSeeds(dir);
        if (argc == 3) WriteRecordSeeds(argv[2]);
        OlmBuilderOptions plain;
        WriteFileBytes(dir / "olm-zip64", SmallOlm(plain, {}));
        WriteFileBytes(dir / "olm-no-central-directory", SmallOlm(plain, {.centralDirectory = false}));
        OlmBuilderOptions deflated;
        deflated.entry.method = ZipMethod::Deflated;
        WriteFileBytes(dir / "olm-deflated", SmallOlm(deflated, {}));
        WriteFileBytes(dir / "olm-deflated-no-central-directory", SmallOlm(deflated, {.centralDirectory = false}));
        OlmBuilderOptions classic;
        classic.entry.sizes = ZipSizes::Plain32;
        WriteFileBytes(dir / "olm-classic", SmallOlm(classic, {.zip64End = false}));
        OlmBuilderOptions uncompressedOnly;
        uncompressedOnly.entry.sizes = ZipSizes::Zip64UncompressedOnly;
        WriteFileBytes(dir / "olm-zip64-uncompressed-only", SmallOlm(uncompressedOnly, {}));
        WriteFileBytes(dir / "olm-reordered", SmallOlm(plain, {.order = {5, 4, 3, 2, 1, 0}}));
        std::string full = SmallOlm(plain, {});
        WriteFileBytes(dir / "olm-truncated", full.substr(0, full.size() * 2 / 3));
        WriteFileBytes(dir / "empty-zip", BuildZip([](ZipWriter&) {}, {.zip64End = false}));
        // Sizes nothing vouches for: spans that nest to the end of the file, and a
        // size that comes round to its own header.
        const std::string bare = SmallOlm(plain, {.centralDirectory = false});
        const std::vector<LocalHeaderRecord> records = WalkLocalHeaders(bare);
        std::string nested = bare;
        NestSpansToTheEnd(nested, records, records.size());
        WriteFileBytes(dir / "olm-nested-spans", nested);
        std::string wrapped = bare;
        NestSpansToTheEnd(wrapped, records, 1);
        WrapSizeToItsHeader(wrapped, records[1]);
        WriteFileBytes(dir / "olm-size-wraps", wrapped);
        // A deflated message whose stream lost its last bytes, its Zip64 sizes
        // damaged past anything a file holds (its data would run on past the
        // next entries), without and with the central directory.
        for (const bool central : {false, true}) {
            std::string cut = SmallOlm(deflated, {.centralDirectory = central});
            for (const LocalHeaderRecord& r : WalkLocalHeaders(cut)) {
                if (r.name.find("/message_") == std::string::npos) continue;
                cut.erase(r.dataOffset + r.compressedSize - 3, 3);
                SetLocalSizesOf(cut, r, 0x3BA793, 0xF700000000000B8B);
                break;
            }
            WriteFileBytes(dir / (central ? "olm-deflated-cut-sizes-past-the-end"
                                          : "olm-deflated-cut-sizes-past-the-end-no-central-directory"),
                           cut);
        }
        // Deflated entries whose data stops inflating after at most 300 bytes of
        // content (the message's part of the way), with and without the
        // central directory.
        for (const bool central : {true, false}) {
            OlmBuilderOptions broken = deflated;
            broken.entry.deflateBrokenAfter = 300;
            WriteFileBytes(dir / (central ? "olm-deflate-broken" : "olm-deflate-broken-no-central-directory"),
                           SmallOlm(broken, {.centralDirectory = central}));
        }
        // Stored entries that give their sizes after their data, one descriptor gone.
        ZipEntryOptions following;
        following.sizes = ZipSizes::Plain32;
        following.dataDescriptor = true;
        std::string described = BuildZip(
            [&](ZipWriter& w) {
                w.AddFile("Local/a.xml", "<a/>", following);
                w.AddFile("Local/b.xml", "<b>two</b>", following);
                w.AddFile("Local/c.xml", "<c/>");
            },
            {.centralDirectory = false});
        described[described.find("PK\x07\x08") + 3] = 0x09;
        WriteFileBytes(dir / "descriptor-missing", described);
        // An entry whose sizes say empty while its CRC-32 does not: the second
        // message's data is gone, its sizes are 0 in both copies, its CRC-32 is
        // not 0 (a whole, consistent central directory).
        std::vector<std::string> names;
        WriteFileBytes(dir / "olm-empty-sizes-crc", ThreeMessages({}, names, true));
        // The same with the data still in place: only the sizes were zeroed, in
        // the local header and in the central-directory record.
        names.clear();
        std::string zeroed = ThreeMessages({}, names);
        SetRecordCompressedSize(zeroed, names[1], 0);
        SetRecordUncompressedSize(zeroed, names[1], 0);
        SetLocalSizes(zeroed, names[1], 0, 0);
        WriteFileBytes(dir / "olm-sizes-zeroed", zeroed);
        // No central directory, and one byte of the second message's local-header
        // signature damaged: every other field of the header is whole.
        names.clear();
        std::string damagedSignature = ThreeMessages({.centralDirectory = false}, names);
        damagedSignature[LocalHeaderOf(damagedSignature, names[1]) + 2] = 0x13;
        WriteFileBytes(dir / "olm-signature-damaged", damagedSignature);
        // The two copies of the second message (its data gone) disagree: its
        // local header keeps its CRC-32, its record says 0; and the mirror.
        names.clear();
        std::string copies = ThreeMessages({}, names, true);
        PutLe(copies, FindCentralRecord(copies, names[1]) + kRecordCrcAt, 0, 4);
        WriteFileBytes(dir / "olm-record-says-empty", copies);
        names.clear();
        copies = ThreeMessages({}, names, true);
        PutLe(copies, FindLocalHeader(copies, names[1]) + kLocalCrcAt, 0, 4);
        WriteFileBytes(dir / "olm-local-header-says-empty", copies);
        // No central directory, the signatures of two messages in a row damaged.
        names.clear();
        std::string twoSignatures = ThreeMessages({.centralDirectory = false}, names);
        for (size_t i = 0; i < 2; ++i) twoSignatures[FindLocalHeader(twoSignatures, names[i]) + 1] = 0x4C;
        WriteFileBytes(dir / "olm-two-signatures-damaged", twoSignatures);
        // An entry written with a data descriptor whose local header lost the flag
        // that says so, stored and deflated.
        for (const ZipMethod method : {ZipMethod::Stored, ZipMethod::Deflated}) {
            ZipEntryOptions described = {};
            described.method = method;
            described.dataDescriptor = true;
            std::string cleared = BuildZip(
                [&](ZipWriter& w) {
                    w.AddFile("Local/a.xml", "<a/>");
                    w.AddFile("Local/b.xml", "<b>the second document</b>", described);
                    w.AddFile("Local/c.xml", "<c/>");
                },
                {.centralDirectory = false});
            PutLe(cleared, FindLocalHeader(cleared, "Local/b.xml") + kLocalFlagsAt, 0x0800, 2);
            WriteFileBytes(dir / (method == ZipMethod::Stored ? "descriptor-flag-cleared"
                                                              : "descriptor-flag-cleared-deflated"),
                           cleared);
        }
        // Deflated entries with descriptors of 16 and 24 bytes, the second's stream
        // damaged so that it ends long before its descriptor, having made as
        // many bytes as the entry holds: without the central directory, and with
        // it (its record's data size one more, so that the record does not tell
        // the span).
        for (const ZipSizes sizes : {ZipSizes::Plain32, ZipSizes::Zip64Both}) {
            for (const bool central : {false, true}) {
                ZipEntryOptions described = {};
                described.method = ZipMethod::Deflated;
                described.sizes = sizes;
                described.dataDescriptor = true;
                std::string second = "<b>";
                for (unsigned i = 0; second.size() < 2000; ++i) second += std::to_string(i * 7919u % 10007u) + " ";
                second += "</b>";
                std::string early = BuildZip(
                    [&](ZipWriter& w) {
                        w.AddFile("Local/a.xml", "<a/>", described);
                        w.AddFile("Local/b.xml", second, described);
                        w.AddFile("Local/c.xml", "<c/>", described);
                    },
                    {.centralDirectory = central});
                std::string made = second.substr(0, 16);
                made.resize(second.size(), '\0');
                EndDeflateStreamEarly(early, ReadLocalHeader(early, FindLocalHeader(early, "Local/b.xml")).dataOffset,
                                      made);
                if (central) {
                    SetRecordField(early, "Local/b.xml", RecordField::DataSize,
                                   ReadRecordField(early, "Local/b.xml", RecordField::DataSize) + 1);
                }
                WriteFileBytes(dir / (std::string("deflate-ends-early-descriptor") +
                                      (sizes == ZipSizes::Plain32 ? "16" : "24") +
                                      (central ? "" : "-no-central-directory")),
                               early);
            }
        }
        // An attachment whose sizes are 0 (its CRC-32 kept) and whose bytes hold a
        // whole entry, with and without the central directory.
        const std::string inside = BuildZip([](ZipWriter& w) { w.AddFile("Local/ghost.xml", "<ghost/>"); },
                                            {.centralDirectory = false});
        for (const bool central : {false, true}) {
            const std::string attachment = "head " + inside + " tail";
            std::string holding = BuildZip(
                [&](ZipWriter& w) {
                    w.AddFile("Local/a.xml", "<a/>");
                    w.AddFile("Local/att.bin", attachment);
                    w.AddFile("Local/c.xml", "<c/>");
                },
                {.centralDirectory = central});
            SetLocalSizes(holding, "Local/att.bin", 0, 0);
            if (central) {
                SetRecordCompressedSize(holding, "Local/att.bin", 0);
                SetRecordUncompressedSize(holding, "Local/att.bin", 0);
            }
            WriteFileBytes(dir / (central ? "header-inside-zero-sized-entry" : "header-inside-zero-sized-entry-bare"),
                           holding);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_archive_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
