// MIME messages to PST messages: header times, address lists and body roles equal what
// Python's email package reads from the same files; then the faults of attachments on
// messages without flags, address groups, deep nesting, RTF-only bodies and archive
// mail whose raw source is no message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/StringUtilities.h"
#include "formats/EMLStore.h"
#include "olm/OLMAssets.h"
#include "olm/OLMEmailMessage.h"
#include "pst/GMimeToPSTMessageConverter.h"
#include "pst/OLMtoPSTMailConverter.h"
#include "tests/support/PstStore.h"

using namespace DrovaneMIMEEngineCommon;
using DrovaneStringUtilities::UTF16LEBytesToWString;
using DrovaneStringUtilities::UTF8ToWString;
using menvara::test::PstStore;
using menvara::test::ReadBack;

namespace {

// A tag holds the property id in its high half and the value type in its low half: 0x0E070003 is
// id 0x0E07 with type 0x0003, a 32-bit integer. Types 0x0040, 0x001F, 0x0102 and 0x000B are time,
// UTF-16 string, binary and boolean.
constexpr uint32_t kSubmitTime = 0x00390040;
constexpr uint32_t kDeliveryTime = 0x0E060040;
constexpr uint32_t kBody = 0x1000001F;
constexpr uint32_t kHtml = 0x10130102;
constexpr uint32_t kClass = 0x001A001F;
constexpr uint32_t kFlags = 0x0E070003;
constexpr uint32_t kHasAttachments = 0x0E1B000B;

// MENVARA_SOURCE_DIR has to be a string literal, because ReadWithPython joins it to another
// literal by placing them side by side.
const std::filesystem::path kFixtures = std::filesystem::path(MENVARA_SOURCE_DIR) / "tests/pst/mime";

// What Python read from one fixture. The times stay as the printed text, decimal seconds since
// 1970 in UTC, and a date of "-" means that the message gave none.
struct Reading {
    std::string date, delivery, formatted;
    bool plain = false, isProtected = false;
    std::map<int, std::vector<std::pair<std::wstring, std::wstring>>> recipients;  // type -> (name, address)
};

// Runs the script once over the whole fixture directory and parses its "key: value" lines into one
// Reading per "== file" heading. If the pipe cannot be opened the map comes back empty, which the
// caller's count of readings catches.
std::map<std::string, Reading> ReadWithPython() {
    std::string command = std::string(MENVARA_PYTHON) + " " + MENVARA_SOURCE_DIR "/tests/pst/mime_check.py";
    // The quotes keep a path with spaces as one shell argument. The directory order is
    // unspecified, which does no harm because the results are keyed by file.
    for (const auto& entry : std::filesystem::directory_iterator(kFixtures)) command += " '" + entry.path().string() + "'";
    std::map<std::string, Reading> readings;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return readings;
    std::string output;
    char buffer[65536];
    // The output is drained to its end before pclose, so the script cannot block on a full pipe.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    // Standard error was merged into the output, so a failing script shows its traceback in this
    // message.
    EXPECT_EQ(::pclose(pipe), 0) << output;
    std::istringstream lines(output);
    // Points into the map. It stays valid while more files are added, because std::map does not
    // move its elements.
    Reading* current = nullptr;
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(": ");
        if (line.rfind("== ", 0) == 0) {
            current = &readings[line.substr(3)];
            continue;
        }
        // Lines before the first heading, and lines without ": ", are skipped. A value may itself
        // contain ": ", since the split is made at the first one.
        if (!current || colon == std::string::npos) continue;
        const std::string key = line.substr(0, colon), value = line.substr(colon + 2);
        if (key == "date") current->date = value;
        else if (key == "delivery") current->delivery = value;
        else if (key == "plain") current->plain = value == "1";
        else if (key == "formatted") current->formatted = value;
        else if (key == "protected") current->isProtected = value == "1";
        else if (key == "to" || key == "cc" || key == "bcc") {
            // The value is name, tab, address. Without a tab, find gives npos: the first substr
            // then takes the whole value, and npos + 1 wraps to 0, so the address is the whole
            // value too.
            const size_t tab = value.find('\t');
            std::wstring name = UTF8ToWString(value.substr(0, tab)), address = UTF8ToWString(value.substr(tab + 1));
            // A recipient without a name is expected to show its address as the name in the PST
            // table.
            if (name.empty()) name = address;
            // The keys are the PST recipient types: 1 for To, 2 for Cc, 3 for Bcc. An entry
            // appears only when a recipient is added, so an empty list leaves no key.
            current->recipients[key == "to" ? 1 : key == "cc" ? 2 : 3].emplace_back(name, address);
        }
    }
    return readings;
}

// The cell's raw bytes are UTF-16LE text, so they are decoded here instead of being compared as
// bytes.
std::wstring Cell(pstcore::table_impl& table, uint64_t row, uint32_t tag) {
    const auto bytes = table.read_cell(row, tag);
    return UTF16LEBytesToWString(bytes.data(), bytes.size());
}

// The attachments of a message: (property context) in row order.
std::vector<std::shared_ptr<pstcore::property_bag>> Attachments(ReadBack& back) {
    std::vector<std::shared_ptr<pstcore::property_bag>> out;
    // A message without this property gives an empty list before its attachment table is asked
    // for.
    if (!back.Has(kHasAttachments)) return out;
    auto& t = *back.message->get_attachment_table()->impl();
    // A row's id is the id of a subnode, so it is looked up beneath the message's own node and not
    // in the whole store.
    for (uint64_t row = 0; row < t.size(); ++row)
        out.push_back(std::make_shared<pstcore::property_bag>(back.message->get_node()->lookup(t.get_row_id(row))));
    return out;
}

// An absent property gives an empty string, so a comparison reports it as a mismatch. Absent and
// empty look the same to the caller.
std::wstring BagString(pstcore::property_bag& bag, uint32_t tag) {
    if (!bag.prop_exists(tag)) return L"";
    const auto bytes = bag.get_value_variable(tag);
    return UTF16LEBytesToWString(bytes.data(), bytes.size());
}

// Converts each fixture into a store of its own, reopens the database so that what was written is
// what is read, and holds the result against Python's reading of the same file.
TEST(MimeToPst, FixturesMatchPythonsReading) {
    ::InitializeGMime();
    const auto readings = ReadWithPython();
    // The count is fixed, so adding or removing a fixture means changing it. It also stops the
    // test from passing on an empty map when the script could not be started.
    ASSERT_EQ(readings.size(), 10u);
    for (const auto& [file, python] : readings) {
        SCOPED_TRACE(file);
        PstStore store;
        auto context = store.MakeContext();
        EMLEmailAsset asset(kFixtures / file);
        ASSERT_EQ(asset.ConvertToPST(*context, store.NewMessage()), 0);
        auto reopened = store.db->reopen();
        ASSERT_TRUE(reopened->check().empty());
        ReadBack back(reopened, store.made[0]);

        // Header times.
        const std::string submit = python.date != "-" ? python.date : python.delivery;
        // A message without a Date is submitted at its delivery time. std::stoll would throw on
        // "-", so a fixture with neither time has to stop here.
        ASSERT_NE(submit, "-");
        EXPECT_EQ(back.Time(kSubmitTime), std::stoll(submit));
        EXPECT_EQ(back.Time(kDeliveryTime), std::stoll(python.delivery));

        // Address lists, groups by their members.
        std::map<int, std::vector<std::pair<std::wstring, std::wstring>>> rows;
        auto& t = *back.message->get_recipient_table()->impl();
        for (uint64_t row = 0; row < t.size(); ++row)
            rows[static_cast<int>(t.get_cell_value(row, 0x0C150003))].emplace_back(Cell(t, row, 0x3001001F),
                                                                                  Cell(t, row, 0x3003001F));
        // Vectors are compared, so the order within each type counts. Neither map holds a key for
        // a type without recipients, which lets the two be equal.
        EXPECT_EQ(rows, python.recipients);
        // Indexed by recipient type, so slot 0 is only a filler.
        const uint32_t displayTags[] = {0, 0x0E04001F, 0x0E03001F, 0x0E02001F};
        for (int type = 1; type <= 3; ++type) {
            std::wstring display;
            // The const map rules out operator[], hence count and at. The names each end in a
            // semicolon on this road: A and B give "A;B;", while mail built from archive fields
            // gives "A;B".
            for (const auto& [name, address] : python.recipients.count(type) ? python.recipients.at(type)
                                                                              : std::vector<std::pair<std::wstring, std::wstring>>{})
                display += name + L";";
            // With no recipients of a type the display property has to be absent, not an empty
            // string.
            if (display.empty()) EXPECT_FALSE(back.Has(displayTags[type]));
            else EXPECT_EQ(back.String(displayTags[type]), display);
        }

        // Body roles.
        const auto attachments = Attachments(back);
        // Signed and encrypted mail is kept as a single attachment with no body text, so the class
        // and that attachment's bytes are what can be checked.
        if (python.isProtected) {
            EXPECT_EQ(back.String(kClass).rfind(L"IPM.Note.SMIME", 0), 0u);
            ASSERT_EQ(attachments.size(), 1u);
            EXPECT_FALSE(back.Has(kBody));
            const auto bytes = attachments[0]->get_value_variable(0x37010102);
            const std::string content(bytes.begin(), bytes.end());
            if (back.String(kClass) == L"IPM.Note.SMIME.MultipartSigned") {
                // The whole signed entity with its Content-Type header only, CR LF line ends.
                EXPECT_EQ(BagString(*attachments[0], 0x3707001F), L"SMIME.p7m");
                EXPECT_EQ(content.rfind("Content-Type: multipart/signed", 0), 0u);
                // The first Content-Disposition in the content must be the signature part's. One
                // carried over from the message's own header would come earlier and make the
                // positions differ. If there is none at all, both searches give npos and still
                // agree.
                EXPECT_EQ(content.find("Content-Disposition"), content.find("Content-Disposition: attachment; filename=\"smime.p7s\""));
                // The blank line that ends the header is followed at once by the first boundary
                // line.
                EXPECT_NE(content.find("\r\n\r\n--sig\r\n"), std::string::npos);
            } else {
                EXPECT_EQ(back.String(kClass), L"IPM.Note.SMIME");
                EXPECT_EQ(BagString(*attachments[0], 0x3707001F), L"smime.p7m");
                EXPECT_EQ(BagString(*attachments[0], 0x370E001F), L"application/pkcs7-mime");
                // The id of a named property is assigned per store, so its tag is looked up by
                // name before the value can be read.
                const uint32_t header = back.NamedString(PS_INTERNET_HEADERS, L"content-type", 0x001F);
                EXPECT_EQ(back.String(header).rfind(L"application/pkcs7-mime; smime-type=enveloped-data", 0), 0u);
                EXPECT_FALSE(content.empty());
            }
            // The body checks below do not apply to a message whose content was kept whole.
            continue;
        }
        EXPECT_EQ(back.String(kClass), L"IPM.Note");
        // Enriched and richtext bodies are expected in the HTML property too, like a body that was
        // HTML from the start.
        const bool htmlKept = python.formatted == "text/html" || python.formatted == "text/enriched" ||
                              python.formatted == "text/richtext";
        EXPECT_EQ(back.Has(kHtml), htmlKept);
        // Keeping HTML also brings a plain text body, even where the message had no plain part. An
        // RTF-only message therefore has neither property and carries its text as an attachment.
        EXPECT_EQ(back.Has(kBody), python.plain || htmlKept);
        if (python.formatted == "text/rtf") {
            // The RTF body is kept as it came.
            ASSERT_EQ(attachments.size(), 1u);
            EXPECT_EQ(BagString(*attachments[0], 0x370E001F), L"text/rtf");
            const auto bytes = attachments[0]->get_value_variable(0x37010102);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()).rfind("{\\rtf1", 0), 0u);
        }
    }
}

// The asset's own conversion has to set the attachment bit when the message brings no flags: 0x10
// alone, with the read bit 1 clear.
TEST(MimeToPst, AttachmentsOnAMessageWithoutFlags) {
    ::InitializeGMime();
    PstStore store;
    auto context = store.MakeContext();
    EMLEmailAsset asset(kFixtures / "alternative_attachment.eml");
    ASSERT_EQ(asset.ConvertToPST(*context, store.NewMessage()), 0);
    ReadBack back(store.db->reopen(), store.made[0]);
    EXPECT_TRUE(back.Has(kHasAttachments));
    EXPECT_EQ(back.Long(kFlags), 0x10u);
    const auto attachments = Attachments(back);
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(BagString(*attachments[0], 0x3707001F), L"data.bin");
    // The content starts with a zero byte, so a conversion that treated it as a C string would
    // lose all of it.
    EXPECT_EQ(attachments[0]->get_value_variable(0x37010102), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// Parses MIME text and converts it into a new message of `store`.
void ConvertMimeText(PstStore& store, const std::string& text) {
    auto context = store.MakeContext();
    auto target = store.NewMessage();
    GMimeMessagePtr parsed = ParseMimeBytes(text.data(), text.size());
    // A fatal failure leaves only this helper, not the test, which is why callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(parsed);
    GMimeToPSTMessageConverter converter(*context);
    ASSERT_EQ(converter.Convert(parsed.get(), target), 0);
    // The converter is called here without the asset that normally surrounds it, so the helper
    // writes the class and the flags itself, before the commit.
    target->write_prop(kClass, std::wstring(L"IPM.Note"));
    target->write_prop(kFlags, int32_t{0});
    target->commit();
}

TEST(MimeToPst, DeepNestingStopsAtThirtyTwoLevels) {
    ::InitializeGMime();
    // 40 messages, each attached to the one before.
    std::string text = "From: a@x\r\nSubject: level 40\r\nContent-Type: text/plain\r\n\r\ninnermost\r\n";
    // Built from the inside out: each pass wraps the text so far, so level 1 ends up outermost.
    // Every level has its own boundary, which keeps an inner end line from closing an outer part.
    for (int level = 39; level >= 1; --level) {
        const std::string boundary = "b" + std::to_string(level);
        text = "From: a@x\r\nSubject: level " + std::to_string(level) +
               "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n--" +
               boundary + "\r\nContent-Type: message/rfc822\r\n\r\n" + text + "\r\n--" + boundary + "--\r\n";
    }
    PstStore store;
    ASSERT_NO_FATAL_FAILURE(ConvertMimeText(store, text));
    auto reopened = store.db->reopen();
    EXPECT_TRUE(reopened->check().empty());

    // Walk down the embedded messages.
    auto message = std::make_shared<pstcore::message>(reopened->open_node(store.made[0]), nullptr);
    int embeddedLevels = 0;
    for (;;) {
        auto& t = *message->get_attachment_table()->impl();
        // Each level carries exactly one attachment, so following row 0 visits the whole chain.
        ASSERT_EQ(t.size(), 1u);
        auto attachmentNode = message->get_node()->lookup(t.get_row_id(0));
        pstcore::property_bag attachment(attachmentNode);
        // Method 5 marks an embedded message. The first attachment with another method is where
        // conversion stopped: it must hold the rest as raw message/rfc822 bytes, level 33
        // included.
        if (attachment.get_value_4(0x37050003) != 5) {
            EXPECT_EQ(BagString(attachment, 0x370E001F), L"message/rfc822");
            const auto bytes = attachment.get_value_variable(0x37010102);
            EXPECT_NE(std::string(bytes.begin(), bytes.end()).find("Subject: level 33"), std::string::npos);
            break;
        }
        const auto object = attachment.get_value_variable(0x3701000D);
        // The value begins with the node id, low byte first: 24 00 20 00 in hex gives 0x00200024.
        // The top byte is cast before the shift so that it cannot overflow a signed int.
        const uint32_t nid = object[0] | object[1] << 8 | object[2] << 16 | static_cast<uint32_t>(object[3]) << 24;
        // The embedded message is a subnode of its attachment, so the lookup starts from the
        // attachment's node.
        message = std::make_shared<pstcore::message>(attachmentNode->lookup(nid), nullptr);
        ++embeddedLevels;
        const auto subject = message->bag().get_value_variable(0x0037001F);
        EXPECT_EQ(UTF16LEBytesToWString(subject.data(), subject.size()), L"level " + std::to_wstring(embeddedLevels + 1));
    }
    // The outermost message is level 1 and is not counted. Levels 2 to 32 make 31 embedded
    // messages, one less than the limit.
    EXPECT_EQ(embeddedLevels, kMaxEmbeddedMessageDepth - 1);
}

// An HTML-only message whose HTML would cost the parser far more than its
// size (formatting elements left open across paragraphs): the PST message
// keeps the HTML byte for byte and every word of it, in order, in its text.
TEST(MimeToPst, CostlyHtmlBodyGivesItsWholeText) {
    ::InitializeGMime();
    std::string html;
    // Neither element is closed. The HTML standard keeps at most three identical formatting
    // elements for reopening, so the differing ids are what make the list grow with every
    // paragraph. Pass 2 adds <b id=2><p>w2.
    for (int i = 0; i < 3000; ++i) html += "<b id=" + std::to_string(i) + "><p>w" + std::to_string(i);
    const std::string text = "From: a@x\r\nSubject: costly\r\nMIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n"
                             "Content-Transfer-Encoding: 8bit\r\n\r\n" + html;
    PstStore store;
    ASSERT_NO_FATAL_FAILURE(ConvertMimeText(store, text));
    ReadBack back(store.db->reopen(), store.made[0]);
    const auto stored = back.Bytes(kHtml);
    // Compared inside EXPECT_TRUE so that a failure prints the size and not the whole HTML twice.
    EXPECT_TRUE(std::string(stored.begin(), stored.end()) == html) << stored.size() << " bytes of HTML kept";
    const std::wstring body = back.String(kBody);
    size_t from = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::wstring word = L"w" + std::to_wstring(i);
        // "w1" is also the start of "w10", so a hit counts only at the end of the text or before
        // something other than a digit. Otherwise a lost w1 would be hidden by w10.
        for (from = body.find(word, from); from != std::wstring::npos; from = body.find(word, from + 1)) {
            const size_t end = from + word.size();
            if (end == body.size() || body[end] < L'0' || body[end] > L'9') break;
        }
        ASSERT_NE(from, std::wstring::npos) << "w" << i << " is missing or out of order";
        // The next search starts behind this word, which is what proves the order.
        from += word.size();
    }
}

// Builds a one-mail archive document around the given child elements. They go in as they are, so
// the caller must escape any text that is not valid XML. No attachment positions are passed.
std::shared_ptr<OLMEmailMessage> ArchiveMail(const std::string& children) {
    const std::string xml = "<emails xml:space=\"preserve\" elementCount=\"1\"><email xml:space=\"preserve\">" + children +
                            "</email></emails>";
    return std::make_shared<OLMEmailMessage>(xml.data(), xml.size(), OLMAttachmentPositions{});
}

TEST(MimeToPst, ArchiveMailSourceOrFields) {
    ::InitializeGMime();
    // The subject here differs from the one in the source below, so the subject in the result
    // tells which of the two was converted.
    const std::string fields =
        "<OPFMessageCopySubject>From the fields</OPFMessageCopySubject>"
        "<OPFMessageGetIsRead>1</OPFMessageGetIsRead>"
        "<OPFMessageCopyToAddresses><emailAddress OPFContactEmailAddressAddress=\"t@x\" "
        "OPFContactEmailAddressName=\"T\" OPFContactEmailAddressType=\"0\"/></OPFMessageCopyToAddresses>";
    const struct {
        const char* name;
        std::string source;
        std::wstring subject;
        uint32_t flags;
    } cases[] = {
        // A source that is no message: the fields are converted instead.
        {"binary source", std::string("\x01\x02\x03\x00\xff", 5), L"From the fields", 1},
        // A source with an attachment: the read state and the attachment bit both stay.
        {"source with attachment",
         "From: a@x\r\nTo: t@x\r\nSubject: From the source\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\nContent-Type: text/plain\r\n\r\nbody\r\n--m\r\n"
         "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"f.bin\"\r\n\r\nxyz\r\n"
         "--m--\r\n",
         L"From the source", 0x11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string escaped;
        for (char ch : c.source) {
            if (ch == '<') escaped += "&lt;";
            else if (ch == '&') escaped += "&amp;";
            else if (ch == '\0' || ch == '\x01' || ch == '\x02' || ch == '\x03') escaped += '?';
            else escaped += ch;
        }
        auto item = ArchiveMail(fields + "<OPFMessageCopySource>" + escaped + "</OPFMessageCopySource>");
        std::string source;
        // The source is present in both cases, so the fall back to the fields comes from what the
        // source contains and not from its absence.
        ASSERT_TRUE(item->GetSource(source));
        PstStore store;
        auto context = store.MakeContext();
        OLMtoPSTMailConverter converter(*context, nullptr);
        ASSERT_EQ(converter.Convert(item.get(), store.NewMessage()), 0);
        auto reopened = store.db->reopen();
        EXPECT_TRUE(reopened->check().empty());
        ReadBack back(reopened, store.made[0]);
        EXPECT_EQ(back.String(0x0037001F), c.subject);
        // 0x11 is the read bit 1 together with the attachment bit 0x10. The read state comes from
        // the fields even when the rest comes from the source.
        EXPECT_EQ(back.Long(kFlags), c.flags);
        EXPECT_EQ((*back.message->get_recipient_table())->size(), 1u);
    }
}

}  // namespace

namespace {

// Converts a message made of the header lines and a short body; reads it back.
ReadBack ConvertHeaders(PstStore& store, PSTConversionContext& context, const std::string& headers) {
    // Another header line follows directly, so the given headers must end in CR LF.
    const std::string text = headers + "Content-Type: text/plain\r\n\r\nbody\r\n";
    EMLEmailAsset asset(ByteVector(text.begin(), text.end()));
    // EXPECT is used because ASSERT cannot return from a function that yields a value.
    EXPECT_EQ(asset.ConvertToPST(context, store.NewMessage()), 0);
    // Reads the newest message, so one store can take several calls.
    return ReadBack(store.db->reopen(), store.made.back());
}

TEST(MimeToPst, HeaderValues) {
    ::InitializeGMime();
    // Header values are matched in any letter case, and an unknown Importance counts as 1, the
    // normal level. Of the status values, 0001 sets the read bit while 8000 leaves the flags at 0,
    // so being nonzero is not enough.
    const struct {
        std::string headers;
        uint32_t tag;
        uint32_t value;  // ~0u: the property is absent
    } cases[] = {
        {"Priority: Non-Urgent\r\n", 0x00260003, 0xFFFFFFFF},
        {"Priority: urgent\r\n", 0x00260003, 1},
        {"Priority: normal\r\n", 0x00260003, 0},
        {"Importance: LOW\r\n", 0x00170003, 0},
        {"Importance: High\r\n", 0x00170003, 2},
        {"Importance: whatever\r\n", 0x00170003, 1},
        {"X-Mozilla-Status: 0001\r\n", kFlags, 1},
        {"X-Mozilla-Status: 8000\r\n", kFlags, 0},
    };
    for (const auto& c : cases) {
        // A fresh store per case keeps one header's properties from showing up in the next.
        PstStore store;
        auto context = store.MakeContext();
        ReadBack back = ConvertHeaders(store, *context, "From: a@x\r\n" + c.headers);
        EXPECT_EQ(back.Long(c.tag), c.value) << c.headers;
    }
}

TEST(MimeToPst, TimesAndSenders) {
    ::InitializeGMime();
    PstStore store;
    auto context = store.MakeContext();
    // Date first; then the first Received; a later Delivery-Date still overrides.
    ReadBack dated = ConvertHeaders(store, *context,
                                    "From: \"A\" <a@x>\r\nDate: Mon, 01 Mar 2021 10:00:00 +0000\r\n"
                                    "received: by x; Tue, 02 Mar 2021 10:00:00 +0000\r\n"
                                    "DELIVERY-DATE: Wed, 03 Mar 2021 10:00:00 +0000\r\n");
    // 1614592800 is 1 March 2021, 10:00 UTC. The delivery time lies 172,800 seconds later, on 3
    // March, so Delivery-Date has won over the Received line of 2 March.
    EXPECT_EQ(dated.Time(kSubmitTime), 1614592800);
    EXPECT_EQ(dated.Time(0x30080040), 1614592800);
    EXPECT_EQ(dated.Time(kDeliveryTime), 1614765600);
    // No Sender header: the From address is the sender too.
    EXPECT_EQ(dated.String(0x0C1A001F), L"A");
    EXPECT_EQ(dated.String(0x0C1F001F), L"a@x");
    EXPECT_EQ(dated.String(0x0065001F), L"a@x");
    EXPECT_EQ(dated.Bytes(0x0C190102), dated.Bytes(0x00410102));

    // Reply-To with two addresses, Delivered-To, and an undecodable Date with a Received fallback.
    testing::internal::CaptureStderr();
    ReadBack other = ConvertHeaders(store, *context,
                                    "From: a@x\r\nSender: \"S\" <s@x>\r\nReply-To: r1@x, \"R Two\" <r2@x>\r\n"
                                    "Delivered-To: me@x\r\nDate: not a date\r\n"
                                    "Received: by x; Thu, 04 Mar 2021 10:00:00 +0000\r\n");
    // Reading the captured text also ends the capture. The bad date must be reported but must not
    // make the conversion fail.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid date format"), std::string::npos);
    // With a Sender header the two roles part: the sender is s@x, while the represented address
    // stays the From address.
    EXPECT_EQ(other.String(0x0C1F001F), L"s@x");
    EXPECT_EQ(other.String(0x0065001F), L"a@x");
    // An address without a name stands in for it, and on this list no semicolon follows the last
    // entry.
    EXPECT_EQ(other.String(0x0050001F), L"r1@x;R Two");
    EXPECT_EQ(other.String(0x3FFC001F), L"r1@x;r2@x");
    // FlatEntryList: the entry count, the byte size of the entries, then per entry its
    // size and a one-off entry id (flags 0, the one-off provider's UID), padded to 4 bytes.
    const auto entries = other.Bytes(0x004F0102);
    // Reads four bytes, low byte first. Using at() makes a short blob throw instead of being read
    // past its end.
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(entries.at(at) | entries.at(at + 1) << 8 | entries.at(at + 2) << 16 |
                                     entries.at(at + 3) << 24);
    };
    const std::vector<uint8_t> oneOffStart{0x00, 0x00, 0x00, 0x00, 0x81, 0x2B, 0x1F, 0xA4, 0xBE, 0xA3,
                                           0x10, 0x19, 0x9D, 0x6E, 0x00, 0xDD, 0x01, 0x0F, 0x54, 0x02};
    ASSERT_GE(entries.size(), 8u);
    EXPECT_EQ(u32(0), 2u);
    // The stored size leaves out the two four-byte fields in front of the entries.
    EXPECT_EQ(u32(4), entries.size() - 8);
    size_t at = 8;
    int seen = 0;
    // The walk may go on to a third entry, so a surplus one makes the count below fail instead of
    // going unseen.
    while (at + 4 <= entries.size() && seen < 3) {
        const uint32_t size = u32(at);
        ASSERT_LE(at + 4 + size, entries.size());
        // The comparison below reads 20 bytes of the entry, so a shorter one must stop the test
        // first.
        ASSERT_GE(size, oneOffStart.size());
        EXPECT_TRUE(std::equal(oneOffStart.begin(), oneOffStart.end(), entries.begin() + at + 4)) << seen;
        // Rounds up to the next multiple of 4. An entry of 45 bytes at offset 8 ends at 57, so the
        // next one starts at 60.
        at = (at + 4 + size + 3) / 4 * 4;
        ++seen;
    }
    EXPECT_EQ(seen, 2);
    // The walk must end exactly at the end of the blob, which means that the last entry is padded
    // too.
    EXPECT_EQ(at, entries.size());
    EXPECT_EQ(other.String(0x0076001F), L"me@x");
    // The unreadable Date is replaced by the Received time, 4 March 2021, 10:00 UTC, for
    // submission and delivery alike.
    EXPECT_EQ(other.Time(kSubmitTime), 1614852000);
    EXPECT_EQ(other.Time(kDeliveryTime), 1614852000);
    // The stored header text has to carry a Date line with the replacement time as well.
    EXPECT_NE(other.String(0x007D001F).find(L"Date: Thu, 04 Mar 2021"), std::wstring::npos) << other.String(0x007D001F).size();
}

}  // namespace

namespace {

// The values go into XML attributes unescaped, so they must not contain quotes, ampersands or
// angle brackets.
std::string Address(const std::string& address, const std::string& name) {
    return "<emailAddress OPFContactEmailAddressAddress=\"" + address + "\" OPFContactEmailAddressName=\"" + name +
           "\" OPFContactEmailAddressType=\"0\"/>";
}

TEST(ArchiveMailToPst, FieldsRecipientsAndImportance) {
    // The archive's scale runs against the PST one: 4 becomes 0 (low), 2 becomes 2 (high) and 3
    // becomes 1 (normal).
    const struct {
        const char* priority;
        uint32_t importance;
    } priorities[] = {{"4", 0}, {"2", 2}, {"3", 1}};
    for (const auto& p : priorities) {
        auto item = ArchiveMail(
            "<OPFMessageCopySubject>Fields</OPFMessageCopySubject>"
            "<OPFMessageCopySentTime>2021-03-01T10:00:00</OPFMessageCopySentTime>"
            "<OPFMessageGetPriority>" + std::string(p.priority) + "</OPFMessageGetPriority>"
            "<OPFMessageCopyCategoryList><category OPFCategoryCopyName=\"Blue\"/></OPFMessageCopyCategoryList>"
            "<OPFMessageCopyFromAddresses>" + Address("f@x", "F") + "</OPFMessageCopyFromAddresses>"
            "<OPFMessageCopyToAddresses>" + Address("a@x", "A") + Address("b@x", "B") + "</OPFMessageCopyToAddresses>"
            "<OPFMessageCopyCCAddresses>" + Address("c@x", "C") + "</OPFMessageCopyCCAddresses>"
            "<OPFMessageCopyReplyToAddresses>" + Address("r1@x", "R1") + Address("r2@x", "") +
            "</OPFMessageCopyReplyToAddresses>");
        PstStore store;
        auto context = store.MakeContext();
        OLMtoPSTMailConverter converter(*context, nullptr);
        ASSERT_EQ(converter.Convert(item.get(), store.NewMessage()), 0);
        auto reopened = store.db->reopen();
        EXPECT_TRUE(reopened->check().empty());
        ReadBack back(reopened, store.made[0]);
        EXPECT_EQ(back.Long(0x00170003), p.importance) << p.priority;
        // The archive time has no zone and is read as UTC. Without a received time it also serves
        // as the delivery time.
        EXPECT_EQ(back.Time(kSubmitTime), 1614592800);
        EXPECT_EQ(back.Time(0x30080040), 1614592800);
        EXPECT_EQ(back.Time(kDeliveryTime), 1614592800);
        EXPECT_EQ(back.String(0x0E04001F), L"A;B");
        EXPECT_EQ(back.String(0x0E03001F), L"C");
        EXPECT_FALSE(back.Has(0x0E02001F));
        EXPECT_EQ(back.String(0x0C1F001F), L"f@x");
        EXPECT_EQ(back.String(0x0050001F), L"R1;r2@x");
        // The entry count is stored low byte first, so its first byte is enough to show two
        // Reply-To entries.
        EXPECT_EQ(back.Bytes(0x004F0102).at(0), 2);
        // A, B and C. The From and Reply-To addresses do not become recipient rows.
        EXPECT_EQ((*back.message->get_recipient_table())->size(), 3u);
        // Categories on a map that did not have "Keywords" yet.
        EXPECT_EQ(back.Strings(back.NamedString(PS_PUBLIC_STRINGS, L"Keywords", 0x101F)),
                  (std::vector<std::wstring>{L"Blue"}));
        EXPECT_EQ(back.Long(kFlags), 0u);
    }
}

}  // namespace

namespace {

// Every road of an archive mail gives the message its class, its categories and, for a
// mail that kept its received time, that time as the delivery time.
TEST(ArchiveMailToPst, ClassCategoriesAndReceivedTimeOnEveryRoad) {
    ::InitializeGMime();
    const std::string categories =
        "<OPFMessageCopyCategoryList><category OPFCategoryCopyName=\"Blue\"/><category OPFCategoryCopyName=\"Red\"/>"
        "</OPFMessageCopyCategoryList>";
    const std::string sent = "<OPFMessageCopySentTime>2021-03-01T10:00:00</OPFMessageCopySentTime>";
    const std::string received = "<OPFMessageCopyReceivedTime>2021-03-02T11:30:00</OPFMessageCopyReceivedTime>";
    const std::string plainSource =
        "<OPFMessageCopySource>From: a@x\r\nTo: t@x\r\nSubject: s\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
        "</OPFMessageCopySource>";
    const std::string signedSource =
        "<OPFMessageCopySource>From: a@x\r\nTo: t@x\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\"; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nsigned body\r\n--b\r\n"
        "Content-Type: application/pkcs7-signature; name=smime.p7s\r\n\r\nAAAA\r\n--b--\r\n</OPFMessageCopySource>";
    const std::string encryptedSource =
        "<OPFMessageCopySource>From: a@x\r\nTo: t@x\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
        "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=smime.p7m\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nAAAA\r\n</OPFMessageCopySource>";
    // The received time is preferred for delivery and the sent time stands in for it. The sources
    // carry neither, so those roads expect no delivery time. A source that is no message falls
    // back to the fields and takes their received time.
    const struct {
        const char* name;
        std::string children;
        std::wstring messageClass;
        int64_t delivery;  // 0: no delivery time
    } cases[] = {
        {"fields, sent and received", sent + received, L"IPM.Note", 1614684600},
        {"fields, sent only", sent, L"IPM.Note", 1614592800},
        {"fields, received only", received, L"IPM.Note", 1614684600},
        {"fields, no times", "", L"IPM.Note", 0},
        {"plain source", plainSource, L"IPM.Note", 0},
        {"signed source", signedSource, L"IPM.Note.SMIME.MultipartSigned", 0},
        {"encrypted source", encryptedSource, L"IPM.Note.SMIME", 0},
        {"source that is no message", "<OPFMessageCopySource>?!?!</OPFMessageCopySource>" + received, L"IPM.Note",
         1614684600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = ArchiveMail("<OPFMessageCopySubject>s</OPFMessageCopySubject>" + c.children + categories);
        PstStore store;
        auto context = store.MakeContext();
        OLMtoPSTMailConverter converter(*context, nullptr);
        testing::internal::CaptureStderr();
        ASSERT_EQ(converter.Convert(item.get(), store.NewMessage()), 0);
        // The captured text is dropped, but the capture must be ended, because googletest allows
        // only one at a time and the next case starts another.
        testing::internal::GetCapturedStderr();
        auto reopened = store.db->reopen();
        EXPECT_TRUE(reopened->check().empty());
        ReadBack back(reopened, store.made[0]);
        EXPECT_EQ(back.String(kClass), c.messageClass);
        EXPECT_EQ(back.Strings(back.NamedString(PS_PUBLIC_STRINGS, L"Keywords", 0x101F)),
                  (std::vector<std::wstring>{L"Blue", L"Red"}));
        // A mail without times must lack the property altogether and not hold a time of 0, which
        // would read as 1970.
        if (c.delivery == 0) EXPECT_FALSE(back.Has(kDeliveryTime));
        else EXPECT_EQ(back.Time(kDeliveryTime), c.delivery);
    }
}

}  // namespace
