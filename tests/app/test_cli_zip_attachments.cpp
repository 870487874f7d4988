// menvara-cli export over archives whose stored attachments hold ZIP files of
// their own (.zip, office documents, an archived message), with the attachment's
// header or its neighbours damaged: every message comes out once by its
// Message-ID, the attachment whole or named in the report, nothing from inside
// the attachment is exported, and the export succeeds only when nothing was lost.
#include "tests/support/CliRun.h"
#include "tests/support/MailboxDigest.h"
#include "tests/support/OlmBuilder.h"
#include "tests/support/Samples.h"
#include "tests/support/ZipAttachmentArchives.h"
#include "tests/support/ZipLocalHeaders.h"
#include "tests/support/ZipWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace menvara::test;
namespace fs = std::filesystem;

namespace {

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(random() & 0xFF);
    return s;
}

// Bytes that read as two or more whole local headers in a row, inside random data.
std::string ForgedChainInside() { return RandomBytes(3000, 1) + HeaderLikeBytes(64 * 3) + RandomBytes(3000, 2); }
std::string ForgedChainFirst() { return HeaderLikeBytes(64 * 3) + RandomBytes(5000, 3); }

enum class Field { SizesZero, Empty, NameLonger, NameShorter, ExtraLonger, CrcZero, CrcBit, Method8, Method99 };

// Damages one field of the local header at `at` (a header of ZipWriter's default
// form: both sizes in the 20-byte Zip64 field).
void DamageField(std::string& b, size_t at, Field field) {
    const size_t nameLength = ReadLe(b, at + 26, 2);
    const size_t zip64 = at + 30 + nameLength + 4;
    switch (field) {
    case Field::Empty:
        PutLe(b, at + kLocalCrcAt, 0, 4);
        [[fallthrough]];
    case Field::SizesZero:
        PutLe(b, zip64, 0, 8);
        PutLe(b, zip64 + 8, 0, 8);
        break;
    case Field::NameLonger: PutLe(b, at + 26, nameLength + 1, 2); break;
    case Field::NameShorter: PutLe(b, at + 26, nameLength - 1, 2); break;
    case Field::ExtraLonger: PutLe(b, at + 28, ReadLe(b, at + 28, 2) + 4, 2); break;
    case Field::CrcZero: PutLe(b, at + kLocalCrcAt, 0, 4); break;
    case Field::CrcBit: PutLe(b, at + kLocalCrcAt, ReadLe(b, at + kLocalCrcAt, 4) ^ 0x400, 4); break;
    case Field::Method8: PutLe(b, at + kLocalMethodAt, 8, 2); break;
    case Field::Method99: PutLe(b, at + kLocalMethodAt, 99, 2); break;
    }
}

const char* FieldName(Field field) {
    switch (field) {
    case Field::SizesZero: return "SizesZero";
    case Field::Empty: return "EmptyInEveryField";
    case Field::NameLonger: return "NameLengthPlus1";
    case Field::NameShorter: return "NameLengthMinus1";
    case Field::ExtraLonger: return "ExtraLengthPlus4";
    case Field::CrcZero: return "CrcZeroed";
    case Field::CrcBit: return "CrcBitChanged";
    case Field::Method8: return "Method8";
    case Field::Method99: return "Method99";
    }
    return "";
}

using Damage = std::function<void(std::string&, const ZipAttachmentArchive&)>;

// What becomes of the attachment: whole wherever a copy of its header, its
// record or its CRC-32 tells its span; named where none does.
enum class Carrier { Whole, WholeOrNamed };

struct ZipRow {
    ZipRow(std::string label_, std::string attachment_, bool central, ZipEntryOptions entry_, Damage damage_,
           Carrier carrier_ = Carrier::Whole, std::set<int> cutOff_ = {})
        : label(std::move(label_)),
          attachment(std::move(attachment_)),
          centralDirectory(central),
          entry(std::move(entry_)),
          damage(std::move(damage_)),
          carrier(carrier_),
          cutOff(std::move(cutOff_)) {}
    std::string label;
    std::string attachment;  // the carrier's file
    bool centralDirectory;
    ZipEntryOptions entry;
    Damage damage;
    Carrier carrier;
    // Messages the archive no longer holds (cut off): named by the incomplete line.
    std::set<int> cutOff;
};

void PrintTo(const ZipRow& r, std::ostream* os) { *os << r.label; }

class ZipInsideAttachmentExport : public ::testing::TestWithParam<ZipRow> {
protected:
    void SetUp() override { m_dir = MakeTempDir("menvara-zipped"); }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_P(ZipInsideAttachmentExport, EveryMessageComesOutAndNothingFromInsideTheAttachment) {
    const ZipRow& row = GetParam();
    const ZipAttachmentArchive a = BuildZipAttachmentArchive(row.attachment, "inner.zip", row.centralDirectory, row.entry);
    std::string bytes = a.bytes;
    if (row.damage) row.damage(bytes, a);
    const fs::path archive = m_dir / "zipped.olm";
    WriteFileBytes(archive, bytes);
    const MboxExport made = ExportToMbox(archive, m_dir);
    const CliRun& run = made.run;
    const std::string &report = made.report, &mail = made.mail;
    const std::vector<std::string>& digest = made.digest;
    auto has = [&](const std::string& line) { return std::count(digest.begin(), digest.end(), line); };

    bool lost = !row.cutOff.empty();
    for (int i = 0; i < kZippedMessages; ++i) {
        SCOPED_TRACE(ZippedSubject(i));
        if (row.cutOff.count(i)) continue;
        EXPECT_EQ(has("M\t" + ZippedSubject(i)), 1) << report;
        EXPECT_EQ(CountOf(mail, "<" + ZippedMessageId(i) + ">"), 1u);
        if (i == 4 || i == 6) {
            EXPECT_EQ(has("A\t" + ZippedSubject(i) + "\tnotes" + std::to_string(i) + ".txt\t" +
                          Sha256Hex(ZippedTextAttachment(i))),
                      1);
        }
    }
    if (!row.cutOff.count(kZippedCarrier)) {
        const bool whole = has("A\t" + ZippedSubject(kZippedCarrier) + "\tinner.zip\t" + Sha256Hex(a.attachment)) == 1;
        EXPECT_TRUE(whole || row.carrier == Carrier::WholeOrNamed) << report;
        // Not whole: named, by its entry (whose last byte the damage may have changed).
        if (!whole) {
            lost = true;
            EXPECT_NE(report.find(a.attachmentEntry.substr(0, a.attachmentEntry.size() - 1)), std::string::npos)
                << report;
        }
    }
    // Nothing from inside the attachment.
    EXPECT_EQ(mail.find(std::string(kInnerSubject)), std::string::npos);
    EXPECT_EQ(mail.find(std::string(kInnerMessageId)), std::string::npos);
    EXPECT_EQ(report.find("message_09999"), std::string::npos) << report;
    // (Every entry of the archive has its place: one without is from inside.)
    EXPECT_EQ(report.find("has no place in the archive's folders"), std::string::npos) << report;
    EXPECT_EQ(std::count_if(digest.begin(), digest.end(), [](const std::string& l) { return l.rfind("M\t", 0) == 0; }),
              kZippedMessages - static_cast<int>(row.cutOff.size()))
        << report;
    // Header-like bytes inside data cost no more than one line per real entry.
    EXPECT_LE(CountOf(report, "ERROR : "), 2u * (a.messageEntries.size() + 8)) << report;

    if (!row.cutOff.empty()) {
        // The listing names the cut too, and shows only the archive's own messages.
        const CliRun list = RunMenvaraCli("list '" + archive.string() + "'", m_dir);
        EXPECT_NE(list.err.find("The archive is incomplete"), std::string::npos) << list.err;
        EXPECT_NE(list.out.find("Inbox  [" + std::to_string(kZippedMessages - row.cutOff.size()) + "]\n"),
                  std::string::npos)
            << list.out;
    }

    const bool incomplete = !row.centralDirectory;
    EXPECT_EQ(report.find("The archive is incomplete") != std::string::npos, incomplete) << report;
    if (lost || incomplete) {
        EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
        EXPECT_EQ(run.out.find("Operation completed"), std::string::npos) << run.out;
    }
}

std::vector<ZipRow> Rows() {
    std::vector<ZipRow> rows;
    const std::string plain = InnerZip(InnerZipKind::Plain);
    const std::string office = InnerZip(InnerZipKind::Office);
    const std::string message = InnerZip(InnerZipKind::Message);
    auto carrier = [](Field field) {
        return [field](std::string& b, const ZipAttachmentArchive& a) {
            DamageField(b, FindLocalHeader(b, a.attachmentEntry), field);
        };
    };
    // Intact archives, and the attachment's header saying empty in every field
    // with no directory: its inner directory and end record, followed by the
    // archive's further entries, close its data.
    for (const auto& [kind, bytes] : {std::pair{"Plain", plain}, {"Office", office}, {"Message", message}}) {
        for (bool central : {true, false}) {
            rows.push_back({std::string("Intact_") + kind + (central ? "_Directory" : "_NoDirectory"), bytes, central, {}, nullptr});
        }
        rows.push_back({std::string("EmptyInEveryField_") + kind + "_NoDirectory", bytes, false, {}, carrier(Field::Empty),
                        Carrier::WholeOrNamed});
    }
    // One damaged field of the attachment's own header, with or without the directory.
    for (Field field : {Field::SizesZero, Field::NameLonger, Field::NameShorter, Field::ExtraLonger, Field::CrcZero,
                        Field::Method99}) {
        for (bool central : {true, false}) {
            // Without the directory, a header whose name, extra field, CRC-32 or
            // method is damaged gives no span that anything vouches for.
            rows.push_back({std::string(FieldName(field)) + (central ? "_Directory" : "_NoDirectory"),
                            field == Field::SizesZero && !central ? message : plain, central, {}, carrier(field),
                            central || field == Field::SizesZero ? Carrier::Whole : Carrier::WholeOrNamed});
        }
    }
    rows.push_back({"SizesZero_Office_NoDirectory", office, false, {}, carrier(Field::SizesZero)});
    // Header-like bytes in a row, inside the data and at its start, behind a
    // header whose sizes are 0 and whose CRC-32 is kept.
    rows.push_back({"ForgedChainInside_NoDirectory", ForgedChainInside(), false, {}, carrier(Field::SizesZero)});
    rows.push_back({"ForgedChainFirst_NoDirectory", ForgedChainFirst(), false, {}, carrier(Field::SizesZero)});
    rows.push_back({"ManyForgedHeaders_NoDirectory", HeaderLikeBytes(64 * 4000), false, {}, carrier(Field::SizesZero)});
    rows.push_back({"ForgedChainInside_Directory", ForgedChainInside(), true, {}, carrier(Field::SizesZero)});
    // One message's extra length 65,535 and the first record's name length 0.
    rows.push_back({"ExtraLength65535AndARecordWithoutName_Directory", plain, true, {},
                    [](std::string& b, const ZipAttachmentArchive& a) {
                        PutLe(b, FindLocalHeader(b, a.messageEntries[3]) + 28, 0xFFFF, 2);
                        const std::vector<LocalHeaderRecord> records = WalkLocalHeaders(a.bytes);
                        PutLe(b, FindCentralRecord(b, records.front().name) + 28, 0, 2);
                    }});
    // A damaged signature on a message written with a data descriptor.
    for (const auto& [label, method, central] :
         {std::tuple{"Stored_NoDirectory", ZipMethod::Stored, false}, {"Stored_Directory", ZipMethod::Stored, true},
          {"Deflated_Directory", ZipMethod::Deflated, true}, {"Deflated_NoDirectory", ZipMethod::Deflated, false}}) {
        ZipEntryOptions entry;
        entry.method = method;
        entry.sizes = ZipSizes::Plain32;
        entry.dataDescriptor = true;
        rows.push_back({std::string("DescriptorEntryWithDamagedSignature_") + label, plain, central, entry,
                        [](std::string& b, const ZipAttachmentArchive& a) {
                            DamageLocalSignatures(b, {a.messageEntries[3]});
                        }});
    }
    // A cut right after the attachment's inner end record, its header's sizes
    // 0 (its CRC-32 kept), and without them.
    for (const bool sizesZero : {false, true}) {
        rows.push_back({std::string("CutAfterTheInnerEndRecord") + (sizesZero ? "_SizesZero" : ""), message, false, {},
                        [sizesZero](std::string& b, const ZipAttachmentArchive& a) {
                            const size_t header = FindLocalHeader(b, a.attachmentEntry);
                            b.resize(ReadLocalHeader(b, header).dataOffset + a.attachment.size());
                            if (sizesZero) DamageField(b, header, Field::SizesZero);
                        },
                        Carrier::Whole, {2, 3, 4, 5, 6, 7}});
    }
    // A file cut inside the attachment: in the inner end record, right after the
    // inner directory, inside its last record, inside the inner entries, and
    // halfway. Nothing from there on is the archive's: the attachment is the
    // last entry, cut, and its message document after it is gone.
    const std::string mailedOlm = InnerZip(InnerZipKind::MailedOlm);
    for (const auto& [kind, bytes] :
         {std::pair{"Plain", plain}, {"Office", office}, {"Message", message}, {"MailedOlm", mailedOlm}}) {
        std::vector<std::pair<std::string, size_t>> cuts;
        for (const size_t back : {1, 12, 22, 40, 100, 250, 600}) {
            if (back < bytes.size()) cuts.push_back({std::to_string(back) + "BytesShort", bytes.size() - back});
        }
        cuts.push_back({"Halfway", bytes.size() / 2});
        if (kind == std::string("MailedOlm")) cuts.push_back({"AfterItsEndRecord", bytes.size()});
        for (const auto& [where, kept] : cuts) {
            rows.push_back({std::string("CutInsideTheAttachment_") + kind + "_" + where, bytes, false, {},
                            [kept = kept](std::string& b, const ZipAttachmentArchive& a) {
                                b.resize(ReadLocalHeader(b, FindLocalHeader(b, a.attachmentEntry)).dataOffset + kept);
                            },
                            Carrier::Whole, {2, 3, 4, 5, 6, 7}});
        }
    }
    // A message document's local header inside the attachment's data (at its
    // start, in its middle, at its end), the attachment's own header damaged in
    // one field, no directory: its declared size still leads to the next entry.
    const std::string forged = ForgedMessageEntry();
    for (const auto& [where, bytes] : {std::pair{"AtTheStart", forged + RandomBytes(3000, 4)},
                                       {"InTheMiddle", RandomBytes(2000, 5) + forged + RandomBytes(2000, 6)},
                                       {"AtTheEnd", RandomBytes(3000, 7) + forged}}) {
        for (Field field : {Field::NameLonger, Field::NameShorter, Field::ExtraLonger, Field::CrcZero, Field::CrcBit,
                            Field::Method8, Field::Method99}) {
            // (Its name and extra length are told by its name and its whole
            // extra fields: it is read whole.)
            const bool lengths = field == Field::NameLonger || field == Field::NameShorter || field == Field::ExtraLonger;
            rows.push_back({std::string("ForgedMessage") + where + "_" + FieldName(field) + "_NoDirectory", bytes,
                            false, {}, carrier(field), lengths ? Carrier::Whole : Carrier::WholeOrNamed});
        }
    }
    // A wrong method in a message's local header; its record's, checked by the CRC-32, reads it.
    for (uint16_t method : {8, 99}) {
        rows.push_back({"WrongMethod" + std::to_string(method) + "_Directory", plain, true, {},
                        [method](std::string& b, const ZipAttachmentArchive& a) {
                            PutLe(b, FindLocalHeader(b, a.messageEntries[3]) + kLocalMethodAt, method, 2);
                        }});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Zipped, ZipInsideAttachmentExport, ::testing::ValuesIn(Rows()),
                         [](const auto& info) { return info.param.label; });

}  // namespace
