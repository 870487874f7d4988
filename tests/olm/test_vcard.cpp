// Contacts to vCard 3.0 in the general, Apple-style and package flavours,
// checked line by line and read back with python3-vobject.
#include "olm/OLMContact.h"
#include "olm/OLMContactToVCFConverter.h"

#include "tests/formats/ics_vcf_test_support.h"
#include "tests/support/OlmItemDocuments.h"
#include "tests/support/Samples.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <unicode/locid.h>

#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace menvara::test;

// Keeps the parsed XML together with the contacts built from its nodes. A pugi node is only a
// handle into its document, so the document has to live as long as anything that may still read
// through a node. Members are destroyed in reverse order, so the contacts go before the document.
struct ContactDocument {
    pugi::xml_document doc;
    std::vector<std::unique_ptr<OLMContact>> contacts;
};

// Parses the XML and wraps each contact element directly under the contacts root. The buffer is
// copied by load_buffer, so a temporary string is fine as the argument. A parse error is reported
// but does not stop the test. The lookups then yield null nodes or whatever was parsed, and the
// list may be empty when the caller indexes it.
std::unique_ptr<ContactDocument> Load(const std::string& xml) {
    auto d = std::make_unique<ContactDocument>();
    EXPECT_TRUE(d->doc.load_buffer(xml.data(), xml.size()));
    for (pugi::xml_node node : d->doc.child("contacts").children("contact"))
        d->contacts.push_back(std::make_unique<OLMContact>(node));
    return d;
}

// Uses a fresh converter for each call, so nothing carries over between cards through it. The
// random UID is still in the result, so pass it through Masked before comparing whole cards.
std::string ToVCard(const OLMContact& contact, int32_t flavour) {
    OLMContactToVCFConverter converter(flavour);
    std::ostringstream out;
    EXPECT_EQ(converter.Convert(out, contact), 0);
    return out.str();
}

// The vCard with its random UID replaced by a fixed text.
std::string Masked(std::string text) {
    // Matches a lower-case version 4 UUID: the third group starts with 4 and the fourth with 8, 9,
    // a or b. The line breaks on both sides are part of the pattern, so a UID of any other shape
    // stays in the text and makes an exact comparison fail.
    static const std::regex kUid("\r\nUID:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\r\n");
    return std::regex_replace(text, kUid, "\r\nUID:<uuid>\r\n");
}

// The NOTE value unfolded and with its TEXT escapes undone; empty without a NOTE.
std::string NoteOf(const std::string& card) {
    // The value is taken from here up to END:VCARD, so this relies on NOTE being the last
    // property. Any property after it would end up inside the returned text.
    const std::string start = "\r\nNOTE;CHARSET=UTF-8:";
    size_t at = card.find(start);
    if (at == std::string::npos) return "";
    at += start.size();
    std::string folded = card.substr(at, card.find("\r\nEND:VCARD", at) - at);
    std::string value;
    for (size_t i = 0; i < folded.size(); ++i) {
        // A fold is CR, LF and one space. Adding 2 here and 1 in the loop header skips all three
        // characters, so the two halves join with nothing between them.
        if (folded.compare(i, 3, "\r\n ") == 0) {
            i += 2;
        } else if (folded[i] == '\\' && i + 1 < folded.size()) {
            // Drops the backslash and looks at the character after it: n becomes a line feed,
            // while a comma, semicolon or backslash stands for itself. So "Sailing\, chess" reads
            // as "Sailing, chess". A lone backslash at the very end takes the branch below and is
            // kept.
            ++i;
            value += folded[i] == 'n' ? '\n' : folded[i];
        } else {
            value += folded[i];
        }
    }
    return value;
}

// Sends one item along the whole path: item to XML, XML to contact, contact to card, then masks
// the UID so that the result can be compared literally. If no contact was parsed, at(0) throws
// instead of reading past the end.
std::string Convert(const OlmContactItem& item, int32_t flavour) {
    auto d = Load(olmxml::ContactsDocument({item}));
    return Masked(ToVCard(*d->contacts.at(0), flavour));
}

TEST(VCardLines, FullContactInTheGeneralFlavour) {
    const std::string card = Convert(SampleContacts()[0], VCardFlavour::General);
    // Compares the whole card, so property order, escapes and folds all count. The first NOTE line
    // is 75 octets: 19 for the name and parameter, 56 of value. The next is also 75, its leading
    // space included, which is why "Spouse" is split after the S. CATEGORIES breaks after the
    // comma between two values although the line is short. The semicolon inside the company name
    // is escaped, the one before the department is not.
    EXPECT_EQ(card,
              "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:<uuid>"
              "\r\nN;CHARSET=UTF-8:Lee-M\xC3\xBCller;Ann;B.;;"
              "\r\nFN;CHARSET=UTF-8:Ann Lee-M\xC3\xBCller"
              "\r\nNICKNAME;CHARSET=UTF-8:Annie"
              "\r\nADR;CHARSET=UTF-8;TYPE=HOME:;;;Shelbyville;;;"
              "\r\nADR;CHARSET=UTF-8;TYPE=WORK:;;1 Main St\\nSuite 5;Springfield;;12345;USA"
              "\r\nORG;CHARSET=UTF-8:Acme\\; Inc.;R&D"
              "\r\nTITLE;CHARSET=UTF-8:Engineer"
              "\r\nROLE;CHARSET=UTF-8:Engineer"
              "\r\nBDAY:1980-05-17"
              "\r\nTEL;TYPE=HOME,PREF;CHARSET=UTF-8:+1 555 0100"
              "\r\nTEL;TYPE=CELL;CHARSET=UTF-8:+1 555 0101"
              "\r\nTEL;TYPE=FAX,WORK;CHARSET=UTF-8:+1 555 0102"
              "\r\nTEL;TYPE=CUSTOM;CHARSET=UTF-8:+1 555 0103"
              "\r\nURL;TYPE=HOME;CHARSET=UTF-8:https://example.org/ann"
              "\r\nIMPP:im:ann.im"
              "\r\nEMAIL;TYPE=WORK;TYPE=PREF;CHARSET=UTF-8:ann@example.com"
              "\r\nEMAIL;TYPE=HOME;CHARSET=UTF-8:ann.home@example.net"
              "\r\nCATEGORIES;CHARSET=UTF-8:Friends,\r\n Work\\, private"
              "\r\nNOTE;CHARSET=UTF-8:Met at the fair.\\nLikes tea.\\nAdditional Notes:\\n-------\r\n"
              " --------------------\\nHobbies: Sailing\\, chess\\nAnniversary: 2005-09-03\\nS\r\n"
              " pouse Name: Bob\\nChildren: Cy\\, Di"
              "\r\nEND:VCARD\r\n");
}

// The lines each flavour gives the properties without a standard place.
struct FlavourCase {
    // Serves both as the suffix of the generated test name and as the printed parameter, so it
    // must be unique within the suite and hold only letters, digits or underscores.
    const char* name;
    int32_t flavour;
    // Searched in the raw card, folds and escapes included. Starting an entry with a line break
    // ties it to the start of a line, and an entry that spans two lines also fixes their order.
    std::vector<std::string> present;
    // Must not occur anywhere in the raw card, not even inside a value.
    std::vector<std::string> absent;
    std::vector<std::string> inNote;  // in the decoded NOTE value
};
// GoogleTest finds this through the parameter's namespace and prints the case name on failure.
// Without it the struct would be shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const FlavourCase& c) { return os << c.name; }

class VCardFlavours : public ::testing::TestWithParam<FlavourCase> {};

// Adds an assistant phone, a custom field and a custom date to a copy of the first sample contact,
// then checks where each flavour puts them. The date goes in with a time of day, and the expected
// texts hold only 2021-04-01.
TEST_P(VCardFlavours, PlaceTheNonStandardProperties) {
    OlmContactItem item = SampleContacts()[0];
    item.fields["OPFContactCopyAssistantPhone"] = "+1 555 0199";
    item.fields["OPFContactCustomData5"] = "five";
    item.fields["OPFContactCopyCustomDate1"] = "2021-04-01T00:00:00";
    const std::string card = Convert(item, GetParam().flavour);
    for (const std::string& line : GetParam().present) EXPECT_NE(card.find(line), std::string::npos) << line << "\n" << card;
    for (const std::string& line : GetParam().absent) EXPECT_EQ(card.find(line), std::string::npos) << line << "\n" << card;
    // The note is decoded first because a fold may fall in the middle of an expected text, and
    // commas are escaped in the raw card.
    const std::string note = NoteOf(card);
    for (const std::string& text : GetParam().inNote) EXPECT_NE(note.find(text), std::string::npos) << text << "\n" << note;
}

// In the Apple case a shared prefix such as "item3." ties a property to its label, and the numbers
// run through the card in output order. A new grouped property therefore shifts the numbers after
// it. The absent "item9." proves that the groups stop at eight. The custom field has no property
// of its own in these cases and is looked for in the note each time.
INSTANTIATE_TEST_SUITE_P(
    All, VCardFlavours,
    ::testing::Values(
        FlavourCase{"General",
                    VCardFlavour::General,
                    {"\r\nTEL;TYPE=CUSTOM;CHARSET=UTF-8:+1 555 0103", "\r\nIMPP:im:ann.im"},
                    {"item1.", "X-MS-", "X-CHILD"},
                    {"\nAssistant Telephone Number: +1 555 0199", "\nCustom 5: five", "\nDate 1: 2021-04-01",
                     "\nSpouse Name: Bob\n", "\nHobbies: Sailing, chess\n"}},
        FlavourCase{"Apple",
                    VCardFlavour::Apple,
                    {"\r\nitem1.TEL:+1 555 0103\r\nitem1.X-ABLabel:Phone 1",
                     "\r\nitem2.IMPP:x-apple:ann.im\r\nitem2.X-ABLabel:IM Address",
                     "\r\nitem3.X-ABDATE:2005-09-03\r\nitem3.X-ABLabel:_$!<Anniversary>!$_",
                     "\r\nitem4.X-ABRELATEDNAMES:Bob\r\nitem4.X-ABLabel:_$!<Spouse>!$_",
                     "\r\nitem5.X-ABRELATEDNAMES:Cy\r\nitem5.X-ABLabel:_$!<Child>!$_",
                     "\r\nitem6.X-ABRELATEDNAMES:Di\r\nitem6.X-ABLabel:_$!<Child>!$_",
                     "\r\nitem7.TEL:+1 555 0199\r\nitem7.X-ABLabel:Assistant Phone",
                     "\r\nitem8.X-ABDATE:2021-04-01\r\nitem8.X-ABLabel:Date 1"},
                    {"TYPE=CUSTOM", "X-MS-", "item9."},
                    {"Hobbies: Sailing, chess", "Custom 5: five"}},
        FlavourCase{"Package",
                    VCardFlavour::Package,
                    {"\r\nX-INTERESTS;CHARSET=UTF-8:Sailing\\, chess", "\r\nX-MS-ANNIVERSARY:2005-09-03",
                     "\r\nX-MS-SPOUSE;CHARSET=UTF-8:Bob", "\r\nX-CHILD;CHARSET=UTF-8:Cy\r\nX-CHILD;CHARSET=UTF-8:Di",
                     "\r\nTEL;CHARSET=UTF-8;TYPE=ASSISTANT:+1 555 0199",
                     "\r\nX-MS-IMADDRESS;CHARSET=UTF-8;TYPE=HOME:ann.im"},
                    {"item1.", "EMAIL;TYPE=OTHER"},
                    {"Custom 5: five", "Date 1: 2021-04-01"}}),
    [](const ::testing::TestParamInfo<FlavourCase>& info) { return std::string(info.param.name); });

TEST(VCardLines, SmallContacts) {
    OlmContactItem nameOnly;
    nameOnly.fields = {{"OPFContactCopyDisplayName", "Stephan Waechter"}};
    // A display name alone gives FN but no N line, and missing fields leave no empty properties
    // behind.
    EXPECT_EQ(Convert(nameOnly, VCardFlavour::General),
              "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:<uuid>\r\nFN;CHARSET=UTF-8:Stephan Waechter\r\nEND:VCARD\r\n");

    OlmContactItem empty;
    // With no fields at all the card is still complete from BEGIN to END, and no FN is made up.
    EXPECT_EQ(Convert(empty, VCardFlavour::Apple), "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:<uuid>\r\nEND:VCARD\r\n");

    OlmContactItem other;
    // Type number 2 comes out as OTHER and the true flag as PREF. The Apple flavour expresses the
    // same type through a labelled item group, and its expected lines carry no PREF.
    other.emailAddresses = {{"o@x", true, 2}};
    EXPECT_NE(Convert(other, VCardFlavour::General).find("\r\nEMAIL;TYPE=OTHER;TYPE=PREF;CHARSET=UTF-8:o@x\r\n"),
              std::string::npos);
    EXPECT_NE(Convert(other, VCardFlavour::Apple)
                  .find("\r\nitem1.EMAIL;TYPE=INTERNET:o@x\r\nitem1.X-ABLabel:_$!<Other>!$_\r\n"),
              std::string::npos);

    OlmContactItem spouse;
    // Fixes the layout of the note: the contact's own text first, then the heading and rule, then
    // the extra fields, with no line break after the last one.
    spouse.fields = {{"OPFContactCopySpousesName", "Bob"}, {"OPFContactCopyNotesPlain", "x"}};
    EXPECT_EQ(NoteOf(Convert(spouse, VCardFlavour::General)),
              "x\nAdditional Notes:\n---------------------------\nSpouse Name: Bob");
}

// A long note with separators, line breaks and multi-byte characters is one
// vCard 3.0 text value (no quoted-printable, which 3.0 does not know), in lines
// of at most 75 octets, in every flavour.
TEST(VCardLines, NoteIsAFoldedTextValue) {
    std::string notes;
    // Each round is 26 octets and grows to 29 once the comma, semicolon and backslash are escaped,
    // with CR LF written as a two-character escape. As 75 is no multiple of 29, the folds land at
    // different places in the text. "=3D" would turn into "=" if something decoded it as
    // quoted-printable. The literal is split before "e" because the hex escape would otherwise
    // take that letter as another digit.
    for (int i = 0; i < 12; ++i) notes += "Gr\xC3\xBC\xC3\x9F" "e, \xE6\x97\xA5\xE6\x9C\xAC; a\\b\r\n=3D ";
    OlmContactItem item;
    item.fields = {{"OPFContactCopyDisplayName", "N"}, {"OPFContactCopyNotesPlain", notes}};
    std::string expected = notes;
    // The card keeps a line break as a single line feed, so each CR is erased from the expected
    // text. After the erase the position points at the LF, and the search goes on from there.
    for (size_t at = expected.find("\r\n"); at != std::string::npos; at = expected.find("\r\n", at)) expected.erase(at, 1);
    for (int32_t flavour : {VCardFlavour::General, VCardFlavour::Apple, VCardFlavour::Package}) {
        const std::string card = Convert(item, flavour);
        EXPECT_EQ(card.find("QUOTED-PRINTABLE"), std::string::npos) << card;
        EXPECT_EQ(NoteOf(card), expected) << card;
        std::istringstream lines(card);
        for (std::string line; std::getline(lines, line);) {
            // getline removes only the LF, so the 75 octets allowed become 76 here.
            EXPECT_LE(line.size(), 76u) << line;  // with its CR
            ASSERT_FALSE(line.empty());
            // No line starts inside a UTF-8 sequence.
            const size_t first = line[0] == ' ' ? 1 : 0;
            // A line holding only the fold space has no character to inspect.
            if (line.size() > first) {
                // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 gives 0x80
                // for them. For the letter \xC3\xBC, a line starting with C3 gives C0 and passes,
                // while one starting with BC gives 80 and fails.
                EXPECT_NE(static_cast<unsigned char>(line[first]) & 0xC0, 0x80) << line;
            }
        }
    }
}

TEST(VCardLines, PhotoIsFoldedBase64) {
    const std::string base64(100, 'A');
    auto d = Load("<contacts><contact><OPFContactCopyDisplayName>P</OPFContactCopyDisplayName><OPFContactAddPicture>" +
                  base64 + "</OPFContactAddPicture></contact></contacts>");
    const std::string card = Masked(ToVCard(*d->contacts[0], VCardFlavour::General));
    // The data starts on a line of its own after the property name, in pieces of 72 characters, so
    // 100 characters give 72 and 28. A line with a single space closes the property; unfolded, it
    // adds nothing to the value.
    EXPECT_NE(card.find("\r\nPHOTO;ENCODING=B;TYPE=JPEG:\r\n " + std::string(72, 'A') + "\r\n " + std::string(28, 'A') +
                        "\r\n \r\nEND:VCARD\r\n"),
              std::string::npos)
        << card;
}

TEST(VCardLines, LineBreaksInValuesNeverStartALine) {
    // Two of the values use character references because the parser turns a literal CR LF into a
    // plain LF in element text and into spaces in an attribute. Written as references, the CR and
    // LF really reach the contact.
    auto d = Load(
        "<contacts><contact>"
        "<OPFContactCopySpousesName>Bob\nEND:VCARD</OPFContactCopySpousesName>"
        "<OPFContactCopyAssistantPhone>1\r\n2</OPFContactCopyAssistantPhone>"
        "<OPFContactCopyEmailAddressList><contactEmailAddress OPFContactEmailAddressAddress=\"a@x&#13;&#10;X-EVIL:1\" "
        "OPFContactEmailAddressType=\"0\"/></OPFContactCopyEmailAddressList>"
        "<OPFContactCopyCustomPhone1>5&#13;&#10;NOTE:x</OPFContactCopyCustomPhone1>"
        "</contact></contacts>");
    for (int32_t flavour : {VCardFlavour::General, VCardFlavour::Apple, VCardFlavour::Package}) {
        const std::string card = ToVCard(*d->contacts[0], flavour);
        std::istringstream lines(card);
        std::string line;
        while (std::getline(lines, line)) {
            ASSERT_FALSE(line.empty()) << flavour;
            // The lines are split at LF, so a line that does not end in CR shows that a lone LF
            // got into the card.
            EXPECT_EQ(line.back(), '\r') << "bare line feed in flavour " << flavour;
            // Both sides are booleans and must differ: the line starts with END:VCARD, or more
            // input follows. This fails for an END line in the middle as well as for a last line
            // that is something else.
            EXPECT_NE(line.rfind("END:VCARD", 0) == 0, lines.peek() != EOF) << "early end in flavour " << flavour;
            // Searching backwards from position 0 tests only the start of the line. The text
            // itself may still appear further along as part of a value.
            EXPECT_NE(line.rfind("X-EVIL", 0), 0u) << flavour;
            EXPECT_NE(line.rfind("NOTE:x", 0), 0u) << flavour;
        }
    }
}

TEST(VCardLines, DatesDoNotFollowTheHostLocale) {
    UErrorCode status = U_ZERO_ERROR;
    // The ICU default locale belongs to the whole process, so it is set to en_US again before the
    // checks. A formatter that followed the default would write the birthday in German style, such
    // as 17.05.1980.
    icu::Locale::setDefault(icu::Locale("de_DE"), status);
    const std::string card = Convert(SampleContacts()[0], VCardFlavour::Package);
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    EXPECT_NE(card.find("\r\nBDAY:1980-05-17\r\n"), std::string::npos) << card;
    EXPECT_NE(card.find("\r\nX-MS-ANNIVERSARY:2005-09-03\r\n"), std::string::npos) << card;
}

TEST(VCardLines, TwoConversionsDifferOnlyInTheUid) {
    auto d = Load(olmxml::ContactsDocument(SampleContacts()));
    const std::string first = ToVCard(*d->contacts[0], VCardFlavour::Apple);
    const std::string second = ToVCard(*d->contacts[0], VCardFlavour::Apple);
    // The raw cards must differ, which shows that the UID is made anew for each conversion. The
    // masked ones must be equal, so converting a contact does not change what the next conversion
    // writes for it.
    EXPECT_NE(first, second);
    EXPECT_EQ(Masked(first), Masked(second));
}

// ---- Read back by an independent parser ----------------------------------------

const char* kVobjectScript = R"PY(
import sys, vobject
text = open(sys.argv[1], encoding='utf-8', newline='').read()
for card in vobject.readComponents(text):
    fn = card.fn.value if hasattr(card, 'fn') else ''
    emails = ','.join(e.value for e in card.contents.get('email', []))
    emails += ';IM=' + ','.join(e.value for e in card.contents.get('impp', []) + card.contents.get('x-ms-imaddress', []))
    cats = '|'.join(c for line in card.contents.get('categories', []) for c in line.value)
    note = card.note.value.replace('\r\n', '/').replace('\n', '/') if hasattr(card, 'note') else ''
    bday = card.bday.value if hasattr(card, 'bday') else ''
    print('FN=%s;EMAIL=%s;CAT=%s;BDAY=%s;NOTE=%s' % (fn, emails, cats, bday, note))
)PY";

// Returns one line per card, in file order. That holds because the script prints once per card and
// replaces line breaks in the note with a slash. Callers check for the vobject module first and
// skip without it.
std::vector<std::string> ReadBack(const std::string& cards) {
    const auto dir = MakeTempDir("menvara-vcard");
    icsvcf_test::WriteFile(dir / "cards.vcf", cards);
    std::istringstream output(icsvcf_test::RunPython(kVobjectScript, dir / "cards.vcf"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(output, line);) lines.push_back(line);
    return lines;
}

TEST(VCardReadBack, VobjectReadsEveryFlavour) {
    if (!icsvcf_test::PythonHasModule("vobject")) GTEST_SKIP() << "python3-vobject not available";
    auto d = Load(olmxml::ContactsDocument(SampleContacts()));
    for (int32_t flavour : {VCardFlavour::General, VCardFlavour::Apple, VCardFlavour::Package}) {
        std::string cards;
        // All contacts go into one text per flavour, so this also tests that a reader can tell
        // where one card ends and the next begins.
        for (const auto& contact : d->contacts) cards += ToVCard(*contact, flavour);
        const std::vector<std::string> got = ReadBack(cards);
        // This has to be a fatal check, because the lines are indexed below.
        ASSERT_EQ(got.size(), 3u) << flavour << "\n" << (got.empty() ? "" : got[0]);
        const std::string emails = std::string("ann@example.com,ann.home@example.net;IM=") +
                                   (flavour == VCardFlavour::Package ? "ann.im"
                                    : flavour == VCardFlavour::Apple ? "x-apple:ann.im"
                                                                     : "im:ann.im");
        // Only the start of the line is compared, as the rest of the note depends on the flavour.
        // "Work, private" must come back as one category, which shows that its escaped comma was
        // not taken for a separator.
        EXPECT_EQ(got[0].rfind("FN=Ann Lee-M\xC3\xBCller;EMAIL=" + emails +
                                   ";CAT=Friends|Work, private;BDAY=1980-05-17;NOTE=Met at the fair./Likes tea.",
                               0),
                  0u)
            << flavour << ": " << got[0];
        // The package flavour writes the hobbies as X-INTERESTS instead of putting them in the
        // note.
        if (flavour != VCardFlavour::Package) {
            EXPECT_NE(got[0].find("Hobbies: Sailing, chess"), std::string::npos) << got[0];
        }
        EXPECT_EQ(got[1], "FN=Stephan Waechter;EMAIL=;IM=;CAT=;BDAY=;NOTE=") << flavour;
    }
}

TEST(VCardReadBack, EveryContactOfTheSampleArchive) {
    MENVARA_SAMPLE_OR_SKIP(path, "Corrupted.olm");
    if (!icsvcf_test::PythonHasModule("vobject")) GTEST_SKIP() << "python3-vobject not available";
    std::vector<std::unique_ptr<ContactDocument>> documents;
    std::string cards;
    // The outer loops run over contacts and the inner one over flavours. The output therefore
    // holds three lines for the first contact, then three for the second.
    for (const auto& [entry, content] : ReadArchiveDocuments(path, "/Contacts.xml")) {
        documents.push_back(Load(content));
        for (const auto& contact : documents.back()->contacts)
            for (int32_t flavour : {VCardFlavour::General, VCardFlavour::Apple, VCardFlavour::Package})
                cards += ToVCard(*contact, flavour);
    }
    const std::vector<std::string> got = ReadBack(cards);
    ASSERT_EQ(got.size(), 6u) << (got.empty() ? cards : got[0]);
    // The Skype handle of the second contact is no mail address in any flavour.
    const char* handles[] = {"im:echo123", "x-apple:echo123", "echo123"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i], "FN=Stephan Waechter;EMAIL=fookessoftware-test@outlook.com;IM=;CAT=;BDAY=;NOTE=");
        EXPECT_EQ(got[3 + i].rfind(std::string("FN=Echo / Sound Test Service;EMAIL=;IM=") + handles[i] +
                                       ";CAT=;BDAY=;NOTE=Hi, this is Skype automatic sound test "
                                       "service. Add me to your contact list",
                                   0),
                  0u)
            << got[3 + i];
    }
}

// Messaging handles are IMPP URIs (or the package's X-MS-IMADDRESS), never mail
// addresses and never preferred ones, whatever type number the archive's
// messaging list gives them; a strict vobject reads them back.
TEST(VCardReadBack, MessagingHandlesAreNoMailAddresses) {
    OlmContactItem item;
    item.fields["OPFContactCopyDisplayName"] = "Echo / Sound Test Service";
    // Each handle covers its own case: one flagged as preferred, one that already has a URI scheme
    // and must keep it, one with characters that need percent-encoding, and a plain one. The type
    // numbers differ so that none of them can lead to an EMAIL line.
    item.imAddresses = {{"echo123", true, 3},
                        {"xmpp:ann@example.org", false, 0},
                        {"Ann Lee;x,y", false, 1},
                        {"ann.im", false, 5}};
    item.emailAddresses = {{"ann@example.com", true, 0}};
    const struct {
        int32_t flavour;
        std::vector<std::string> lines;
        // The package row expects the handles as plain text, so "Ann Lee;x,y" keeps its space and
        // punctuation. The other two expect URIs, where the same handle reads Ann%20Lee%3Bx%2Cy.
        std::string read;  // IMPP (or X-MS-IMADDRESS) values as vobject reads them
    } rows[] = {
        {VCardFlavour::General,
         {"\r\nIMPP:im:echo123\r\n", "\r\nIMPP:xmpp:ann@example.org\r\n", "\r\nIMPP:im:Ann%20Lee%3Bx%2Cy\r\n",
          "\r\nIMPP:im:ann.im\r\n"},
         "im:echo123,xmpp:ann@example.org,im:Ann%20Lee%3Bx%2Cy,im:ann.im"},
        {VCardFlavour::Apple,
         {"\r\nitem1.IMPP:x-apple:echo123\r\nitem1.X-ABLabel:IM Address\r\n",
          "\r\nitem2.IMPP:xmpp:ann@example.org\r\nitem2.X-ABLabel:IM Address\r\n"},
         "x-apple:echo123,xmpp:ann@example.org,x-apple:Ann%20Lee%3Bx%2Cy,x-apple:ann.im"},
        {VCardFlavour::Package,
         {"\r\nX-MS-IMADDRESS;CHARSET=UTF-8;TYPE=HOME:echo123\r\n"},
         "echo123,xmpp:ann@example.org,Ann Lee;x,y,ann.im"},
    };
    // Looked up once before the loop. Without the module the text checks still run for every
    // flavour, and only the reading back is left out.
    const bool vobject = icsvcf_test::PythonHasModule("vobject");
    for (const auto& row : rows) {
        const std::string card = Convert(item, row.flavour);
        for (const std::string& line : row.lines) EXPECT_NE(card.find(line), std::string::npos) << line << "\n" << card;
        // The one mail address is the only EMAIL line, and the only preferred one.
        size_t emails = 0;
        // Counts the word anywhere in the card, with or without an item prefix.
        for (size_t at = card.find("EMAIL"); at != std::string::npos; at = card.find("EMAIL", at + 1)) ++emails;
        EXPECT_EQ(emails, 1u) << card;
        EXPECT_NE(card.find("EMAIL;TYPE=WORK;TYPE=PREF;CHARSET=UTF-8:ann@example.com\r\n"), std::string::npos) << card;
        // The search begins at the address itself, because the PREF of its own line stands before
        // it. Only what follows the address is covered.
        EXPECT_EQ(card.find("PREF", card.find("ann@example.com")), std::string::npos) << card;
        if (!vobject) continue;
        const auto dir = MakeTempDir("menvara-vcard-im");
        icsvcf_test::WriteFile(dir / "card.vcf", card);
        // With validate=True, readOne raises an error for a card that breaks the vCard rules, and
        // the expected two lines are then not printed.
        EXPECT_EQ(icsvcf_test::RunPython(R"PY(
import sys, vobject
card = vobject.readOne(open(sys.argv[1], encoding='utf-8', newline='').read(), validate=True)
print(','.join(e.value for e in card.contents.get('email', [])))
print(','.join(e.value for e in card.contents.get('impp', []) + card.contents.get('x-ms-imaddress', [])))
)PY",
                                         dir / "card.vcf"),
                  "ann@example.com\n" + row.read + "\n")
            << card;
    }
}

}  // namespace
