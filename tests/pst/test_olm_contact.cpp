// Archive contacts to PST contacts, read back after the database is reopened.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <string>
#include <vector>

#include "olm/OLMContact.h"
#include "pst/OLMtoPSTContactConverter.h"
#include "tests/support/OlmItemDocuments.h"
#include "tests/support/PstStore.h"

using namespace DrovaneMIMEEngineCommon;
using menvara::test::OlmContactItem;
using menvara::test::PstStore;
using menvara::test::ReadBack;

namespace {

// A 1 x 1 PNG.
const char* const kPng =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

// Fixture for a full round trip: a contact is built as XML, converted into a new message and read
// from the reopened database. The store lives for one test, so a test that calls Convert several
// times gathers several contacts in one database.
class ArchiveContactToPst : public ::testing::Test {
protected:
    ReadBack Convert(const OlmContactItem& item) {
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_string(menvara::test::olmxml::ContactXml(item).c_str()));
        OLMContact contact(doc.first_child());
        OLMtoPSTContactConverter converter(*context, nullptr);
        EXPECT_EQ(converter.Convert(contact, store.NewMessage()), 0);
        auto reopened = store.db->reopen();
        const auto problems = reopened->check();
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(problems.empty()) << problems.front();
        // The last message made is the one this call converted; earlier calls in the same test
        // left theirs before it.
        return ReadBack(reopened, store.made.back());
    }

    // Must stay above context: members are initialised in the order declared, and the context is
    // made from the store.
    PstStore store;
    std::unique_ptr<PSTConversionContext> context = store.MakeContext();
};

TEST_F(ArchiveContactToPst, FieldsSlotsAndBody) {
    OlmContactItem item;
    item.fields = {{"OPFContactCopyDisplayName", "Ann Lee"},
                   {"OPFContactCopyFirstName", "Ann"},
                   {"OPFContactCopyLastName", "Lee"},
                   {"OPFContactCopyBusinessTitle", "Engineer"},
                   {"OPFContactCopyBusinessCity", "Springfield"},
                   {"OPFContactCopyCellPhone", "+1 555 0100"},
                   {"OPFContactCopyBirthday", "1955-06-15T00:00:00"},
                   {"OPFContactCopyNotesPlain", "Met at the fair."},
                   {"OPFContactCopyBloodType", "0+"}};
    // Both addresses of type 0 compete for the first slot (0x8083): the flagged one gets it and
    // the other goes to the body. Type 1 takes the second slot (0x8093), and the third (0x80A3)
    // stays empty.
    item.emailAddresses = {{"ann@work.example", true, 0}, {"ann2@work.example", false, 0}, {"ann@home.example", false, 1}};
    item.categories = {"Friends", "Work"};
    item.children = {"Kim"};
    ReadBack back = Convert(item);
    EXPECT_EQ(back.String(0x001A001F), L"IPM.Contact");
    EXPECT_EQ(back.String(0x0037001F), L"Ann Lee");
    EXPECT_EQ(back.String(0x3001001F), L"Ann Lee");
    EXPECT_EQ(back.String(0x3A17001F), L"Engineer");
    EXPECT_EQ(back.String(0x3A46001F), L"Engineer");
    EXPECT_EQ(back.String(0x3A27001F), L"Springfield");
    EXPECT_EQ(back.String(back.Named(PSETID_Address, 0x8046, 0x001F)), L"Springfield");
    EXPECT_EQ(back.String(0x3A1C001F), L"+1 555 0100");
    // The birthday lies before 1970, so its Unix time is negative: 5314 days before the epoch,
    // times 86400 seconds.
    EXPECT_EQ(back.Time(0x3A420040), -459129600);
    EXPECT_EQ(back.String(back.Named(PSETID_Address, 0x8083, 0x001F)), L"ann@work.example");
    EXPECT_EQ(back.String(back.Named(PSETID_Address, 0x8093, 0x001F)), L"ann@home.example");
    EXPECT_FALSE(back.Has(back.Named(PSETID_Address, 0x80A3, 0x001F)));
    // Categories on a map that did not have "Keywords" yet.
    EXPECT_EQ(back.Strings(back.NamedString(PS_PUBLIC_STRINGS, L"Keywords", 0x101F)),
              (std::vector<std::wstring>{L"Friends", L"Work"}));
    EXPECT_EQ(back.Strings(0x3A58101F), (std::vector<std::wstring>{L"Kim"}));
    // Values that found no property follow the notes, after a line of 27 dashes, one labelled line
    // each.
    EXPECT_EQ(back.String(0x1000001F), L"Met at the fair.\r\n" + std::wstring(27, L'-') +
                                           L"\r\nBusiness Email Address : ann2@work.example\r\nBlood Type : 0+\r\n");
    EXPECT_FALSE(back.Has(0x0E1B000B));
}

// An unusable picture costs the contact only its picture: Convert still expects status 0, and the
// name is still read back.
TEST_F(ArchiveContactToPst, PicturesBecomeJpegOrAreLeftOut) {
    const struct {
        const char* name;
        std::string picture;
        bool attached;
    } cases[] = {
        {"png", kPng, true},
        {"not an image", "bm90IGFuIGltYWdl", false},
        {"not base64", "!!!", false},
    };
    for (const auto& c : cases) {
        OlmContactItem item;
        item.fields = {{"OPFContactCopyDisplayName", "Pic"}, {"OPFContactAddPicture", c.picture}};
        ReadBack back = Convert(item);
        EXPECT_EQ(back.String(0x3001001F), L"Pic") << c.name;
        EXPECT_EQ(back.Has(0x0E1B000B), c.attached) << c.name;
        EXPECT_EQ(back.Has(back.Named(PSETID_Address, 0x8015, 0x000B)), c.attached) << c.name;
        if (!c.attached) continue;
        auto& t = *back.message->get_attachment_table()->impl();
        ASSERT_EQ(t.size(), 1u);
        pstcore::property_bag attachment(back.message->get_node()->lookup(t.get_row_id(0)));
        const auto bytes = attachment.get_value_variable(0x37010102);
        ASSERT_GE(bytes.size(), 2u);
        // FF D8 opens a JPEG stream, so the PNG was encoded anew and not copied through.
        EXPECT_EQ(bytes[0], 0xFF);
        EXPECT_EQ(bytes[1], 0xD8);
        EXPECT_NE(attachment.get_value_1(0x7FFF000B), 0);
        // Compared whole, not masked: the has-attachment bit 0x10 must be the one message flag
        // set.
        EXPECT_EQ(back.Long(0x0E070003), 0x10u);
    }
}

TEST_F(ArchiveContactToPst, InstantMessagingListEntriesAreInstantMessagingAddresses) {
    // The sample archive's Skype contact keeps its handle in the IM list with type 2.
    OlmContactItem item;
    item.fields = {{"OPFContactCopyDisplayName", "Echo"}};
    // The type numbers of this list must not be taken for e-mail types, or the type 0 entry would
    // land in the business slot 0x8083. The flagged entry takes the one messaging property,
    // 0x8062.
    item.imAddresses = {{"echo123", true, 2}, {"echo-work", false, 0}, {"echo-im", false, 5}};
    item.emailAddresses = {{"echo@home.example", false, 1}};
    ReadBack back = Convert(item);
    EXPECT_EQ(back.String(back.Named(PSETID_Address, 0x8062, 0x001F)), L"echo123");
    // A slot belongs to an address type, so the home address takes the second slot although the
    // first is empty.
    EXPECT_EQ(back.String(back.Named(PSETID_Address, 0x8093, 0x001F)), L"echo@home.example");
    for (const uint32_t lid : {0x8083u, 0x80A3u}) EXPECT_FALSE(back.Has(back.Named(PSETID_Address, lid, 0x001F))) << lid;
    EXPECT_EQ(back.String(0x1000001F), L"\r\n" + std::wstring(27, L'-') +
                                           L"\r\nInstant Messaging Address : echo-work\r\n"
                                           L"Instant Messaging Address : echo-im\r\n");
}

}  // namespace
