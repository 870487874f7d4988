// menvara-cli export over archives whose entries are whole while one copy of
// their description is damaged: one field of a central-directory record (its
// method, its CRC-32, its content size, a Zip64 size), or the signatures of
// local headers in a row behind data descriptors. Every message comes out once
// by its Message-ID with its text, the attachment that holds an archive whole
// and nothing from inside it, the damage is named, and the export succeeds only
// when nothing was lost.
#include "tests/support/CliRun.h"
#include "tests/support/MailboxDigest.h"
#include "tests/support/Samples.h"
#include "tests/support/ZipAttachmentArchives.h"
#include "tests/support/ZipLocalHeaders.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace menvara::test;
namespace fs = std::filesystem;

namespace {

// How every entry of the archive is written.
struct Shape {
    const char* label;
    ZipMethod method;
    ZipSizes sizes;
    bool descriptor;
};

// As Outlook writes archives (stored, Zip64 sizes in the headers), deflated,
// and with their CRC-32 and sizes in data descriptors of 16 bytes (32-bit
// sizes) and of 24 bytes (Zip64 sizes).
constexpr Shape kShapes[] = {
    {"Outlook", ZipMethod::Stored, ZipSizes::Zip64Both, false},
    {"Deflated", ZipMethod::Deflated, ZipSizes::Zip64Both, false},
    {"Stored16ByteDescriptors", ZipMethod::Stored, ZipSizes::Plain32, true},
    {"Deflated16ByteDescriptors", ZipMethod::Deflated, ZipSizes::Plain32, true},
    {"Stored24ByteDescriptors", ZipMethod::Stored, ZipSizes::Zip64Both, true},
    {"Deflated24ByteDescriptors", ZipMethod::Deflated, ZipSizes::Zip64Both, true},
};

ZipEntryOptions EntryOf(const Shape& shape) {
    ZipEntryOptions entry;
    entry.method = shape.method;
    entry.sizes = shape.sizes;
    entry.dataDescriptor = shape.descriptor;
    return entry;
}

using Damage = std::function<void(std::string&, const ZipAttachmentArchive&)>;

struct RecordRow {
    std::string label;
    Shape shape;
    Damage damage;
    std::string reportMentions;  // what the report's ERROR lines name
};

void PrintTo(const RecordRow& r, std::ostream* os) { *os << r.label; }

// The entry whose record is damaged: a message without attachments, after the
// one whose attachment holds an archive.
constexpr int kDamaged = 3;

// The message document of message i, as the archive names it.
std::string MessageEntry(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "message_%05d.xml", i);
    return name;
}

// The entries of the archive in the order of their local headers, from the
// damaged message on.
std::vector<std::string> EntriesFrom(const ZipAttachmentArchive& a, const std::string& first, size_t count) {
    std::vector<std::pair<size_t, std::string>> headers;
    std::vector<std::string> names = a.messageEntries;
    names.insert(names.end(), a.otherAttachmentEntries.begin(), a.otherAttachmentEntries.end());
    names.push_back(a.attachmentEntry);
    for (const std::string& name : names) headers.emplace_back(FindLocalHeader(a.bytes, name), name);
    std::sort(headers.begin(), headers.end());
    std::vector<std::string> run;
    for (const auto& [at, name] : headers) {
        if (name == first || (!run.empty() && run.size() < count)) run.push_back(name);
    }
    return run;
}

class DamagedRecordExport : public ::testing::TestWithParam<RecordRow> {
protected:
    void SetUp() override { m_dir = MakeTempDir("menvara-records"); }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_P(DamagedRecordExport, EveryMessageComesOutByTheCopyThatChecksOut) {
    const RecordRow& row = GetParam();
    const std::string inner = InnerZip(InnerZipKind::Message);
    const ZipAttachmentArchive a = BuildZipAttachmentArchive(inner, "inner.zip", true, EntryOf(row.shape));
    std::string bytes = a.bytes;
    row.damage(bytes, a);
    ASSERT_NE(bytes, a.bytes);
    const fs::path archive = m_dir / "records.olm";
    WriteFileBytes(archive, bytes);
    const MboxExport made = ExportToMbox(archive, m_dir);
    const CliRun& run = made.run;
    const std::string &report = made.report, &mail = made.mail;
    const std::vector<std::string>& digest = made.digest;
    auto has = [&](const std::string& line) { return std::count(digest.begin(), digest.end(), line); };

    bool lost = false;
    for (int i = 0; i < kZippedMessages; ++i) {
        SCOPED_TRACE(ZippedSubject(i));
        const bool out = has("M\t" + ZippedSubject(i)) == 1 && CountOf(mail, "<" + ZippedMessageId(i) + ">") == 1 &&
                         CountOf(mail, "Body of zipped message " + std::to_string(i)) == 1;
        EXPECT_TRUE(out) << report;
        lost = lost || !out;
        if (i == 4 || i == 6) {
            EXPECT_EQ(has("A\t" + ZippedSubject(i) + "\tnotes" + std::to_string(i) + ".txt\t" +
                          Sha256Hex(ZippedTextAttachment(i))),
                      1);
        }
    }
    EXPECT_EQ(has("A\t" + ZippedSubject(kZippedCarrier) + "\tinner.zip\t" + Sha256Hex(inner)), 1) << report;
    EXPECT_EQ(std::count_if(digest.begin(), digest.end(), [](const std::string& l) { return l.rfind("M\t", 0) == 0; }),
              kZippedMessages)
        << report;
    // Nothing from inside the attachment.
    EXPECT_EQ(mail.find(std::string(kInnerSubject)), std::string::npos);
    EXPECT_EQ(mail.find(std::string(kInnerMessageId)), std::string::npos);
    EXPECT_EQ(report.find("message_09999"), std::string::npos) << report;
    EXPECT_EQ(report.find("has no place in the archive's folders"), std::string::npos) << report;
    EXPECT_EQ(report.find("The archive is incomplete"), std::string::npos) << report;
    // The damage is named, and the export says errors occurred.
    EXPECT_NE(report.find("ERROR : The archive is damaged: "), std::string::npos) << report;
    EXPECT_NE(report.find(row.reportMentions), std::string::npos) << report;
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_EQ(run.out.find("Operation completed"), std::string::npos) << run.out;
    // (Exit 0 with a loss is the worst outcome of all.)
    if (lost) EXPECT_NE(run.exitCode, 0);
}

std::vector<RecordRow> Rows() {
    std::vector<RecordRow> rows;
    // One record's method: stored and deflated swapped, or a method the reader
    // does not know; or one bit of its CRC-32 (method -2). The entry's local
    // header, data and descriptor are whole.
    for (const Shape& shape : kShapes) {
        for (const int method : {-1, 12, 99, -2}) {
            const std::string label = std::string(method == -2 ? "RecordCrcOneBit" : "RecordMethod") +
                                      (method == -1 ? "Swapped" : method > 0 ? std::to_string(method) : "") + "_" +
                                      shape.label;
            if (method == -2) {
                rows.push_back({label, shape,
                                [](std::string& b, const ZipAttachmentArchive& a) {
                                    const std::string& name = a.messageEntries[kDamaged];
                                    SetRecordField(b, name, RecordField::Crc,
                                                   ReadRecordField(b, name, RecordField::Crc) ^ 0x100);
                                },
                                MessageEntry(kDamaged)});
                continue;
            }
            rows.push_back({label, shape,
                            [method](std::string& b, const ZipAttachmentArchive& a) {
                                const std::string& name = a.messageEntries[kDamaged];
                                const uint64_t own = ReadRecordField(b, name, RecordField::Method);
                                SetRecordField(b, name, RecordField::Method, method < 0 ? (own == 0 ? 8 : 0) : method);
                            },
                            MessageEntry(kDamaged)});
        }
    }
    // One record's sizes: a content size one byte short on a deflated entry,
    // and a Zip64 size of 2^64-2 on a stored one.
    rows.push_back({"RecordContentSizeMinus1_Deflated16ByteDescriptors", kShapes[3],
                    [](std::string& b, const ZipAttachmentArchive& a) {
                        const std::string& name = a.messageEntries[kDamaged];
                        SetRecordField(b, name, RecordField::ContentSize,
                                       ReadRecordField(b, name, RecordField::ContentSize) - 1);
                    },
                    MessageEntry(kDamaged)});
    rows.push_back({"RecordZip64ContentSize2To64Minus2_Stored24ByteDescriptors", kShapes[4],
                    [](std::string& b, const ZipAttachmentArchive& a) {
                        SetRecordField(b, a.messageEntries[kDamaged], RecordField::ContentSize, UINT64_MAX - 1);
                    },
                    MessageEntry(kDamaged)});
    rows.push_back({"RecordZip64DataSize2To64Minus2_Stored24ByteDescriptors", kShapes[4],
                    [](std::string& b, const ZipAttachmentArchive& a) {
                        SetRecordField(b, a.messageEntries[kDamaged], RecordField::DataSize, UINT64_MAX - 1);
                    },
                    MessageEntry(kDamaged)});
    // The signatures of two and of three local headers in a row, the directory
    // whole: each entry is read by its record, and the next one is looked for
    // where the record after it points, past a descriptor of the record's kind.
    for (const Shape& shape : {kShapes[2], kShapes[3], kShapes[4], kShapes[5]}) {
        for (const size_t run : {2, 3}) {
            rows.push_back({"SignaturesOf" + std::to_string(run) + "EntriesInARow_" + shape.label, shape,
                            [run](std::string& b, const ZipAttachmentArchive& a) {
                                DamageLocalSignatures(b, EntriesFrom(a, a.messageEntries[kDamaged], run));
                            },
                            "has a damaged local header signature"});
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Records, DamagedRecordExport, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return info.param.label; });

}  // namespace
