// menvara-cli over entries that are not what the first glance at their headers
// says: sizes that say "empty" beside a CRC-32 (or a deflate stream) that says
// otherwise, and a local header whose signature alone is damaged. Such an entry
// is read where its data matches its CRC-32, and otherwise named by its own name
// (never taken for a folder, never a silent success). Entries empty by every
// field (folder entries, a 0-byte attachment, an empty deflated entry) export as
// they always did. What the mailboxes hold is read back with Python's mailbox and
// email modules.
#include "tests/support/CliRun.h"
#include "tests/support/MailboxDigest.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/ReportText.h"
#include "tests/support/Samples.h"
#include "tests/support/ZipLocalHeaders.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace menvara::test;
namespace fs = std::filesystem;

namespace {

const std::string kInbox = std::string(kOlmLocalMessages) + "/Inbox";
const std::string kAttachments = kInbox + "/" + std::string(kOlmAttachmentsFolder);

uint32_t Crc32Of(std::string_view data) {
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string MessageEntry(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "/message_%05d.xml", i);
    return kInbox + name;
}

std::string Subject(int i) { return "Message " + std::to_string(i); }
std::string AttachmentEntry(int i) { return kAttachments + "/MSG-" + std::to_string(i) + "@menvara.test_0000"; }
std::string AttachmentName(int i) { return "part" + std::to_string(i) + ".bin"; }
std::string AttachmentData(int i) {
    std::string s(2000 + 100 * static_cast<size_t>(i), '\0');
    for (size_t k = 0; k < s.size(); ++k) s[k] = static_cast<char>((k * 131 + static_cast<size_t>(i) * 7) & 0xFF);
    return s;
}

// How one message of the archive is written.
struct MessagePlan {
    ZipEntryOptions options;
    bool dataGone = false;     // no data, and the CRC-32 its document has
    bool crcOfNothing = false;  // with dataGone: a CRC-32 of 0 instead
    bool attachment = false;   // with one attachment, written before it
    std::string attachmentData;
    ZipEntryOptions attachmentOptions;
    bool attachmentDataGone = false;
};

// An Inbox of `count` stored messages (with their folder entries first), as
// Outlook for Mac writes them unless `plan` says otherwise for a message.
std::string BuildInbox(int count, bool centralDirectory, const std::function<void(int, MessagePlan&)>& plan,
                       const ZipEntryOptions& folderOptions = {}) {
    std::ostringstream out;
    ZipWriter w(out);
    w.AddFolder(kInbox + "/");
    w.AddFile(kAttachments + "/", "", folderOptions);
    for (int i = 0; i < count; ++i) {
        MessagePlan p;
        if (plan) plan(i, p);
        OlmMessage m;
        m.subject = Subject(i);
        m.messageId = "MSG-" + std::to_string(i) + "@menvara.test";
        m.from = {"Sender", "sender@example.com"};
        m.to = {{"Reader", "reader@example.com"}};
        m.body = "Body of message " + std::to_string(i) + "\n";
        std::vector<std::string> urls;
        if (p.attachment) {
            m.attachments.push_back({AttachmentName(i), "application/octet-stream", "", p.attachmentData});
            urls.push_back(AttachmentEntry(i));
            ZipEntryOptions o = p.attachmentOptions;
            if (p.attachmentDataGone) o.crc = Crc32Of(p.attachmentData);
            w.AddFile(urls.back(), p.attachmentDataGone ? "" : p.attachmentData, o);
        }
        const std::string document = OlmBuilder::MessageXml(m, urls);
        ZipEntryOptions o = p.options;
        if (p.dataGone) o.crc = p.crcOfNothing ? 0 : Crc32Of(document);
        w.AddFile(MessageEntry(i), p.dataGone ? "" : document, o);
    }
    w.Finish({.centralDirectory = centralDirectory});
    return out.str();
}

const LocalHeaderRecord& Record(const std::vector<LocalHeaderRecord>& records, const std::string& name) {
    for (const LocalHeaderRecord& r : records)
        if (r.name == name) return r;
    throw std::runtime_error("no entry " + name);
}

// Entries are written with a 20-byte Zip64 extra field.
size_t HeaderOffset(const LocalHeaderRecord& r) { return r.dataOffset - 30 - r.name.size() - 20; }

// Both sizes of an entry 0, in its local header and (when there is one) its record.
void ZeroSizes(std::string& bytes, const std::string& name, bool centralDirectory) {
    SetLocalSizes(bytes, name, 0, 0);
    if (centralDirectory) {
        SetRecordCompressedSize(bytes, name, 0);
        SetRecordUncompressedSize(bytes, name, 0);
    }
}

struct EntryCase {
    std::string label;
    int messages;
    bool centralDirectory;
    std::function<std::string(bool central)> build;
    std::set<int> lost;                     // messages not exported
    std::set<int> lostAttachments;          // messages exported without their attachment's bytes
    std::vector<std::string> reportNames;   // what the report's ERROR lines name
    bool damaged;                           // anything wrong but the missing directory
    int unlisted = 0;                       // messages not even listed (the others are files of the Inbox)
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.label; }

class EmptyLookingEntries : public ::testing::TestWithParam<EntryCase> {
protected:
    void SetUp() override { m_dir = MakeTempDir("menvara-empty-entries"); }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_P(EmptyLookingEntries, ReadWhereTheDataMatchesItsCrcNamedWhereNot) {
    const EntryCase& c = GetParam();
    const std::string bytes = c.build(c.centralDirectory);
    const fs::path archive = m_dir / "archive.olm";
    WriteFileBytes(archive, bytes);

    // The folder tree: the Inbox holds every message that was listed, and no
    // message is ever a folder.
    const CliRun list = RunMenvaraCli("list '" + archive.string() + "'", m_dir);
    EXPECT_EQ(list.exitCode, 0) << list.out << list.err;
    EXPECT_NE(list.out.find("\n    Inbox  [" + std::to_string(c.messages - c.unlisted) + "]\n"), std::string::npos)
        << list.out;
    EXPECT_EQ(list.out.find("message_"), std::string::npos) << list.out;

    fs::create_directories(m_dir / "out");
    const CliRun run = RunMenvaraCli(
        "export --format mbox --to '" + (m_dir / "out").string() + "' '" + archive.string() + "'", m_dir);
    const fs::path converted = m_dir / "out" / "Converted Data";
    const std::string report = ReadFileBytes(converted / "Detailed Conversion Report.txt");
    const bool incomplete = !c.centralDirectory;
    if (c.damaged || incomplete) {
        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
        EXPECT_NE(run.out.find("\nOperation failed. Please look for ERROR"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Operation completed"), std::string::npos) << run.out;
    } else {
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(report.find("ERROR"), std::string::npos) << report;
    }
    if (incomplete) {
        EXPECT_EQ(Count(report, "\r\nERROR : " + IncompleteSentence(bytes.size()) + "\r\n"), 1u) << report;
        // Nothing else is wrong with an archive that is not damaged.
        if (!c.damaged) {
            EXPECT_EQ(Count(report, "ERROR : "), 1u) << report;
        }
    }
    for (const std::string& name : c.reportNames) {
        bool found = false;
        for (size_t at = report.find("ERROR : "); at != std::string::npos; at = report.find("ERROR : ", at + 1))
            found = found || report.substr(at, report.find('\n', at) - at).find(name) != std::string::npos;
        EXPECT_TRUE(found) << name << "\n" << report;
    }
    if (!c.lostAttachments.empty()) {
        // An attachment is named where its message is written.
        const int i = *c.lostAttachments.begin();
        const size_t named = report.find("ERROR : Corrupt VALUE attachment: " + AttachmentEntry(i));
        EXPECT_LT(report.find("Subject : " + Subject(i) + "\r\n"), named) << report;
        EXPECT_GT(report.find("Subject : " + Subject(i + 1) + "\r\n"), named) << report;
    }
    // Damage is named by the entries' names, never as a stretch of bytes alone.
    EXPECT_EQ(report.find("hold no readable entry"), std::string::npos) << report;

    std::string digest;
    for (const std::string& line : MailboxDigest(converted, m_dir)) digest += line + "\n";
    const std::vector<LocalHeaderRecord> records = WalkLocalHeaders(c.build(false));
    std::vector<std::string> lines;
    for (int i = 0; i < c.messages; ++i) {
        if (c.lost.count(i)) continue;
        lines.push_back("M\t" + Subject(i));
        const std::string attachment = AttachmentEntry(i);
        const bool has = std::any_of(records.begin(), records.end(),
                                     [&](const LocalHeaderRecord& r) { return r.name == attachment; });
        if (!has) continue;
        // An attachment whose bytes are lost is still there, empty, and named.
        const bool empty = c.lostAttachments.count(i) != 0 || Record(records, attachment).uncompressedSize == 0;
        lines.push_back("A\t" + Subject(i) + "\t" + AttachmentName(i) + "\t" +
                        Sha256Hex(empty ? "" : AttachmentData(i)));
    }
    std::sort(lines.begin(), lines.end());
    std::string expected;
    for (const std::string& line : lines) expected += line + "\n";
    EXPECT_EQ(digest, expected) << report;
}

std::vector<EntryCase> Cases() {
    std::vector<EntryCase> cases;
    const std::string message1 = "message_00001.xml";
    for (const bool central : {true, false}) {
        const std::string mode = central ? "_CentralDirectory" : "_LocalHeaders";
        // Three stored messages, message 1's sizes 0 in both copies, the CRC-32 of
        // its document, its data gone. It is lost, and named.
        cases.push_back({"SizesZeroDataGone" + mode, 3, central,
                         [](bool c) {
                             return BuildInbox(3, c, [](int i, MessagePlan& p) { p.dataGone = i == 1; });
                         },
                         {1}, {}, {"The message " + MessageEntry(1), message1 + " at byte"}, true});
        // The mirror case: its sizes claim content in both copies, but its data
        // is gone and its CRC-32 is 0 (that of no bytes). It is no folder: it is
        // lost, and named.
        cases.push_back({"SizesWithoutDataCrcZero" + mode, 3, central,
                         [](bool c) {
                             std::string b = BuildInbox(3, c, [](int i, MessagePlan& p) {
                                 p.dataGone = i == 1;
                                 p.crcOfNothing = true;
                             });
                             SetLocalSizes(b, MessageEntry(1), 600, 600);
                             if (c) {
                                 SetRecordCompressedSize(b, MessageEntry(1), 600);
                                 SetRecordUncompressedSize(b, MessageEntry(1), 600);
                             }
                             return b;
                         },
                         {1}, {}, {"The message " + MessageEntry(1), message1 + " at byte"}, true});
        // Its data still behind its header: it matches its CRC-32, and is read.
        cases.push_back({"SizesZeroDataInPlace" + mode, 3, central,
                         [](bool c) {
                             std::string b = BuildInbox(3, c, nullptr);
                             ZeroSizes(b, MessageEntry(1), c);
                             return b;
                         },
                         {}, {}, {message1 + " at byte"}, true});
        // Deflated, its content size 0 in both copies, its compressed size and
        // CRC-32 those of the whole stream: read to the end of its stream.
        cases.push_back({"DeflatedContentSizeZero" + mode, 3, central,
                         [](bool c) {
                             std::string b = BuildInbox(3, c, [](int i, MessagePlan& p) {
                                 if (i == 1) p.options.method = ZipMethod::Deflated;
                             });
                             SetLocalUncompressedSize(b, MessageEntry(1), 0);
                             if (c) SetRecordUncompressedSize(b, MessageEntry(1), 0);
                             return b;
                         },
                         {}, {}, {message1 + " at byte"}, true});
        // An attachment lost this way: its message is exported without its
        // bytes, and the attachment is named with it.
        cases.push_back({"AttachmentSizesZeroDataGone" + mode, 3, central,
                         [](bool c) {
                             return BuildInbox(3, c, [](int i, MessagePlan& p) {
                                 p.attachment = i == 1;
                                 p.attachmentData = AttachmentData(i);
                                 p.attachmentDataGone = true;
                             });
                         },
                         {}, {1},
                         {AttachmentEntry(1) + " at byte", AttachmentEntry(1) + " (\"" + AttachmentName(1) + "\")"},
                         true});
        // Empty by every field: folder entries (the attachments' one deflated, a
        // stream of nothing), a 0-byte stored attachment and a 0-byte deflated one.
        ZipEntryOptions deflated;
        deflated.method = ZipMethod::Deflated;
        cases.push_back({"EmptyByEveryField" + mode, 3, central,
                         [deflated](bool c) {
                             return BuildInbox(
                                 3, c,
                                 [deflated](int i, MessagePlan& p) {
                                     p.attachment = i != 0;
                                     if (i == 2) p.attachmentOptions = deflated;
                                 },
                                 deflated);
                         },
                         {}, {}, {}, false});
    }
    // Five messages without their directory, one byte of message 2's header
    // signature changed: the rest of its header and its data are whole, so it is
    // read; with its data damaged too it is named by its name.
    for (size_t byte = 0; byte < 4; ++byte) {
        cases.push_back({"SignatureByte" + std::to_string(byte) + "_LocalHeaders", 5, false,
                         [byte](bool c) {
                             std::string b = BuildInbox(5, c, nullptr);
                             b[HeaderOffset(Record(WalkLocalHeaders(b), MessageEntry(2))) + byte] ^= 0x10;
                             return b;
                         },
                         {}, {}, {"message_00002.xml at byte"}, true});
    }
    cases.push_back({"SignatureAndDataDamaged_LocalHeaders", 5, false,
                     [](bool c) {
                         std::string b = BuildInbox(5, c, nullptr);
                         const LocalHeaderRecord r = Record(WalkLocalHeaders(b), MessageEntry(2));
                         b[HeaderOffset(r) + 1] ^= 0x10;
                         b[r.dataOffset + 20] ^= 0x01;
                         return b;
                     },
                     {2}, {}, {"message_00002.xml at byte"}, true, 1});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Damage, EmptyLookingEntries, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.label; });

}  // namespace
