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
    std::function<void(int, MessagePlan&)> plan;             // how each message is written (nullptr: plainly)
    std::function<void(std::string&, bool central)> damage;  // what is then changed (nullptr: nothing)
    std::set<int> lost;                     // messages not exported
    std::set<int> lostAttachments;          // messages exported without their attachment's bytes
    std::vector<std::string> reportNames;   // what the report's ERROR lines name
    bool damaged;                           // anything wrong but the missing directory
    int unlisted = 0;                       // messages not even listed (the others are files of the Inbox)
    ZipEntryOptions folders{};              // how the attachments' folder entry is written
};

std::string BuildCase(const EntryCase& c, bool central) {
    std::string bytes = BuildInbox(c.messages, central, c.plan, c.folders);
    if (c.damage) c.damage(bytes, central);
    return bytes;
}

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.label; }

class EmptyLookingEntries : public ::testing::TestWithParam<EntryCase> {
protected:
    void SetUp() override { m_dir = MakeTempDir("menvara-empty-entries"); }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_P(EmptyLookingEntries, ReadWhereTheDataMatchesItsCrcNamedWhereNot) {
    const EntryCase& c = GetParam();
    const std::string bytes = BuildCase(c, c.centralDirectory);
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

    // Every message the archive holds and no other, each with its attachment.
    std::string digest;
    for (const std::string& line : MailboxDigest(converted, m_dir)) digest += line + "\n";
    std::vector<std::string> lines;
    for (int i = 0; i < c.messages; ++i) {
        if (c.lost.count(i)) continue;
        lines.push_back("M\t" + Subject(i));
        MessagePlan p;
        if (c.plan) c.plan(i, p);
        if (!p.attachment) continue;
        // An attachment whose bytes are lost is still there, empty, and named.
        const bool lost = c.lostAttachments.count(i) != 0;
        lines.push_back("A\t" + Subject(i) + "\t" + AttachmentName(i) + "\t" +
                        Sha256Hex(lost ? "" : p.attachmentData));
    }
    std::sort(lines.begin(), lines.end());
    std::string expected;
    for (const std::string& line : lines) expected += line + "\n";
    EXPECT_EQ(digest, expected) << report;
}

// The bytes of an attachment that hold, 2,048 bytes in, the local header and
// document of a whole message (message_00009.xml, "Message 9") that the archive
// does not hold, and 1,000 bytes more after it.
std::string AttachmentHoldingAMessage() {
    OlmMessage m;
    m.subject = Subject(9);
    m.messageId = "MSG-9@menvara.test";
    m.from = {"Sender", "sender@example.com"};
    m.to = {{"Reader", "reader@example.com"}};
    m.body = "Body of message 9\n";
    const std::string inside = BuildZip(
        [&](ZipWriter& w) { w.AddFile(MessageEntry(9), OlmBuilder::MessageXml(m, {})); }, {.centralDirectory = false});
    std::string data = AttachmentData(1);
    data.resize(2048 + inside.size() + 1000, 'x');
    data.replace(2048, inside.size(), inside);
    return data;
}

std::vector<EntryCase> Cases() {
    std::vector<EntryCase> cases;
    const std::string message1 = "message_00001.xml";
    const std::vector<std::string> namedMessage1 = {"The message " + MessageEntry(1), message1 + " at byte"};
    auto dataGone = [](int i, MessagePlan& p) { p.dataGone = i == 1; };
    for (const bool central : {true, false}) {
        const std::string mode = central ? "_CentralDirectory" : "_LocalHeaders";
        // Three stored messages, message 1's sizes 0 in both copies, the CRC-32 of
        // its document, its data gone. It is lost, and named.
        cases.push_back({"SizesZeroDataGone" + mode, 3, central, dataGone, nullptr, {1}, {}, namedMessage1, true});
        // The mirror case: its sizes claim content in both copies, but its data
        // is gone and its CRC-32 is 0 (that of no bytes). It is no folder: it is
        // lost, and named.
        cases.push_back({"SizesWithoutDataCrcZero" + mode, 3, central,
                         [](int i, MessagePlan& p) {
                             p.dataGone = i == 1;
                             p.crcOfNothing = true;
                         },
                         [](std::string& b, bool c) {
                             SetLocalSizes(b, MessageEntry(1), 600, 600);
                             if (c) {
                                 SetRecordCompressedSize(b, MessageEntry(1), 600);
                                 SetRecordUncompressedSize(b, MessageEntry(1), 600);
                             }
                         },
                         {1}, {}, namedMessage1, true});
        // Its data still behind its header: it matches its CRC-32, and is read.
        cases.push_back({"SizesZeroDataInPlace" + mode, 3, central, nullptr,
                         [](std::string& b, bool c) { ZeroSizes(b, MessageEntry(1), c); }, {}, {},
                         {message1 + " at byte"}, true});
        // Deflated, its content size 0 in both copies, its compressed size and
        // CRC-32 those of the whole stream: read to the end of its stream.
        cases.push_back({"DeflatedContentSizeZero" + mode, 3, central,
                         [](int i, MessagePlan& p) {
                             if (i == 1) p.options.method = ZipMethod::Deflated;
                         },
                         [](std::string& b, bool c) {
                             SetLocalUncompressedSize(b, MessageEntry(1), 0);
                             if (c) SetRecordUncompressedSize(b, MessageEntry(1), 0);
                         },
                         {}, {}, {message1 + " at byte"}, true});
        // An attachment lost this way: its message is exported without its
        // bytes, and the attachment is named with it.
        cases.push_back({"AttachmentSizesZeroDataGone" + mode, 3, central,
                         [](int i, MessagePlan& p) {
                             p.attachment = i == 1;
                             p.attachmentData = AttachmentData(i);
                             p.attachmentDataGone = true;
                         },
                         nullptr, {}, {1},
                         {AttachmentEntry(1) + " at byte", AttachmentEntry(1) + " (\"" + AttachmentName(1) + "\")"},
                         true});
        // Empty by every field: folder entries (the attachments' one deflated, a
        // stream of nothing), a 0-byte stored attachment and a 0-byte deflated one.
        ZipEntryOptions deflated;
        deflated.method = ZipMethod::Deflated;
        cases.push_back({"EmptyByEveryField" + mode, 3, central,
                         [deflated](int i, MessagePlan& p) {
                             p.attachment = i != 0;
                             if (i == 2) p.attachmentOptions = deflated;
                         },
                         nullptr, {}, {}, {}, false, 0, deflated});
        // Six stored messages, the four signature bytes of messages 2 and 3
        // changed, every other byte whole: both are read, and named.
        cases.push_back({"TwoSignatures" + mode, 6, central, nullptr,
                         [](std::string& b, bool) { DamageLocalSignatures(b, {MessageEntry(2), MessageEntry(3)}); },
                         {}, {}, {"message_00002.xml at byte", "message_00003.xml at byte"}, true});
        // An attachment and its own message, as real archives lay them out.
        cases.push_back({"AttachmentAndItsMessageSignatures" + mode, 4, central,
                         [](int i, MessagePlan& p) {
                             p.attachment = i == 2;
                             p.attachmentData = AttachmentData(i);
                         },
                         [](std::string& b, bool) {
                             DamageLocalSignatures(b, {AttachmentEntry(2), MessageEntry(2)});
                         },
                         {}, {}, {AttachmentEntry(2) + " at byte", "message_00002.xml at byte"}, true});
        // Message 1's attachment: its sizes 0 in both copies, its CRC-32 kept; its
        // bytes hold a whole local header and message 2 KB in. The attachment is
        // read whole, up to the next entry, where its data matches its CRC-32; the
        // message inside it is no entry and is not exported.
        cases.push_back({"HeaderInsideAZeroSizedAttachment" + mode, 3, central,
                         [](int i, MessagePlan& p) {
                             p.attachment = i == 1;
                             if (p.attachment) p.attachmentData = AttachmentHoldingAMessage();
                         },
                         [](std::string& b, bool c) { ZeroSizes(b, AttachmentEntry(1), c); }, {}, {},
                         {AttachmentEntry(1) + " at byte"}, true});
    }
    // With a whole central directory, the two copies of message 1 (its data
    // gone) disagree: one says empty by every field, the other keeps a CRC-32
    // or sizes. It is no folder: it is lost, and named.
    cases.push_back({"LocalCrcRecordEmpty_CentralDirectory", 3, true, dataGone,
                     [](std::string& b, bool) { PutLe(b, FindCentralRecord(b, MessageEntry(1)) + kRecordCrcAt, 0, 4); },
                     {1}, {}, namedMessage1, true});
    cases.push_back({"LocalCrcRecordEmptyDeflated_CentralDirectory", 3, true, dataGone,
                     [](std::string& b, bool) {
                         const size_t record = FindCentralRecord(b, MessageEntry(1));
                         PutLe(b, record + kRecordCrcAt, 0, 4);
                         PutLe(b, record + kRecordMethodAt, 8, 2);
                         PutLe(b, FindLocalHeader(b, MessageEntry(1)) + kLocalMethodAt, 8, 2);
                     },
                     {1}, {}, namedMessage1, true});
    cases.push_back({"LocalEmptyRecordCrc_CentralDirectory", 3, true, dataGone,
                     [](std::string& b, bool) { PutLe(b, FindLocalHeader(b, MessageEntry(1)) + kLocalCrcAt, 0, 4); },
                     {1}, {}, namedMessage1, true});
    cases.push_back({"LocalSizesRecordEmpty_CentralDirectory", 3, true, dataGone,
                     [](std::string& b, bool) {
                         SetLocalSizes(b, MessageEntry(1), 600, 600);
                         PutLe(b, FindCentralRecord(b, MessageEntry(1)) + kRecordCrcAt, 0, 4);
                     },
                     {1}, {}, namedMessage1, true});
    cases.push_back({"AttachmentLocalCrcRecordEmpty_CentralDirectory", 3, true,
                     [](int i, MessagePlan& p) {
                         p.attachment = i == 1;
                         p.attachmentData = AttachmentData(i);
                         p.attachmentDataGone = true;
                     },
                     [](std::string& b, bool) {
                         PutLe(b, FindCentralRecord(b, AttachmentEntry(1)) + kRecordCrcAt, 0, 4);
                     },
                     {}, {1},
                     {AttachmentEntry(1) + " at byte", AttachmentEntry(1) + " (\"" + AttachmentName(1) + "\")"}, true});
    // Three signatures in a row, without the central directory.
    cases.push_back({"ThreeSignatures_LocalHeaders", 6, false, nullptr,
                     [](std::string& b, bool) {
                         DamageLocalSignatures(b, {MessageEntry(1), MessageEntry(2), MessageEntry(3)});
                     },
                     {}, {}, {"message_00001.xml at byte", "message_00002.xml at byte", "message_00003.xml at byte"},
                     true});
    // Five messages without their directory, one byte of message 2's header
    // signature changed: the rest of its header and its data are whole, so it is
    // read; with its data damaged too it is named by its name.
    for (size_t byte = 0; byte < 4; ++byte) {
        cases.push_back({"SignatureByte" + std::to_string(byte) + "_LocalHeaders", 5, false, nullptr,
                         [byte](std::string& b, bool) {
                             b[HeaderOffset(Record(WalkLocalHeaders(b), MessageEntry(2))) + byte] ^= 0x10;
                         },
                         {}, {}, {"message_00002.xml at byte"}, true});
    }
    cases.push_back({"SignatureAndDataDamaged_LocalHeaders", 5, false, nullptr,
                     [](std::string& b, bool) {
                         const LocalHeaderRecord r = Record(WalkLocalHeaders(b), MessageEntry(2));
                         b[HeaderOffset(r) + 1] ^= 0x10;
                         b[r.dataOffset + 20] ^= 0x01;
                     },
                     {2}, {}, {"message_00002.xml at byte"}, true, 1});
    // Message 2 written with its sizes after its data (stored, deflated), the
    // flag that says so cleared in its local header, which then says it is
    // empty: the descriptor after its data vouches for it, and it is read.
    for (const ZipMethod method : {ZipMethod::Stored, ZipMethod::Deflated}) {
        const std::string label = method == ZipMethod::Stored ? "" : "Deflated";
        cases.push_back({label + "DescriptorFlagCleared_LocalHeaders", 4, false,
                         [method](int i, MessagePlan& p) {
                             if (i != 2) return;
                             p.options.method = method;
                             p.options.dataDescriptor = true;
                         },
                         [](std::string& b, bool) {
                             PutLe(b, FindLocalHeader(b, MessageEntry(2)) + kLocalFlagsAt, 0x0800, 2);
                         },
                         {}, {}, {"message_00002.xml at byte"}, true});
    }
    // The flag set, a CRC-32 other than 0 over a deflate stream of nothing, and
    // no descriptor after it: message 2 is lost, and named.
    cases.push_back({"EmptyStreamWithACrcAndNoDescriptor_LocalHeaders", 4, false,
                     [](int i, MessagePlan& p) {
                         if (i != 2) return;
                         p.options.method = ZipMethod::Deflated;
                         p.options.dataDescriptor = true;
                         p.dataGone = true;
                     },
                     [](std::string& b, bool) {
                         const size_t header = FindLocalHeader(b, MessageEntry(2));
                         const size_t descriptor = header + 30 + MessageEntry(2).size() + 2;  // after the 2-byte stream
                         PutLe(b, header + kLocalCrcAt, ReadLe(b, descriptor + 4, 4), 4);
                         b.erase(descriptor, 24);
                     },
                     {2}, {}, {"The message " + MessageEntry(2), "message_00002.xml at byte"}, true});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Damage, EmptyLookingEntries, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.label; });

}  // namespace
