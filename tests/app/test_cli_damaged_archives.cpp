// menvara-cli export over damaged archives: every item the damage did not touch
// comes out byte for byte (read back with Python's mailbox and email), the damage
// is named in the detailed report, and the exit status says errors occurred.
#include "tests/support/CliRun.h"
#include "tests/support/MailboxDigest.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/OlmItemDocuments.h"
#include "tests/support/Samples.h"
#include "tests/support/ZipLocalHeaders.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

using namespace menvara::test;
namespace fs = std::filesystem;

namespace {

const std::string kInbox = std::string(kOlmLocalMessages) + "/Inbox";
constexpr int kMessages = 6;

std::string Pattern(size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 7)) & 0xFF);
    return s;
}

std::string Subject(int i) { return "Message " + std::to_string(i); }
std::string AttachmentName(int i) { return "part" + std::to_string(i) + ".bin"; }
std::string AttachmentData(int i) { return Pattern(3000 + 100 * static_cast<size_t>(i), static_cast<unsigned>(i)); }
bool HasAttachment(int i) { return i % 2 == 1; }

// Six messages in the Inbox (odd ones with an attachment), then a calendar
// document with three appointments. `folder` replaces the Inbox path.
std::string BuildArchive(bool centralDirectory, const std::string& folder = kInbox,
                         const OlmBuilderOptions& options = {}) {
    std::ostringstream out;
    OlmBuilder b(out, options);
    for (int i = 0; i < kMessages; ++i) {
        OlmMessage m;
        m.subject = Subject(i);
        m.from = {"Sender", "sender@example.com"};
        m.to = {{"Reader", "reader@example.com"}};
        m.body = "Body of message " + std::to_string(i) + "\n";
        if (HasAttachment(i)) m.attachments.push_back({AttachmentName(i), "application/octet-stream", "", AttachmentData(i)});
        b.AddMessage(folder, m);
    }
    AddCalendarDocument(b, "Local/Calendar", SampleAppointments());
    b.Finish({.centralDirectory = centralDirectory});
    return out.str();
}

// The local header of the first entry whose name contains `part`.
const LocalHeaderRecord& EntryWith(const std::vector<LocalHeaderRecord>& records, std::string_view part) {
    for (const LocalHeaderRecord& r : records)
        if (r.name.find(part) != std::string::npos) return r;
    throw std::runtime_error("no entry " + std::string(part));
}

// The k-th attachment file of the archive (message 2k+1's attachment).
const LocalHeaderRecord& AttachmentEntry(const std::vector<LocalHeaderRecord>& records, int k) {
    for (const LocalHeaderRecord& r : records)
        if (r.name.find("com.microsoft.__Attachments/") != std::string::npos && r.uncompressedSize != 0 && k-- == 0)
            return r;
    throw std::runtime_error("no such attachment entry");
}

// Entries are written with a 20-byte Zip64 extra field.
size_t HeaderOffset(const LocalHeaderRecord& r) { return r.dataOffset - 30 - r.name.size() - 20; }

void PutLe64(std::string& bytes, size_t at, uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Both Zip64 sizes of a local header.
void PatchSizes(std::string& bytes, const LocalHeaderRecord& r, uint64_t size) {
    const size_t values = HeaderOffset(r) + 30 + r.name.size() + 4;
    PutLe64(bytes, values, size);
    PutLe64(bytes, values + 8, size);
}

std::string MessageEntryName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "message_%05d.xml", i);
    return name;
}

struct Expect {
    std::set<int> lostMessages;      // not exported at all
    std::set<int> damagedParts;      // exported, but this message's attachment bytes differ
    size_t events = 3;               // calendar items exported
    std::string reportMentions;      // text the report's ERROR lines carry
    int exitCode = 2;
};

struct DamageCase {
    std::string label;
    bool centralDirectory;
    // Damages the archive; `records` are its local headers as written.
    std::function<void(std::string&, const std::vector<LocalHeaderRecord>&)> damage;
    Expect expect;
    bool longFolder = false;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.label; }

Expect Intact() {
    Expect e;
    e.exitCode = 0;
    return e;
}

Expect Errors(std::string mentions, std::set<int> lost = {}, std::set<int> damaged = {}, size_t events = 3) {
    Expect e;
    e.reportMentions = std::move(mentions);
    e.lostMessages = std::move(lost);
    e.damagedParts = std::move(damaged);
    e.events = events;
    return e;
}

std::string LongFolder() {
    // Nine nested folders of 120 characters: an entry path over 1,093 bytes.
    std::string path = std::string(kOlmLocalMessages);
    for (int i = 0; i < 9; ++i) path += "/" + std::string(119, static_cast<char>('a' + i)) + std::to_string(i);
    return path;
}

class DamagedArchiveExport : public ::testing::TestWithParam<DamageCase> {
protected:
    void SetUp() override { m_dir = MakeTempDir("menvara-damaged"); }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_P(DamagedArchiveExport, IntactItemsComeOutAndTheDamageIsNamed) {
    const DamageCase& c = GetParam();
    std::string bytes = BuildArchive(c.centralDirectory, c.longFolder ? LongFolder() : kInbox);
    const std::vector<LocalHeaderRecord> records = WalkLocalHeaders(bytes);
    if (c.damage) c.damage(bytes, records);
    const fs::path archive = m_dir / "damaged.olm";
    WriteFileBytes(archive, bytes);
    fs::create_directories(m_dir / "out");

    const CliRun run = RunMenvaraCli("export --format mbox --to '" + (m_dir / "out").string() + "' '" +
                                         archive.string() + "'",
                                     m_dir);
    // Without its central directory the file cannot tell whether entries followed
    // its last one: the export says so, on the screen too, and fails.
    const bool incomplete = !c.centralDirectory;
    EXPECT_EQ(run.exitCode, incomplete ? 2 : c.expect.exitCode) << run.out << run.err;
    const fs::path converted = m_dir / "out" / "Converted Data";
    const std::string report = ReadFileBytes(converted / "Detailed Conversion Report.txt");
    const std::string incompleteLine = "ERROR : The archive is incomplete: it ends at byte " +
                                       std::to_string(bytes.size()) +
                                       " without its central directory, so items after that point may be missing.";
    if (c.expect.exitCode == 2 || incomplete) {
        EXPECT_NE(report.find("ERROR : "), std::string::npos) << report;
        EXPECT_NE(report.find(c.expect.reportMentions), std::string::npos) << report;
        EXPECT_NE(run.out.find("\nOperation failed. Please look for ERROR"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Operation completed"), std::string::npos) << run.out;
    }
    if (c.expect.exitCode != 2 && !incomplete) {
        EXPECT_EQ(report.find("ERROR"), std::string::npos) << report;
    }
    if (incomplete) {
        EXPECT_NE(run.out.find("\n" + incompleteLine + "\n"), std::string::npos) << run.out;
        EXPECT_NE(report.find("\r\n" + incompleteLine + "\r\n"), std::string::npos) << report;
        // An archive with nothing else wrong has no other ERROR line.
        if (c.expect.exitCode != 2) {
            EXPECT_EQ(report.find("ERROR : "), report.rfind("ERROR : ")) << report;
        }
    } else {
        EXPECT_EQ(report.find("The archive is incomplete"), std::string::npos) << report;
    }

    // What the mailboxes hold, as Python reads them.
    std::string digest;
    for (const std::string& line : MailboxDigest(converted, m_dir)) digest += line + "\n";
    std::string expected;
    std::vector<std::string> lines;
    for (int i = 0; i < kMessages; ++i) {
        if (c.expect.lostMessages.count(i)) continue;
        lines.push_back("M\t" + Subject(i));
        if (HasAttachment(i) && !c.expect.damagedParts.count(i))
            lines.push_back("A\t" + Subject(i) + "\t" + AttachmentName(i) + "\t" + Sha256Hex(AttachmentData(i)));
    }
    // A damaged attachment is still there, with the bytes that could be read.
    for (int i : c.expect.damagedParts) {
        const std::string prefix = "A\t" + Subject(i) + "\t" + AttachmentName(i) + "\t";
        const size_t at = digest.find(prefix);
        ASSERT_NE(at, std::string::npos) << digest;
        EXPECT_NE(digest.substr(at + prefix.size(), 64), Sha256Hex(AttachmentData(i)));
        digest.erase(at, digest.find('\n', at) + 1 - at);
    }
    std::sort(lines.begin(), lines.end());
    for (const std::string& line : lines) expected += line + "\n";
    EXPECT_EQ(digest, expected);

    size_t events = 0;
    for (const auto& e : fs::recursive_directory_iterator(converted))
        if (e.is_regular_file() && e.path().extension() == ".ics") ++events;
    EXPECT_EQ(events, c.expect.events);
}

std::vector<DamageCase> Cases() {
    std::vector<DamageCase> cases;
    for (bool central : {false, true}) {
        const std::string mode = central ? "CentralDirectory" : "LocalHeaders";
        auto label = [&](const char* what) { return std::string(what) + "_" + mode; };

        // A size far too large in the message's local header. The walk finds the
        // next header inside what the size claims and ends the entry there; the
        // directory's own record is right, so that mode reads it untouched.
        cases.push_back({label("FlippedZip64Size"), central,
                         [](std::string& b, const std::vector<LocalHeaderRecord>& r) {
                             const LocalHeaderRecord& m = EntryWith(r, MessageEntryName(2));
                             PatchSizes(b, m, m.uncompressedSize | (uint64_t{1} << 20));
                         },
                         central ? Intact() : Errors(MessageEntryName(2))});
        // A header destroyed in the middle: without the directory that message
        // is lost and named; with it, its record (whose CRC-32 its data matches)
        // reads it, and the damage is named. The rest comes out.
        cases.push_back({label("DamagedHeaderInTheMiddle"), central,
                         [](std::string& b, const std::vector<LocalHeaderRecord>& r) {
                             const size_t at = HeaderOffset(EntryWith(r, MessageEntryName(3)));
                             for (size_t i = 0; i < 30; ++i) b[at + i] = '\x5A';
                         },
                         central ? Errors(MessageEntryName(3) + " at byte") : Errors("skipped", {3})});
        // One changed byte inside an attachment: its CRC-32 fails; the bytes are kept.
        cases.push_back({label("CrcMismatch"), central,
                         [](std::string& b, const std::vector<LocalHeaderRecord>& r) {
                             b[AttachmentEntry(r, 0).dataOffset + 100] ^= 0x01;
                         },
                         Errors("CRC-32", {}, {1})});
        // An attachment whose size runs into the next entry: the message after it
        // is whole, and the attachment's bytes up to it match its CRC-32.
        cases.push_back({label("SizeOverrunningTheNextEntry"), central,
                         [](std::string& b, const std::vector<LocalHeaderRecord>& r) {
                             const LocalHeaderRecord& a = AttachmentEntry(r, 0);
                             PatchSizes(b, a, a.uncompressedSize + 500);
                         },
                         central ? Intact() : Errors("which cover the whole entry at byte")});
        // A folder path over a thousand bytes is no damage at all.
        cases.push_back({label("LongFolderPath"), central, nullptr, Intact(), true});
    }
    // Sizes that end exactly where a later entry ends swallow whole entries: those
    // are read, and the entry that claimed them is named. In the header and the
    // record alike (a message over the attachment after it), or in the header of
    // an archive without a directory (an attachment over two messages).
    cases.push_back({"SizesCoveringTheNextEntry_CentralDirectory", true,
                     [](std::string& b, const std::vector<LocalHeaderRecord>& r) {
                         size_t k = 0;
                         while (r[k].name.find(MessageEntryName(2)) == std::string::npos) ++k;
                         const uint64_t grown = r[k + 1].dataOffset + r[k + 1].compressedSize - r[k].dataOffset;
                         PatchSizes(b, r[k], grown);
                         SetRecordCompressedSize(b, r[k].name, grown);
                         SetRecordUncompressedSize(b, r[k].name, grown);
                     },
                     Errors(MessageEntryName(2) + " at byte ")});
    cases.push_back({"AttachmentCoveringTwoMessages_LocalHeaders", false,
                     [](std::string& b, const std::vector<LocalHeaderRecord>& r) {
                         const LocalHeaderRecord& a = AttachmentEntry(r, 0);
                         const LocalHeaderRecord& m = EntryWith(r, MessageEntryName(2));
                         PatchSizes(b, a, m.dataOffset + m.compressedSize - a.dataOffset);
                     },
                     Errors("which cover the whole entry at byte")});
    // Sizes nothing can hold: message 0's data declared to end just before the end
    // of the file, message 1's size such that its data offset plus it comes round
    // to its own header. Both messages are whole where the next entry starts.
    cases.push_back({"ASizeThatWrapsToItsOwnHeader_LocalHeaders", false,
                     [](std::string& b, const std::vector<LocalHeaderRecord>& r) {
                         const LocalHeaderRecord& m0 = EntryWith(r, MessageEntryName(0));
                         const LocalHeaderRecord& m1 = EntryWith(r, MessageEntryName(1));
                         PatchSizes(b, m0, b.size() - 10 - m0.dataOffset);
                         PatchSizes(b, m1, HeaderOffset(m1) - m1.dataOffset);
                     },
                     Errors(MessageEntryName(1) + " at byte ")});
    // Spans that nest: message 0's data declared to end 10 bytes before the end of
    // the file, message 1's 11 bytes before it, both inside the last entry's data.
    cases.push_back({"SpansEndingInsideTheLastEntry_LocalHeaders", false,
                     [](std::string& b, const std::vector<LocalHeaderRecord>& r) {
                         const LocalHeaderRecord& m0 = EntryWith(r, MessageEntryName(0));
                         const LocalHeaderRecord& m1 = EntryWith(r, MessageEntryName(1));
                         PatchSizes(b, m0, b.size() - 10 - m0.dataOffset);
                         PatchSizes(b, m1, b.size() - 11 - m1.dataOffset);
                     },
                     Errors(MessageEntryName(1) + " at byte ")});
    // Cut archives have no central directory.
    cases.push_back({"CutInsideAMessage", false,
                     [](std::string& b, const std::vector<LocalHeaderRecord>& r) {
                         const LocalHeaderRecord& m = EntryWith(r, MessageEntryName(5));
                         b.resize(m.dataOffset + m.uncompressedSize / 2);
                     },
                     Errors(MessageEntryName(5), {5}, {}, 0)});
    cases.push_back({"CutInsideAnAttachment", false,
                     [](std::string& b, const std::vector<LocalHeaderRecord>& r) {
                         const LocalHeaderRecord& a = AttachmentEntry(r, 2);
                         b.resize(a.dataOffset + 1000);
                     },
                     Errors("ends inside the entry", {5}, {}, 0)});
    cases.push_back({"CutInsideTheCalendarDocument", false,
                     [](std::string& b, const std::vector<LocalHeaderRecord>& r) {
                         const LocalHeaderRecord& d = EntryWith(r, "Calendar.xml");
                         const std::string_view document(b.data() + d.dataOffset, d.uncompressedSize);
                         b.resize(d.dataOffset + document.rfind("<appointment") + 40);
                     },
                     Errors("Calendar.xml", {}, {}, 2)});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Damage, DamagedArchiveExport, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.label); });


// An archive whose entries are deflated with their CRC-32 and sizes in data
// descriptors after the data (zeros in the local headers), without its central
// directory: every entry is read to the end of its deflate stream, so every item
// comes out; an attachment whose descriptor does not match is kept and named.
TEST(DataDescriptorExport, DeflatedEntriesAreReadToTheEndOfTheirStreams) {
    const fs::path dir = MakeTempDir("menvara-descriptors");
    OlmBuilderOptions options;
    options.entry.method = ZipMethod::Deflated;
    options.entry.sizes = ZipSizes::Plain32;
    options.entry.dataDescriptor = true;
    const std::string intact = BuildArchive(false, kInbox, options);
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "a descriptor that does not match" : "intact");
        std::string bytes = intact;
        if (damaged) {
            // The descriptor of message 1's attachment: its signature, then the CRC-32.
            const std::string data = AttachmentData(1);
            const uint32_t crc = static_cast<uint32_t>(
                crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
            std::string descriptor = "PK\x07\x08";
            for (int i = 0; i < 4; ++i) descriptor.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
            const size_t at = bytes.find(descriptor);
            ASSERT_NE(at, std::string::npos);
            bytes[at + 4] ^= 0x01;
        }
        const fs::path archive = dir / "descriptors.olm";
        WriteFileBytes(archive, bytes);
        const fs::path out = dir / (damaged ? "out-damaged" : "out");
        fs::create_directories(out);
        const CliRun run = RunMenvaraCli("export --format mbox --to '" + out.string() + "' '" + archive.string() + "'",
                                         dir);
        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
        const std::string report = ReadFileBytes(out / "Converted Data" / "Detailed Conversion Report.txt");
        EXPECT_NE(report.find("ERROR : The archive is incomplete"), std::string::npos) << report;
        EXPECT_EQ(report.find("hold no readable entry"), std::string::npos) << report;
        // Only the attachment whose descriptor differs is named as damage.
        EXPECT_EQ(report.find("ERROR : The archive is damaged") != std::string::npos, damaged) << report;
        if (damaged) {
            EXPECT_NE(report.find("ERROR : The archive is damaged: the entry " + kInbox + "/" +
                                  std::string(kOlmAttachmentsFolder) + "/"),
                      std::string::npos)
                << report;
            EXPECT_NE(report.find("does not match the data descriptor after its data"), std::string::npos) << report;
        }

        std::string digest;
        for (const std::string& line : MailboxDigest(out / "Converted Data", dir)) digest += line + "\n";
        std::vector<std::string> lines;
        for (int i = 0; i < kMessages; ++i) {
            lines.push_back("M\t" + Subject(i));
            if (HasAttachment(i) && !(damaged && i == 1))
                lines.push_back("A\t" + Subject(i) + "\t" + AttachmentName(i) + "\t" + Sha256Hex(AttachmentData(i)));
        }
        // The attachment whose descriptor differs is still there, with the bytes it holds.
        if (damaged) lines.push_back("A\t" + Subject(1) + "\t" + AttachmentName(1) + "\t" + Sha256Hex(AttachmentData(1)));
        std::sort(lines.begin(), lines.end());
        std::string expected;
        for (const std::string& line : lines) expected += line + "\n";
        EXPECT_EQ(digest, expected);
        size_t events = 0;
        for (const auto& e : fs::recursive_directory_iterator(out / "Converted Data"))
            if (e.is_regular_file() && e.path().extension() == ".ics") ++events;
        EXPECT_EQ(events, 3u);
    }
    fs::remove_all(dir);
}

// Raw deflate data inflated (an entry's stream, to its end).
std::string Inflate(std::string_view data) {
    z_stream zs{};
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2 failed");
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    std::string out;
    int rc = Z_OK;
    while (rc == Z_OK) {
        char block[4096];
        zs.next_out = reinterpret_cast<Bytef*>(block);
        zs.avail_out = sizeof block;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(block, sizeof block - zs.avail_out);
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("the entry's stream does not inflate");
    return out;
}

// The same archive, deflated with data descriptors, where damage ends the
// deflate stream of an entry long before its descriptor, having made as many
// bytes as the entry holds, but other ones: message 1's attachment (its first 16
// bytes, then zeros), or message 2's document (its body text changed). Without
// the central directory no CRC-32 is left to check that content against; with
// it (its Zip64 locator damaged, so that the walk by local headers reads the
// archive, and the entry's record giving one byte more of data, so that the
// record does not tell its span) the record's CRC-32 does not match. Either way
// the item is exported with the bytes that could be read and named as damaged,
// every message comes out, and the export fails.
TEST(DataDescriptorExport, AStreamThatEndsEarlyIsNotTakenForTheWholeContent) {
    const fs::path dir = MakeTempDir("menvara-early-end");
    OlmBuilderOptions options;
    options.entry.method = ZipMethod::Deflated;
    options.entry.sizes = ZipSizes::Plain32;
    options.entry.dataDescriptor = true;
    const struct {
        const char* label;
        bool centralDirectory;
        bool message;             // message 2's document, else message 1's attachment
        const char* readProblem;  // what the entry's read says
    } cases[] = {
        {"AttachmentLocalHeaders", false, false, "its content could not be checked"},
        {"AttachmentCentralDirectory", true, false, "its CRC-32 does not match its content"},
        {"MessageLocalHeaders", false, true, "its content could not be checked"},
        {"MessageCentralDirectory", true, true, "its CRC-32 does not match its content"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string bytes = BuildArchive(c.centralDirectory, kInbox, options);
        // The first attachment file (message 1's), or message 2's document.
        LocalHeaderRecord entry;
        for (size_t at = bytes.find("PK\x03\x04"); at != std::string::npos && entry.name.empty();
             at = bytes.find("PK\x03\x04", at + 1)) {
            const LocalHeaderRecord h = ReadLocalHeader(bytes, at);
            if (c.message ? h.name.find(MessageEntryName(2)) != std::string::npos
                          : h.name.find(std::string(kOlmAttachmentsFolder) + "/") != std::string::npos &&
                                h.name.back() != '/')
                entry = h;
        }
        ASSERT_FALSE(entry.name.empty());
        if (c.centralDirectory) {
            SetRecordField(bytes, entry.name, RecordField::DataSize,
                           ReadRecordField(bytes, entry.name, RecordField::DataSize) + 1);
        }
        std::string early;
        if (c.message) {
            early = Inflate(std::string_view(bytes).substr(entry.dataOffset));
            const std::string body = "Body of message 2";
            ASSERT_NE(early.find(body), std::string::npos);
            early.replace(early.find(body), body.size(), "Body of massage 2");
        } else {
            early = AttachmentData(1).substr(0, 16);
            early.resize(AttachmentData(1).size(), '\0');
        }
        EndDeflateStreamEarly(bytes, entry.dataOffset, early);
        if (c.centralDirectory) DamageZip64Locator(bytes);
        const fs::path archive = dir / (std::string(c.label) + ".olm");
        WriteFileBytes(archive, bytes);
        const fs::path out = dir / c.label;
        fs::create_directories(out);
        const CliRun run = RunMenvaraCli("export --format mbox --to '" + out.string() + "' '" + archive.string() + "'",
                                         dir);
        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
        EXPECT_EQ(run.out.find("Operation completed"), std::string::npos) << run.out;
        const std::string report = ReadFileBytes(out / "Converted Data" / "Detailed Conversion Report.txt");
        // The item's loss is named, with what is wrong.
        const size_t named =
            report.find(c.message ? "ERROR : The message " : "ERROR : Corrupt VALUE attachment: ");
        EXPECT_NE(named, std::string::npos) << report;
        const std::string line = named == std::string::npos ? "" : report.substr(named, report.find('\n', named) - named);
        EXPECT_NE(line.find(c.message ? MessageEntryName(2) + " is damaged (" : "(\"" + AttachmentName(1) + "\")"),
                  std::string::npos)
            << line;
        EXPECT_NE(line.find(c.readProblem), std::string::npos) << line;

        std::string digest;
        for (const std::string& l : MailboxDigest(out / "Converted Data", dir)) digest += l + "\n";
        std::vector<std::string> lines;
        for (int i = 0; i < kMessages; ++i) {
            lines.push_back("M\t" + Subject(i));
            if (HasAttachment(i) && (c.message || i != 1))
                lines.push_back("A\t" + Subject(i) + "\t" + AttachmentName(i) + "\t" + Sha256Hex(AttachmentData(i)));
        }
        // Message 1's attachment holds what could be read.
        if (!c.message) lines.push_back("A\t" + Subject(1) + "\t" + AttachmentName(1) + "\t" + Sha256Hex(early));
        std::sort(lines.begin(), lines.end());
        std::string expected;
        for (const std::string& l : lines) expected += l + "\n";
        EXPECT_EQ(digest, expected);
    }
    fs::remove_all(dir);
}

// ---------------------------------------------------------------------------
// End records and central-directory records that do not explain the archive:
// five messages, the last with an attachment that holds an archive of its own
// (a local header, a record naming a message document, a Zip64 end record).
// Every message comes out once with its attachment, the inner message never,
// and the report says what was wrong.

constexpr int kLyingMessages = 5;
const std::string kInnerMessage = kInbox + "/message_09999.xml";

std::string LyingSubject(int i) { return "Lying " + std::to_string(i); }

std::string InnerArchive() {
    OlmMessage inner;
    inner.subject = "Inner message";
    inner.from = {"Inner", "inner@example.com"};
    inner.body = "Not a message of the archive\n";
    return BuildZip([&](ZipWriter& w) { w.AddFile(kInnerMessage, OlmBuilder::MessageXml(inner, {})); });
}

std::string BuildLyingArchive(const std::string& attachment) {
    std::ostringstream out;
    OlmBuilder b(out);
    for (int i = 0; i < kLyingMessages; ++i) {
        OlmMessage m;
        m.subject = LyingSubject(i);
        m.from = {"Sender", "sender@example.com"};
        m.body = "Body " + std::to_string(i) + "\n";
        if (i == kLyingMessages - 1) m.attachments.push_back({"inner.zip", "application/zip", "", attachment});
        b.AddMessage(kInbox, m);
    }
    b.Finish();
    return out.str();
}

const LocalHeaderRecord& AttachmentOf(const std::vector<LocalHeaderRecord>& records) {
    for (const LocalHeaderRecord& r : records)
        if (r.name.find("com.microsoft.__Attachments/") != std::string::npos && r.uncompressedSize != 0) return r;
    throw std::runtime_error("no attachment entry");
}

// The archive, its attachment's bytes and its local headers.
struct LyingArchive {
    std::string bytes;
    std::string attachment;
    std::vector<LocalHeaderRecord> records;
};

LyingArchive MakeLyingArchive() {
    LyingArchive a;
    a.attachment = InnerArchive();
    // The inner archive's offsets as they are inside the outer file.
    ShiftArchive(a.attachment, AttachmentOf(WalkLocalHeaders(BuildLyingArchive(a.attachment))).dataOffset);
    a.bytes = BuildLyingArchive(a.attachment);
    a.records = WalkLocalHeaders(a.bytes);
    return a;
}

struct LyingCase {
    std::string label;
    std::function<void(std::string&, const std::vector<LocalHeaderRecord>&)> damage;
    std::string reportMentions;
};

void PrintTo(const LyingCase& c, std::ostream* os) { *os << c.label; }

class LyingDirectoryExport : public ::testing::TestWithParam<LyingCase> {
protected:
    void SetUp() override { m_dir = MakeTempDir("menvara-lying"); }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_P(LyingDirectoryExport, EveryMessageComesOutOnceAndTheLieIsNamed) {
    const LyingCase& c = GetParam();
    LyingArchive a = MakeLyingArchive();
    if (c.damage) c.damage(a.bytes, a.records);
    const fs::path archive = m_dir / "lying.olm";
    WriteFileBytes(archive, a.bytes);
    fs::create_directories(m_dir / "out");
    const CliRun run = RunMenvaraCli("export --format mbox --to '" + (m_dir / "out").string() + "' '" +
                                         archive.string() + "'",
                                     m_dir);
    const fs::path converted = m_dir / "out" / "Converted Data";
    const std::string report = ReadFileBytes(converted / "Detailed Conversion Report.txt");
    if (c.damage) {
        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
        EXPECT_NE(run.out.find("\nOperation failed. Please look for ERROR"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Operation completed"), std::string::npos) << run.out;
        EXPECT_NE(report.find("ERROR : The archive is damaged: "), std::string::npos) << report;
        EXPECT_NE(report.find(c.reportMentions), std::string::npos) << report;
        EXPECT_EQ(report.find("Total number of items failed"), std::string::npos) << report;
    } else {
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(report.find("ERROR"), std::string::npos) << report;
    }
    std::string digest;
    for (const std::string& line : MailboxDigest(converted, m_dir)) digest += line + "\n";
    std::vector<std::string> lines;
    for (int i = 0; i < kLyingMessages; ++i) lines.push_back("M\t" + LyingSubject(i));
    lines.push_back("A\t" + LyingSubject(kLyingMessages - 1) + "\tinner.zip\t" + Sha256Hex(a.attachment));
    std::sort(lines.begin(), lines.end());
    std::string expected;
    for (const std::string& line : lines) expected += line + "\n";
    EXPECT_EQ(digest, expected);
}

std::vector<LyingCase> LyingCases() {
    const std::string message1 = kInbox + "/" + MessageEntryName(1);
    const std::string message2 = kInbox + "/" + MessageEntryName(2);
    auto header = [](const std::vector<LocalHeaderRecord>& r, const std::string& name) {
        return HeaderOffset(EntryWith(r, name));
    };
    return {
        {"Intact", nullptr, ""},
        // The Zip64 locator points at the inner archive's end record.
        {"LocatorIntoAnEntrysData",
         [](std::string& b, const std::vector<LocalHeaderRecord>& r) {
             PointZip64Locator(b, AttachmentOf(r).dataOffset + Zip64EndRecordOffset(InnerArchive()));
         },
         "the archive's own central directory is the one at byte"},
        // The same with the archive's own Zip64 end record damaged.
        {"LocatorIntoAnEntrysDataAndNoOtherDirectory",
         [](std::string& b, const std::vector<LocalHeaderRecord>& r) {
             const size_t own = Zip64EndRecordOffset(b);
             PointZip64Locator(b, AttachmentOf(r).dataOffset + Zip64EndRecordOffset(InnerArchive()));
             b[own] = 'X';
         },
         "describes none of the archive's entries; it is not the archive's own"},
        // The Zip64 end record covers the last records only: the folder entries
        // and the first messages have none.
        {"EndRecordCoversPartOfTheDirectory",
         [](std::string& b, const std::vector<LocalHeaderRecord>&) { SkipLeadingRecords(b, 4); },
         "has no central-directory record; it was found by its local header and read"},
        {"RecordPointsAtAnotherHeader",
         [=](std::string& b, const std::vector<LocalHeaderRecord>& r) {
             SetRecordLocalOffset(b, message2, header(r, MessageEntryName(1)));
         },
         "the entry " + message2 + " at byte"},
        {"RecordPointsPastTheEnd",
         [=](std::string& b, const std::vector<LocalHeaderRecord>&) { SetRecordLocalOffset(b, message2, b.size() * 2); },
         "(" + message2 + ") points at byte"},
        {"RecordPointsIntoAnEntrysData",
         [=](std::string& b, const std::vector<LocalHeaderRecord>& r) {
             SetRecordLocalOffset(b, message2, EntryWith(r, MessageEntryName(1)).dataOffset + 10);
         },
         "where its entry does not start; the entry was found at byte"},
        {"RecordGivesTooSmallACompressedSize",
         [=](std::string& b, const std::vector<LocalHeaderRecord>& r) {
             SetRecordCompressedSize(b, message2, EntryWith(r, MessageEntryName(2)).compressedSize / 2);
         },
         ") gives its stored entry "},
    };
}

INSTANTIATE_TEST_SUITE_P(Damage, LyingDirectoryExport, ::testing::ValuesIn(LyingCases()),
                         [](const auto& info) { return info.param.label; });

// A message document that inflates far past the 1 KiB its headers declare: it
// is cut there, the damage is named, and the other messages come out.
TEST(InflationPastTheDeclaredSize, TheDocumentIsCutAtItsSizeAndNamed) {
    const fs::path dir = MakeTempDir("menvara-bomb");
    std::ostringstream out;
    OlmBuilder b(out);
    std::string bombName;
    for (int i = 0; i < 3; ++i) {
        OlmMessage m;
        m.subject = Subject(i);
        m.from = {"Sender", "sender@example.com"};
        m.body = i == 1 ? std::string(4 << 20, 'z') : "Body " + std::to_string(i) + "\n";
        if (i != 1) {
            b.AddMessage(kInbox, m);
            continue;
        }
        ZipEntryOptions deflated;
        deflated.method = ZipMethod::Deflated;
        bombName = kInbox + "/" + MessageEntryName(i);
        b.Writer().AddFile(bombName, OlmBuilder::MessageXml(m, {}), deflated);
    }
    b.Finish();
    std::string bytes = out.str();
    SetLocalUncompressedSize(bytes, bombName, 1024);
    SetRecordUncompressedSize(bytes, bombName, 1024);
    const fs::path archive = dir / "bomb.olm";
    WriteFileBytes(archive, bytes);
    fs::create_directories(dir / "out");
    const CliRun run =
        RunMenvaraCli("export --format mbox --to '" + (dir / "out").string() + "' '" + archive.string() + "'", dir);
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_EQ(run.out.find("Operation completed"), std::string::npos) << run.out;
    const fs::path converted = dir / "out" / "Converted Data";
    const std::string report = ReadFileBytes(converted / "Detailed Conversion Report.txt");
    EXPECT_NE(report.find("past the size its headers declare"), std::string::npos) << report;
    EXPECT_NE(report.find(MessageEntryName(1)), std::string::npos) << report;
    EXPECT_EQ(report.find("larger than"), std::string::npos) << report;
    std::string digest;
    for (const std::string& line : MailboxDigest(converted, dir)) digest += line + "\n";
    EXPECT_NE(digest.find("M\t" + Subject(0) + "\n"), std::string::npos) << digest;
    EXPECT_NE(digest.find("M\t" + Subject(2) + "\n"), std::string::npos) << digest;
    // Nothing past the declared size came out.
    EXPECT_EQ(digest.find(std::string(2048, 'z')), std::string::npos);
    fs::remove_all(dir);
}

}  // namespace
