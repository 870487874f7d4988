// vCard text to PST contacts, read back through a fresh message after the database is
// reopened.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/VCFStore.h"
#include "pst/VCFToPSTContactConverter.h"
#include "tests/support/PstStore.h"
#include "tests/support/Samples.h"

using namespace DrovaneMIMEEngineCommon;
using menvara::test::PstStore;
using menvara::test::ReadBack;

namespace {

// Runs vCard text through the contact converter and checks the stored result property by property.
// Most tests call the fixture's Convert, which writes one card into a fresh message, commits it,
// reopens the database and answers a ReadBack, so every expectation concerns what reached the
// store and not what the converter holds in memory. The later tests go through VCFContactAsset
// instead, which reads a file, can write several messages and reports through its answer and
// stderr. The low half of a tag is the value type: 0x001F marks the tags read with String, 0x0040
// the two read with Time.
constexpr uint32_t kSubject = 0x0037001F;
constexpr uint32_t kDisplayName = 0x3001001F;
constexpr uint32_t kBody = 0x1000001F;
constexpr uint32_t kGiven = 0x3A06001F;
constexpr uint32_t kSurname = 0x3A11001F;
constexpr uint32_t kBirthday = 0x3A420040;
constexpr uint32_t kAnniversary = 0x3A410040;

// One store and one context serve a whole test, so every Convert call in a loop adds another
// message to the same database. Each call answers its own ReadBack on its own reopened copy.
class VCardToPst : public ::testing::Test {
protected:
    // Converts the lines (wrapped in one VCARD unless `raw`) and reads the contact back.
    ReadBack Convert(const std::string& lines, bool raw = false, int* result = nullptr) {
        // The lines must bring their own final line break, or END:VCARD would be glued to the last
        // of them. With `raw` the caller supplies BEGIN and END too, which a test needs when it
        // controls the whole text.
        const std::string text = raw ? lines : "BEGIN:VCARD\r\nVERSION:3.0\r\n" + lines + "END:VCARD\r\n";
        auto message = store.NewMessage();
        // The class is written here because this path bypasses VCFContactAsset, whose results
        // further down carry IPM.Contact without the test writing it.
        message->write_prop(0x001A001F, std::wstring(L"IPM.Contact"));
        VCFToPSTContactConverter converter(*context);
        std::istringstream in(text);
        const int answer = converter.Convert(in, message);
        if (result) *result = answer;
        // The commit has to come before the reopen, because the checks read from the reopened
        // database.
        message->commit();
        auto reopened = store.db->reopen();
        const auto problems = reopened->check();
        // Calling front() is fine although the list is normally empty: gtest evaluates the
        // streamed message only when the expectation fails, and then there is at least one
        // problem.
        EXPECT_TRUE(problems.empty()) << problems.front();
        // The last entry of `made` is the message created above; earlier entries belong to earlier
        // Convert calls of the same test.
        return ReadBack(reopened, store.made.back());
    }

    // Resolves a numeric name in the address set to this database's tag for a Unicode string. The
    // answer belongs to the ReadBack it was asked of, so it is looked up anew for each conversion.
    uint32_t Named(ReadBack& back, uint32_t lid) { return back.Named(PSETID_Address, lid, 0x001F); }

    PstStore store;
    // Declared after `store` because its initializer uses it; members are built in declaration
    // order and destroyed in reverse, so the context also goes first.
    std::unique_ptr<PSTConversionContext> context = store.MakeContext();
};

// FN wins over N whichever comes first. Without FN the name is built from the N components, which
// arrive as surname, given, middle, prefix, suffix: "Doe;Jane;Q;Dr.;Jr." becomes "Dr. Jane Q Doe,
// Jr.", with the comma only before a suffix.
TEST_F(VCardToPst, NamesFromFnAndN) {
    const struct {
        std::string lines;
        // The one text expected in all four name and subject properties checked by the loop.
        std::wstring subject;
    } cases[] = {
        {"FN:Jane Doe\r\nN:Doe;Jane;;Dr.;Jr.\r\n", L"Jane Doe"},
        {"N:Doe;Jane;;Dr.;Jr.\r\nFN:Jane Doe\r\n", L"Jane Doe"},
        {"N:Doe;Jane;Q;Dr.;Jr.\r\n", L"Dr. Jane Q Doe, Jr."},
        // Fewer components than five: the missing ones are empty.
        {"N:Doe;Jane\r\n", L"Jane Doe"},
        {"N:Doe\r\n", L"Doe"},
        // A grouped name matches like a plain one.
        {"item1.FN:Grouped Name\r\n", L"Grouped Name"},
    };
    for (const auto& c : cases) {
        ReadBack back = Convert(c.lines);
        EXPECT_EQ(back.String(kSubject), c.subject) << c.lines;
        EXPECT_EQ(back.String(kDisplayName), c.subject) << c.lines;
        EXPECT_EQ(back.String(0x0070001F), c.subject) << c.lines;
        EXPECT_EQ(back.String(0x0E1D001F), c.subject) << c.lines;
    }
    // The split parts are stored as well as the composed name, so the same N line is converted
    // again and each component is looked up in its own property.
    ReadBack parts = Convert("N:Doe;Jane;Q;Dr.;Jr.\r\n");
    EXPECT_EQ(parts.String(kSurname), L"Doe");
    EXPECT_EQ(parts.String(kGiven), L"Jane");
    EXPECT_EQ(parts.String(0x3A44001F), L"Q");
    EXPECT_EQ(parts.String(0x3A45001F), L"Dr.");
    EXPECT_EQ(parts.String(0x3A05001F), L"Jr.");
}

// Each kind of number has a limited set of properties, filled in the order of the lines; a number
// that finds none free goes to the body under a label. Of three cell numbers, 1 takes 0x3A1C, 2
// falls back to 0x3A1F and 3 becomes "Mobile Phone Number: 3". The untyped number 4 in the mixed
// case ends in the same 0x3A1F.
TEST_F(VCardToPst, TelephoneSlots) {
    const struct {
        std::string lines;
        std::vector<std::pair<uint32_t, std::wstring>> expected;
        // The complete body text, so an unexpected extra line fails too. Empty means that the body
        // property must be absent, not present with an empty value.
        std::wstring body;
    } cases[] = {
        {"TEL;TYPE=cell:1\r\nTEL;TYPE=cell:2\r\nTEL;TYPE=cell:3\r\n",
         {{0x3A1C001F, L"1"}, {0x3A1F001F, L"2"}},
         L"Mobile Phone Number: 3\r\n"},
        {"TEL;TYPE=work,fax:5\r\n", {{0x3A24001F, L"5"}}, L""},
        // A fax number of no stated kind is kept.
        {"TEL;TYPE=fax:6\r\n", {{0x3A24001F, L"6"}}, L""},
        {"TEL;TYPE=home,voice:1\r\nTEL;TYPE=home:2\r\nTEL;TYPE=voice:3\r\nTEL:4\r\nTEL;TYPE=home:5\r\n",
         {{0x3A09001F, L"1"}, {0x3A2F001F, L"2"}, {0x3A1A001F, L"3"}, {0x3A1F001F, L"4"}},
         L"Phone Number: 5\r\n"},
        {"TEL;TYPE=pref,cell:7\r\n", {{0x3A1C001F, L"7"}}, L""},
        // Types spread over several parameters are joined; vCard 2.1 bare words count too.
        {"TEL;TYPE=work;TYPE=fax:8\r\n", {{0x3A24001F, L"8"}}, L""},
        {"TEL;WORK;FAX:9\r\n", {{0x3A24001F, L"9"}}, L""},
        {"item2.TEL;TYPE=pager:10\r\n", {{0x3A21001F, L"10"}}, L""},
    };
    for (const auto& c : cases) {
        ReadBack back = Convert(c.lines);
        // Only the listed tags are compared; a number stored in some additional property would not
        // be noticed here.
        for (const auto& [tag, value] : c.expected) EXPECT_EQ(back.String(tag), value) << c.lines;
        if (c.body.empty()) EXPECT_FALSE(back.Has(kBody)) << c.lines;
        else EXPECT_EQ(back.String(kBody), c.body) << c.lines;
    }
}

// Address and email properties run out in the same way as telephone slots, and what is left over
// shares the body with the note.
TEST_F(VCardToPst, AddressesEmailsAndBody) {
    // Three addresses without a type compete for two places, so "3 Far Rd" is the one left over.
    // The work address has named properties of its own and does not use up a place, although it
    // comes last.
    ReadBack addresses = Convert(
        "ADR:;;1 Main St;Town;ST;12345;Land\r\nADR:;;2 Side St;City\r\nADR:;;3 Far Rd\r\n"
        "ADR;TYPE=work:PO 9;;4 Work Ave;Worktown;;;\r\nNOTE:the note\r\n");
    EXPECT_EQ(addresses.String(0x3A5D001F), L"1 Main St");
    EXPECT_EQ(addresses.String(0x3A5A001F), L"Land");
    EXPECT_EQ(addresses.String(0x3A63001F), L"2 Side St");
    EXPECT_EQ(addresses.String(0x3A5F001F), L"City");
    EXPECT_EQ(addresses.String(addresses.Named(PSETID_Address, 0x8045, 0x001F)), L"4 Work Ave");
    EXPECT_EQ(addresses.String(addresses.Named(PSETID_Address, 0x804A, 0x001F)), L"PO 9");
    // Leftovers come first, then a blank line, a rule of 42 dashes and the note. The rule
    // separates the two, so it appears only when both are there; the note-only case below expects
    // the bare text.
    EXPECT_EQ(addresses.String(kBody), L"Address: 3 Far Rd\r\n\r\n" + std::wstring(42, L'-') + L"\r\nthe note");

    // The three email slots lie 0x10 apart (0x8083, 0x8093, 0x80A3), each with its address type
    // one id below the address. The fourth address has no slot and joins the GEO value in the
    // body.
    ReadBack emails = Convert("EMAIL:a@x\r\nitem1.EMAIL;TYPE=INTERNET:b@x\r\nEMAIL:c@x\r\nEMAIL:d@x\r\nGEO:1;2\r\n");
    EXPECT_EQ(emails.String(Named(emails, 0x8083)), L"a@x");
    EXPECT_EQ(emails.String(Named(emails, 0x8093)), L"b@x");
    EXPECT_EQ(emails.String(Named(emails, 0x80A3)), L"c@x");
    EXPECT_EQ(emails.String(Named(emails, 0x8082)), L"SMTP");
    EXPECT_EQ(emails.String(Named(emails, 0x80A2)), L"SMTP");
    // The labels differ in spacing, "Email Id: " with a blank and "Geo Location:" without, and the
    // comparison is exact. No dashes follow, because the card has no note.
    EXPECT_EQ(emails.String(kBody), L"Email Id: d@x\r\nGeo Location:1;2\r\n");

    ReadBack noteOnly = Convert("NOTE:just this\r\n");
    EXPECT_EQ(noteOnly.String(kBody), L"just this");
}

// Dates are stored as midnight UTC, and a time of day in the value is dropped:
// 1980-01-01T10:00:00Z gives the same 315532800 (3652 days of 86400 seconds) as the plain date.
TEST_F(VCardToPst, DatesAndGender) {
    const struct {
        std::string value;
        // False for values that name no full calendar day: "--0415" has no year and 1981 had no 29
        // February. Both properties must then be absent, and `seconds` is not looked at.
        bool written;
        // Seconds from 1970-01-01, negative before it: 1969-12-31 is one day back, -86400. The 0
        // of 1970-01-01 is a real date and must be written.
        int64_t seconds;
    } dates[] = {
        {"1980-01-01", true, 315532800},
        {"19800101", true, 315532800},
        {"1980-01-01T10:00:00Z", true, 315532800},
        {"1970-01-01", true, 0},
        {"1969-12-31", true, -86400},
        {"1955-06-15", true, -459129600},
        {"--0415", false, 0},
        {"not a date", false, 0},
        {"1981-02-29", false, 0},
    };
    for (const auto& d : dates) {
        ReadBack back = Convert("BDAY:" + d.value + "\r\nX-ANNIVERSARY:" + d.value + "\r\n");
        EXPECT_EQ(back.Has(kBirthday), d.written) << d.value;
        EXPECT_EQ(back.Has(kAnniversary), d.written) << d.value;
        if (d.written) {
            EXPECT_EQ(back.Time(kBirthday), d.seconds) << d.value;
            EXPECT_EQ(back.Time(kAnniversary), d.seconds) << d.value;
        }
    }
    // Letter case does not matter and a single letter is enough. A value that is neither female
    // nor male, the empty one included, reads back as 0.
    const std::pair<std::string, uint32_t> genders[] = {{"female", 1}, {"FeMale", 1}, {"M", 2}, {"O", 0}, {"", 0}};
    for (const auto& [value, code] : genders) {
        ReadBack back = Convert("X-GENDER:" + value + "\r\n");
        EXPECT_EQ(static_cast<uint16_t>(back.message->bag().get_value_2(0x3A4D0002)), code) << value;
    }
}

TEST_F(VCardToPst, CategoriesAccumulate) {
    // In the C++ literal "\\," is the two characters \, of the vCard text: an escaped comma, which
    // belongs to the category and does not split it. The second line must add to the list and not
    // replace it.
    ReadBack back = Convert("CATEGORIES:a,b\\,x,c\r\nCATEGORIES:d\r\n");
    const uint32_t tag = back.NamedString(PS_PUBLIC_STRINGS, L"Keywords", 0x101F);
    // Stops the test at a zero tag, since a read with it would say nothing about the categories.
    ASSERT_NE(tag, 0u);
    EXPECT_EQ(back.Strings(tag), (std::vector<std::wstring>{L"a", L"b,x", L"c", L"d"}));
}

// There is a single property for a handle, 0x8062. The first handle of the card takes it, whether
// it came as X-MS-IMADDRESS or IMPP, and later ones become body lines in card order.
TEST_F(VCardToPst, InstantMessagingHandles) {
    ReadBack back = Convert(
        "X-MS-IMADDRESS;TYPE=X-AIM:AIM\r\nIMPP;TYPE=personal:xmpp:alice@example.com\r\n"
        "item3.X-MS-IMADDRESS;TYPE=X-SKYPE:Skype\r\nEMAIL:a@x\r\n");
    EXPECT_EQ(back.String(Named(back, 0x8062)), L"AIM");
    EXPECT_EQ(back.String(Named(back, 0x8083)), L"a@x");
    // The email address sits in the first email slot and the second stays empty, so the surplus
    // handles were not put among the email addresses.
    EXPECT_FALSE(back.Has(Named(back, 0x8093)));
    EXPECT_EQ(back.String(kBody), L"IM Address: xmpp:alice@example.com\r\nIM Address: Skype\r\n");

    // Only the first colon ends the property name, so the scheme "sip:" stays part of the stored
    // handle. With a single handle nothing is left over and no body is written.
    ReadBack impp = Convert("IMPP:sip:bob@example.com\r\n");
    EXPECT_EQ(impp.String(Named(impp, 0x8062)), L"sip:bob@example.com");
    EXPECT_FALSE(impp.Has(kBody));
}

// Covers the ways a card can carry a picture. Embedded data, marked as base64 or given as a data
// URI, becomes one attachment; a link to a picture elsewhere does not.
TEST_F(VCardToPst, PhotosDecodeOnce) {
    // "hello" in base64 is aGVsbG8=.
    const struct {
        std::string line;
        bool attached;
    } cases[] = {
        {"PHOTO;ENCODING=b;TYPE=JPEG:aGVsbG8=\r\n", true},
        {"PHOTO;ENCODING=BASE64;TYPE=JPEG:aGVsbG8=\r\n", true},
        {"PHOTO:data:image/jpeg;base64,aGVsbG8=\r\n", true},
        {"PHOTO;VALUE=uri:http://example.org/a.jpg\r\n", false},
    };
    for (const auto& c : cases) {
        ReadBack back = Convert(c.line);
        // This flag tells whether the message has attachments, so it is checked before the
        // attachment table is opened.
        const bool has = back.Has(0x0E1B000B);
        EXPECT_EQ(has, c.attached) << c.line;
        if (!has) continue;
        auto attachments = back.message->get_attachment_table();
        ASSERT_EQ((*attachments)->size(), 1u) << c.line;
        // The row id of the table is also the id of the attachment's subnode under the message
        // node, which is how its property bag is reached.
        const auto row = (*attachments)->get_row_id(0);
        auto attachment = std::make_shared<pstcore::property_bag>(back.message->get_node()->lookup(row));
        const auto bytes = attachment->get_value_variable(0x37010102);
        // Exactly "hello" shows a single decoding: with none the bytes would still read aGVsbG8=,
        // with a second one they would be garbled.
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello") << c.line;
        // An attachment needs more than its own bytes: bit 0x10 of the message flags and the named
        // boolean 0x8015 must be set along with it.
        EXPECT_EQ(back.Long(0x0E070003) & 0x10, 0x10u);
        EXPECT_TRUE(back.Has(back.Named(PSETID_Address, 0x8015, 0x000B)));
    }
}

// The faults differ in kind: characters outside the alphabet, a lone trailing character that
// cannot make a byte, and padding where a new group should start. A blank inside the data is no
// fault; it is skipped and nothing is logged.
TEST_F(VCardToPst, DamagedPictureBase64IsNamedInEveryForm) {
    // "hello!" in base64 is aGVsbG8h; the characters after it do not decode. Marked
    // BASE64 the tokenizer decodes the value, otherwise the converter does: in every
    // form the bytes before the fault are kept and the log names the picture.
    const struct {
        std::string line;
        std::string bytes;  // empty: no attachment
        const char* logged;  // nullptr: nothing logged
    } cases[] = {
        {"PHOTO;ENCODING=BASE64;TYPE=JPEG:aGVsbG8h!!\r\n", "hello!", "only its first 6 bytes are kept"},
        {"PHOTO;BASE64:aGVsbG8hQ\r\n", "hello!", "only its first 6 bytes are kept"},
        {"PHOTO;ENCODING=b;TYPE=JPEG:aGVsbG8h!!\r\n", "hello!", "only its first 6 bytes are kept"},
        {"PHOTO:data:image/jpeg;base64,aGVsbG8h=x\r\n", "hello!", "only its first 6 bytes are kept"},
        {"PHOTO;ENCODING=b:!!!\r\n", "", "holds no data; it is left out"},
        {"PHOTO;ENCODING=BASE64:aGVsbG8h\r\n", "hello!", nullptr},
        {"PHOTO;ENCODING=b:aGVs bG8=\r\n", "hello", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Starts at a value the test does not expect, so the 0 below must come from the converter.
        int result = -1;
        // Capturing has to begin before the conversion and end before the first look at the log.
        testing::internal::CaptureStderr();
        ReadBack back = Convert("FN:Pat Smith\r\n" + c.line, false, &result);
        const std::string log = testing::internal::GetCapturedStderr();
        // A damaged picture does not fail the card, even when nothing of it could be decoded; the
        // log is the only sign of the loss.
        EXPECT_EQ(result, 0);
        if (c.logged) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
            EXPECT_NE(log.find("\"Pat Smith\""), std::string::npos) << log;
        } else {
            // Only the wording of the damage message is ruled out, so unrelated log output does
            // not fail a clean picture.
            EXPECT_EQ(log.find("well-formed"), std::string::npos) << log;
        }
        EXPECT_EQ(back.Has(0x0E1B000B), !c.bytes.empty());
        if (c.bytes.empty()) continue;
        auto attachments = back.message->get_attachment_table();
        ASSERT_EQ((*attachments)->size(), 1u);
        pstcore::property_bag attachment(back.message->get_node()->lookup((*attachments)->get_row_id(0)));
        const auto bytes = attachment.get_value_variable(0x37010102);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes);
    }
}

TEST(VCardCards, TextsWithoutAContactAnswerLikeAnEmptyFile) {
    // White space alone, a text without a card and a card that ends with the file before
    // any line of its own hold no contact: the asset answers 2, names the file and the
    // reason, and writes no contact. A card cut short after some lines is kept and named.
    const auto dir = menvara::test::MakeTempDir("pst-vcf-empty");
    const struct {
        // Also used as the file name, which lets the test check that the log names the file.
        const char* name;
        std::string bytes;
        const char* logged;
    } cases[] = {
        {"empty", "", "the file holds no vCard text"},
        {"blank lines", "\r\n\r\n   \r\n", "the file holds no vCard text"},
        {"tabs after a byte-order mark", "\xEF\xBB\xBF \t\n\t \n", "the file holds no vCard text"},
        {"no BEGIN line", "FN:Lonely\r\nEMAIL:lonely@x\r\n", "holds no BEGIN:VCARD line"},
        {"a lone BEGIN", "BEGIN:VCARD\r\n", "holds no line and no END:VCARD"},
        {"a BEGIN and its version", "BEGIN:VCARD\r\nVERSION:3.0\r\n\r\n", "holds no line and no END:VCARD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".vcf");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the asset reads it. Binary mode keeps the line breaks exactly as written.
        std::ofstream(path, std::ios::binary) << c.bytes;
        VCFContactAsset asset(path);
        PstStore store;
        auto context = store.MakeContext();
        testing::internal::CaptureStderr();
        EXPECT_EQ(asset.ConvertToPST(*context, store.NewMessage()), 2);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_NE(log.find(c.name), std::string::npos) << log;
        // The one message is the one passed in; the asset asked for no further one.
        ASSERT_EQ(store.made.size(), 1u);
        ReadBack back(store.db->reopen(), store.made[0]);
        // Not even the message class may be set, since it would make the empty message look like a
        // contact.
        EXPECT_FALSE(back.Has(0x001A001F));
        EXPECT_FALSE(back.Has(kDisplayName));
    }
    // The converter alone answers white space the same way.
    {
        PstStore store;
        auto context = store.MakeContext();
        VCFToPSTContactConverter converter(*context);
        EXPECT_EQ(converter.ConvertText("\r\n\r\n   \r\n", store.NewMessage()), 2);
        // The reason differs from the asset's: the converter reports a missing BEGIN line for
        // white space, where the asset says the file holds no vCard text.
        EXPECT_EQ(converter.Problem(), "it holds no BEGIN:VCARD line");
    }

    // Differs from the BEGIN-and-version case above only by its FN line. VERSION alone does not
    // count as content, but one further line makes the card worth keeping, with answer 0 and a log
    // entry about the missing end.
    const auto cut = dir / "cut.vcf";
    std::ofstream(cut, std::ios::binary) << "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Cut Short\r\n";
    VCFContactAsset asset(cut);
    PstStore store;
    auto context = store.MakeContext();
    testing::internal::CaptureStderr();
    EXPECT_EQ(asset.ConvertToPST(*context, store.NewMessage()), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("without an END:VCARD line"), std::string::npos) << log;
    ReadBack back(store.db->reopen(), store.made[0]);
    EXPECT_EQ(back.String(0x001A001F), L"IPM.Contact");
    EXPECT_EQ(back.String(kDisplayName), L"Cut Short");
}

// Cards are cut at matching BEGIN and END lines, in any letter case and with either line ending.
// An END that closes an embedded AGENT card must not end the outer one, so the nested text stays
// in one piece.
TEST(VCardCards, SplitIntoCards) {
    const std::string one = "BEGIN:VCARD\r\nFN:A\r\nEND:VCARD\r\n";
    const std::string nested =
        "BEGIN:VCARD\r\nFN:B\r\nAGENT:\r\nBEGIN:VCARD\r\nFN:Agent\r\nEND:VCARD\r\nEND:VCARD\r\n";
    const std::string bare = "begin:vcard\nFN:C\nend:vcard\n";
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> cards;
        // The number of real cards, which is not always the size of the list: a text without BEGIN
        // comes back whole as one piece with a count of 0, and that is how a caller tells it from
        // a single card.
        size_t counted;
    } cases[] = {
        {"three cards", one + nested + bare, {one, nested, bare}, 3},
        {"text around the cards", "junk\r\n" + one + "\r\n" + one, {one, one}, 2},
        {"one card", one, {one}, 1},
        {"no card", "FN:lonely\r\n", {"FN:lonely\r\n"}, 0},
    };
    for (const auto& c : cases) {
        // 99 is no expected count, so a split that leaves the count unset is noticed.
        size_t counted = 99;
        const auto cards = SplitVCards(c.text, counted);
        EXPECT_EQ(std::vector<std::string>(cards.begin(), cards.end()), c.cards) << c.name;
        EXPECT_EQ(counted, c.counted) << c.name;
    }
}

TEST(VCardCards, EveryCardOfAFileBecomesAContact) {
    const auto path = menvara::test::MakeTempDir("pst-vcf") / "three.vcf";
    std::ofstream(path, std::ios::binary)
        << "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:First\r\nEMAIL:first@x\r\nEND:VCARD\r\n"
           "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Second\r\nEMAIL:second@x\r\nTEL:5\r\nEND:VCARD\r\n"
           "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Third;Tom\r\nTEL;WORK:7\r\nEND:VCARD\r\n";
    VCFContactAsset asset(path);
    {
        PstStore store;
        auto context = store.MakeContext();
        ASSERT_EQ(asset.ConvertToPST(*context, store.NewMessage()), 0);
        // The test made only the first message; the two others were requested through the context,
        // one for each further card.
        ASSERT_EQ(store.made.size(), 3u);
        auto reopened = store.db->reopen();
        const auto problems = reopened->check();
        EXPECT_TRUE(problems.empty()) << problems.front();
        const std::wstring names[] = {L"First", L"Second", L"Tom Third"};
        for (size_t i = 0; i < 3; ++i) {
            ReadBack back(reopened, store.made[i]);
            EXPECT_EQ(back.String(0x001A001F), L"IPM.Contact") << i;
            EXPECT_EQ(back.String(kDisplayName), names[i]) << i;
        }
        // The cards differ in which fields they have, so a value carried over from one card to the
        // next would show up as a property that should be absent, or as an address in the second
        // email slot.
        ReadBack first(reopened, store.made[0]), second(reopened, store.made[1]), third(reopened, store.made[2]);
        // The tag is looked up once and used for all three messages, which works because they are
        // read from the same reopened database.
        const uint32_t email1 = first.Named(PSETID_Address, 0x8083, 0x001F);
        EXPECT_EQ(first.String(email1), L"first@x");
        EXPECT_FALSE(first.Has(0x3A09001F));
        EXPECT_EQ(second.String(email1), L"second@x");
        EXPECT_FALSE(second.Has(second.Named(PSETID_Address, 0x8093, 0x001F)));
        EXPECT_EQ(second.String(0x3A09001F), L"5");
        EXPECT_FALSE(third.Has(email1));
        EXPECT_EQ(third.String(0x3A08001F), L"7");
    }
    // Without a source of further messages the first card is written and the others are
    // named as not converted.
    PstStore lone;
    // Built from the database alone, unlike the contexts of MakeContext, so it cannot supply
    // messages for the second and third card.
    PSTConversionContext bare(lone.db);
    testing::internal::CaptureStderr();
    // The answer is 2 although the first card was written, so 2 does not always mean that the
    // message stayed empty.
    EXPECT_EQ(asset.ConvertToPST(bare, lone.NewMessage()), 2);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("\"Second\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"Tom Third\""), std::string::npos) << log;
    EXPECT_NE(log.find("not converted"), std::string::npos) << log;
    ReadBack first(lone.db->reopen(), lone.made[0]);
    EXPECT_EQ(first.String(kDisplayName), L"First");
}

TEST_F(VCardToPst, RejectedTextKeepsEarlierLinesWithoutBody) {
    int result = -1;
    // An empty parameter name is rejected by the tokenizer.
    ReadBack back = Convert("BEGIN:VCARD\r\nFN:Early\r\nNOTE:x\r\nTEL;:1\r\nEMAIL:late@x\r\nEND:VCARD\r\n", true,
                            &result);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(back.String(kSubject), L"Early");
    // FN is already in the message at the fault, but a note read just as early does not reach the
    // body.
    EXPECT_FALSE(back.Has(kBody));
}

}  // namespace
