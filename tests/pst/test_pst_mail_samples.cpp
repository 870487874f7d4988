// Every mail, contact and appointment of the real samples, converted through its asset
// into the in-memory database, committed, and read back through fresh objects after the
// database is reopened: subjects, recipients, attachment names and bytes, contact names,
// e-mail addresses and telephone numbers as the source has them.
#include <gtest/gtest.h>
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/DVData.h"
#include "common/StringUtilities.h"
#include "engine/AssetTypes.h"
#include "engine/MimeHelpers.h"
#include "formats/EMLStore.h"
#include "formats/MBOXStore.h"
#include "formats/VCFParser.h"
#include "formats/VCFStore.h"
#include "olm/OLMArchiveStore.h"
#include "olm/OLMAssets.h"
#include "olm/OLMContact.h"
#include "pst/GMimeToPSTMessageConverter.h"
#include "pst/OLMtoPSTMailConverter.h"
#include "tests/support/PstStore.h"
#include "tests/support/Samples.h"

using namespace DrovaneMIMEEngineCommon;
using DrovaneStringUtilities::UTF16LEBytesToWString;
using DrovaneStringUtilities::UTF8ToWString;
using DrovaneStringUtilities::WStringToUTF8;
using menvara::test::PstStore;
using menvara::test::ReadBack;

namespace {

// GLib returns the digest as a newly allocated string, so it is copied and then released with
// g_free. Expected and stored files both pass through here, which lets the comparisons hold 64 hex
// digits for each file instead of its bytes.
std::string Sha256(const std::vector<uint8_t>& bytes) {
    gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, bytes.data(), bytes.size());
    std::string text = hex;
    g_free(hex);
    return text;
}

// "YYYY-MM-DDTHH:MM:SS" (UTC) as the archive writes its times.
bool ReadArchiveTime(pugi::xml_node element, time_t& seconds) {
    std::tm parts{};
    // A missing element, or text in which fewer than six numbers can be read, gives false and
    // leaves seconds as it was. Text after the seconds is ignored.
    if (!element || std::sscanf(element.text().get(), "%4d-%2d-%2dT%2d:%2d:%2d", &parts.tm_year, &parts.tm_mon,
                                &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec) != 6)
        return false;
    // std::tm counts years from 1900 and months from 0, so 2021-03 becomes 121 and 2. timegm then
    // reads the parts as UTC, whatever zone the machine runs in.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    seconds = timegm(&parts);
    return true;
}

// What the source says of one mail.
struct ExpectedMail {
    std::string where;
    std::wstring subject;
    // A multiset, because the order of recipients is not compared but an address listed twice must
    // be stored twice.
    std::multiset<std::wstring> recipients;                  // addresses of To, Cc, Bcc
    std::multiset<std::pair<std::wstring, std::string>> files;  // (name, SHA-256), non-empty files
    std::wstring messageClass = L"IPM.Note";
    // Stays -1 for mail read from its MIME source. ExpectArchiveMail alone sets it, and there 0
    // means that the stored mail must have no delivery time at all.
    int64_t delivery = -1;  // seconds; 0 none, -1 not compared
};

// Filled by ExpectOlmContact or ExpectCard and compared in CheckContact. An empty name switches
// the name check off; the order matters only for handles, since the first one has a place of its
// own.
struct ExpectedContact {
    std::string where;
    std::wstring name;
    std::vector<std::wstring> emails;
    std::vector<std::wstring> phones;
    std::vector<std::wstring> handles;  // instant-messaging handles in the source's order
};

// The mail as the source's MIME form shows it, read with GMime.
ExpectedMail ExpectMail(const std::string& where, GMimeMessage* message) {
    ExpectedMail expected;
    expected.where = where;
    const char* subject = g_mime_message_get_subject(message);
    // A mail without a subject header gets an empty text here, and CheckMail reads that as a
    // demand that the subject property is absent, not that it is stored empty.
    expected.subject = subject ? UTF8ToWString(subject) : L"";
    for (auto type : {GMIME_ADDRESS_TYPE_TO, GMIME_ADDRESS_TYPE_CC, GMIME_ADDRESS_TYPE_BCC})
        for (const auto& [name, address] : MailboxesOf(g_mime_message_get_addresses(message, type)))
            expected.recipients.insert(address);
    // Signed and encrypted mail keeps its content as one protected attachment.
    GMimeObject* top = g_mime_message_get_mime_part(message);
    // The outermost part decides whether the mail is protected. A message without any content has
    // no such part, so the type can be null and both tests below allow for it.
    GMimeContentType* type = top ? g_mime_object_get_content_type(top) : nullptr;
    const bool isSigned = type && g_mime_content_type_is_type(type, "multipart", "signed");
    if (isSigned || (type && (g_mime_content_type_is_type(type, "application", "pkcs7-mime") ||
                              g_mime_content_type_is_type(type, "application", "x-pkcs7-mime"))))
    {
        // The empty digest marks content that is compared by name alone. CheckMail looks for
        // exactly this pair and then leaves the digests of the stored files empty too, so both
        // places must keep the same name and the same empty text. Returning early keeps the parts
        // inside the protected content from being expected as attachments of their own.
        expected.files.insert({L"SMIME.p7m", ""});
        expected.messageClass = isSigned ? L"IPM.Note.SMIME.MultipartSigned" : L"IPM.Note.SMIME";
        return expected;
    }
    MessageParts parts;
    g_mime_message_foreach(message, CollectMessageParts, &parts);
    std::vector<GMimeObjectPtr> all = parts.attachments;
    // Inline parts are expected as stored attachments just like the others. Appending them in this
    // order has no effect on the result, because the files end up in a multiset.
    all.insert(all.end(), parts.inlineParts.begin(), parts.inlineParts.end());
    for (const auto& part : all) {
        // Embedded messages and multiparts are no GMimePart and are passed over. CheckMail does
        // the matching thing on its side by counting only attachments whose method is 1.
        if (!GMIME_IS_PART(part.get())) continue;
        GMimeStream* stream = GetDecodedPartStream(GMIME_PART(part.get()));
        std::vector<uint8_t> bytes;
        if (stream) {
            char buffer[8192];
            // The read returns 0 at the end and a negative number on an error; both end the loop
            // and keep the bytes gathered so far.
            for (ssize_t n; (n = g_mime_stream_read(stream, buffer, sizeof buffer)) > 0;)
                bytes.insert(bytes.end(), buffer, buffer + n);
            g_object_unref(stream);
        }
        const char* name = g_mime_part_get_filename(GMIME_PART(part.get()));
        // Files without content are left out here and again in CheckMail, so an empty attachment
        // neither has to be stored nor counts as a surplus. A part without a file name is expected
        // under an empty name.
        if (!bytes.empty()) expected.files.insert({name ? UTF8ToWString(name) : L"", Sha256(bytes)});
    }
    return expected;
}

// Converts assets into one store and remembers, under the node id of each new message, what the
// source says about it. Convert or ConvertFolder may run many times; CheckAll comes last and
// compares every remembered entry with what the reopened database holds. The expectations come
// from the source and are never taken from the converter's result.
class SampleConversion {
public:
    PstStore store;
    // Built from store, so it has to stay declared after it: members are initialized in the order
    // of their declaration and destroyed in the reverse order.
    std::unique_ptr<PSTConversionContext> context = store.MakeContext();
    // The node id is the link between the two halves of the test, as it finds the same message
    // again after the reopen. The sizes of the three maps also serve as the numbers of converted
    // items.
    std::map<pstcore::node_id, ExpectedMail> mails;
    std::map<pstcore::node_id, ExpectedContact> contacts;
    std::map<pstcore::node_id, std::wstring> appointments;

    void Convert(const std::shared_ptr<IAsset>& asset, const std::string& where) {
        auto target = store.NewMessage();
        // The id has to be taken directly after NewMessage, while the new message is still the
        // last entry of made.
        const pstcore::node_id id = store.made.back();
        int result = -1;
        if (auto mail = std::dynamic_pointer_cast<IEmailAsset>(asset)) {
            // The expectation is recorded before the conversion runs, so a mail whose conversion
            // fails still has its entry and is still looked at in CheckAll.
            mails[id] = ExpectMailOf(*asset, where);
            result = mail->ConvertToPST(*context, target);
        } else if (auto contact = std::dynamic_pointer_cast<IContactAsset>(asset)) {
            if (auto olm = std::dynamic_pointer_cast<OLMContactAsset>(asset))
                contacts[id] = ExpectOlmContact(*olm->GetItem(), where);
            else if (auto card = std::dynamic_pointer_cast<VCFContactAsset>(asset))
                contacts[id] = ExpectCard(card->GetText(), where);
            result = contact->ConvertToPST(*context, target);
        } else if (auto event = std::dynamic_pointer_cast<ICalendarEventAsset>(asset)) {
            appointments[id] = UTF8ToWString(where);
            result = event->ConvertToPST(*context, target);
        } else {
            return;
        }
        // A fatal assertion leaves only this method. The caller goes on with its next item, so one
        // failing conversion does not hide the results of the others.
        ASSERT_EQ(result, 0) << where;
    }

    void ConvertFolder(const std::shared_ptr<IAssetFolder>& folder) {
        if (!folder) return;
        // A folder that gives no iterator still has its child folders visited below. A Begin that
        // fails is different: the assertion leaves the method and the children are not reached.
        if (auto it = folder->CreateIterator(0, nullptr, nullptr, nullptr)) {
            ASSERT_EQ(it->Begin(), 0);
            for (; it->IsValid(); it->Increment()) {
                auto asset = it->Current()->GetAsset();
                if (asset) Convert(asset, WStringToUTF8(folder->GetFullPath() + L"/" + asset->GetDescription()));
            }
        }
        // Goes down depth first, after the folder's own items. A null child is caught by the test
        // at the top of the method.
        for (const auto& child : folder->GetChildFolders()) ConvertFolder(child);
    }

    void CheckAll() {
        // Everything below reads through this second database object, so a value that lived only
        // in the objects used for writing would show up as missing.
        auto reopened = store.db->reopen();
        const auto problems = reopened->check();
        // The text after the check is evaluated only when the check fails, and then problems has
        // at least one entry, so front is not called on an empty list.
        EXPECT_TRUE(problems.empty()) << problems.front();
        for (const auto& [id, expected] : mails) CheckMail(ReadBack(reopened, id), expected);
        for (const auto& [id, expected] : contacts) CheckContact(ReadBack(reopened, id), expected);
        for (const auto& [id, where] : appointments) {
            ReadBack back(reopened, id);
            // Searching backwards from position 0 can match only at the very start, which makes
            // this a prefix test: IPM.Appointment passes, and so does a longer class that begins
            // with it.
            EXPECT_EQ(back.String(0x001A001F).rfind(L"IPM.Appointment", 0), 0u) << WStringToUTF8(where);
        }
    }

private:
    ExpectedMail ExpectMailOf(IAsset& asset, const std::string& where) {
        ByteVector bytes;
        if (auto olm = dynamic_cast<OLMEmailAsset*>(&asset)) {
            std::string source;
            // A mail that still has its raw source is judged by that source. One without it is
            // judged by the fields of the item instead, and only that way sets an expected
            // delivery time.
            if (olm->GetItem()->GetSource(source) && !source.empty()) {
                bytes.assign(source.begin(), source.end());
            } else {
                return ExpectArchiveMail(*olm, where);
            }
        } else if (auto parsed = dynamic_cast<ParsedEmailAssetBase*>(&asset)) {
            bytes = parsed->Bytes();
        }
        GMimeMessagePtr message = ParseMimeBytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // A fatal assertion cannot be used in a method that returns a value, so a mail that does
        // not parse is reported here and an expectation holding just its place is returned.
        EXPECT_TRUE(message) << where;
        if (message) return ExpectMail(where, message.get());
        ExpectedMail none;
        none.where = where;
        return none;
    }

    // A mail without its raw source: the item's own fields and the archive's files.
    static ExpectedMail ExpectArchiveMail(OLMEmailAsset& asset, const std::string& where) {
        const OLMEmailMessage& item = *asset.GetItem();
        ExpectedMail expected;
        expected.where = where;
        item.GetWString(0x0037001F, expected.subject);
        // Received as the archive kept it, else sent.
        time_t received = 0, sent = 0;
        // When neither time can be read the expectation becomes 0, not -1, so CheckMail then
        // insists that 0x0E060040 is missing.
        const pugi::xml_node email = item.Element();
        if (ReadArchiveTime(email.child("OPFMessageCopyReceivedTime"), received)) expected.delivery = received;
        else if (ReadArchiveTime(email.child("OPFMessageCopySentTime"), sent)) expected.delivery = sent;
        else expected.delivery = 0;
        for (auto it = item.RecipientsBegin(); it != item.RecipientsEnd(); ++it) {
            if (it->GetKind() < 1 || it->GetKind() > 3) continue;
            std::wstring name = UTF8ToWString(it->GetName()), address = UTF8ToWString(it->GetAddress());
            // Name and address are adjusted together, in place. Only the address is compared
            // afterwards; the name is needed just for the call.
            DrovaneStringUtilities::NormalizeNameAndAddress(name, address, false);
            expected.recipients.insert(address);
        }
        for (auto it = item.AttachmentsBegin(); it != item.AttachmentsEnd(); ++it) {
            // An attachment is expected only if its kind is 1, it names an entry and the archive
            // really holds that entry. Damaged archives can list files they no longer contain.
            if (it->GetKind() != 1 || it->GetURL().empty() || !item.HasAttachmentEntry(it->GetURL())) continue;
            ByteVector bytes;
            if (!asset.GetArchive()->ReadEntry(item.GetAttachmentEntryOffset(it->GetURL()), bytes) || bytes.empty())
                continue;
            expected.files.insert({UTF8ToWString(it->GetName()), Sha256(std::vector<uint8_t>(bytes.begin(), bytes.end()))});
        }
        return expected;
    }

    static ExpectedContact ExpectOlmContact(const OLMContact& contact, const std::string& where) {
        ExpectedContact expected;
        expected.where = where;
        contact.GetWString(ContactTag::DisplayName, expected.name);
        // The handles are read straight from the XML, in document order, because CheckContact
        // expects the first of them in the instant-messaging property and the rest in the body.
        for (pugi::xml_node entry : contact.Element().child("OPFContactCopyIMAddressList").children())
            if (pugi::xml_attribute address = entry.attribute("OPFContactEmailAddressAddress"))
                expected.handles.push_back(UTF8ToWString(address.value()));
        for (auto it = contact.EmailAddressesBegin(); it != contact.EmailAddressesEnd(); ++it)
            expected.emails.push_back(UTF8ToWString(it->address));
        for (const uint32_t tag : {ContactTag::MainPhone, ContactTag::HomePhone, ContactTag::HomePhone2,
                                   ContactTag::MobilePhone, ContactTag::Pager, ContactTag::HomeFax,
                                   ContactTag::BusinessPhone, ContactTag::BusinessPhone2, ContactTag::BusinessFax,
                                   ContactTag::AssistantPhone}) {
            std::wstring phone;
            if (contact.GetWString(tag, phone) && !phone.empty()) expected.phones.push_back(phone);
        }
        return expected;
    }

    static ExpectedContact ExpectCard(const std::string& text, const std::string& where) {
        VCFToContactViewConverter view;
        // The card is read in two ways: e-mail addresses and telephone numbers come from the
        // parsed view, while the name and the handles are cut out of the raw text below.
        EXPECT_EQ(view.ParseBytes(text), 0) << where;
        ExpectedContact expected;
        expected.where = where;
        // FN as written.
        const size_t fn = text.find("\nFN");
        if (fn != std::string::npos) {
            // The colon is looked for after the name, which skips parameters: a line FN;X=Y:Ann
            // Lee gives Ann Lee. The value stops before the line break, or at the end of the text
            // if there is none.
            const size_t colon = text.find(':', fn);
            const size_t end = text.find_first_of("\r\n", colon);
            expected.name = UTF8ToWString(text.substr(colon + 1, end - colon - 1));
        }
        // IMPP and X-MS-IMADDRESS values as written (the samples hold plain text).
        for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos;) {
            // Stepping past the line feed gives the start of a line and also moves the search
            // forward, so the loop ends. The first line of the card has no line feed before it and
            // is not examined.
            const size_t start = ++at;
            const size_t colon = text.find(':', start), end = text.find_first_of("\r\n", start);
            // The search for a colon may run on into a later line. A colon behind the end of this
            // line therefore means that the line has none.
            if (colon == std::string::npos || colon > end) continue;
            std::string name = text.substr(start, text.find_first_of(";:", start) - start);
            for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            // The value begins after the first colon and keeps later ones: impp;TYPE=home:xmpp:ann
            // gives the name IMPP and the handle xmpp:ann.
            if (name == "IMPP" || name == "X-MS-IMADDRESS")
                expected.handles.push_back(UTF8ToWString(text.substr(colon + 1, end - colon - 1)));
        }
        for (const auto& [type, list] : view.GetView().emails) expected.emails.insert(expected.emails.end(), list.begin(), list.end());
        for (const auto& [type, list] : view.GetView().phones) expected.phones.insert(expected.phones.end(), list.begin(), list.end());
        return expected;
    }

    static void CheckMail(ReadBack back, const ExpectedMail& expected) {
        const std::string& where = expected.where;
        EXPECT_EQ(back.String(0x001A001F), expected.messageClass) << where;
        if (expected.delivery == 0) {
            EXPECT_FALSE(back.Has(0x0E060040)) << where;
        } else if (expected.delivery > 0) {
            EXPECT_EQ(back.Time(0x0E060040), expected.delivery) << where;
        }
        if (expected.subject.empty()) EXPECT_FALSE(back.Has(0x0037001F)) << where;
        else EXPECT_EQ(back.String(0x0037001F), expected.subject) << where;

        std::multiset<std::wstring> recipients;
        auto& table = *back.message->get_recipient_table()->impl();
        for (uint64_t row = 0; row < table.size(); ++row) {
            // The cell holds UTF-16LE bytes of the address, which are turned into a wide string
            // before they can be compared.
            const auto cell = table.read_cell(row, 0x3003001F);
            recipients.insert(UTF16LEBytesToWString(cell.data(), cell.size()));
        }
        EXPECT_EQ(recipients, expected.recipients) << where;

        std::multiset<std::pair<std::wstring, std::string>> files;
        // Without this property the table is not asked for, and files stays empty. That still
        // fails below if the source had attachments.
        if (back.Has(0x0E1B000B)) {
            auto& t = *back.message->get_attachment_table()->impl();
            for (uint64_t row = 0; row < t.size(); ++row) {
                // The row id of the table is the node id of the attachment inside the message, so
                // the properties are read from the attachment itself and not from the table's
                // columns.
                pstcore::property_bag bag(back.message->get_node()->lookup(t.get_row_id(row)));
                if (bag.get_value_4(0x37050003) != 1) continue;
                const auto bytes = bag.prop_exists(0x37010102) ? bag.get_value_variable(0x37010102) : std::vector<uint8_t>{};
                if (bytes.empty()) continue;
                std::wstring name;
                if (bag.prop_exists(0x3707001F)) {
                    const auto n = bag.get_value_variable(0x3707001F);
                    name = UTF16LEBytesToWString(n.data(), n.size());
                }
                // Protected content is compared by name: its bytes are the entity as written.
                const bool isProtected = expected.files.count({L"SMIME.p7m", ""}) != 0;
                // If the mail is protected, every stored file gets an empty digest, yet a surplus
                // file still fails through its name or the number of entries.
                files.insert({name, isProtected ? "" : Sha256(bytes)});
            }
        }
        EXPECT_EQ(files, expected.files) << where;
    }

    static void CheckContact(ReadBack back, const ExpectedContact& expected) {
        const std::string& where = expected.where;
        EXPECT_EQ(back.String(0x001A001F), L"IPM.Contact") << where;
        if (!expected.name.empty()) {
            EXPECT_EQ(back.String(0x3001001F), expected.name) << where;
        }
        // Every address and number is in a property of its own or in the body.
        std::wstring all = back.Has(0x1000001F) ? back.String(0x1000001F) : L"";
        // The number of a named property is assigned by each store, so the tag is asked from the
        // reopened database. Values are joined with line feeds, which keeps the end of one and the
        // start of the next from forming a false match.
        for (const uint32_t lid : {0x8083u, 0x8093u, 0x80A3u, 0x8062u}) {
            const uint32_t tag = back.Named(PSETID_Address, lid, 0x001F);
            if (back.Has(tag)) all += L"\n" + back.String(tag);
        }
        // Walks the identifiers 0x3A00 to 0x3A30 as Unicode strings. For 0x3A08 the shift and the
        // type give the tag 0x3A08001F.
        for (uint32_t id = 0x3A00; id <= 0x3A30; ++id) {
            const uint32_t tag = (id << 16) | 0x001F;
            if (back.Has(tag)) all += L"\n" + back.String(tag);
        }
        for (const auto& email : expected.emails) EXPECT_NE(all.find(email), std::wstring::npos) << where;
        // The first handle in the instant-messaging slot, never in an e-mail slot; the
        // others in the body.
        const uint32_t im = back.Named(PSETID_Address, 0x8062, 0x001F);
        if (!expected.handles.empty()) {
            // If the name is unknown to the store or the property is missing, an empty text is
            // compared, which gives an ordinary failure showing the expected handle.
            EXPECT_EQ(im != 0 && back.Has(im) ? back.String(im) : L"", expected.handles[0]) << where;
        }
        for (const uint32_t lid : {0x8083u, 0x8093u, 0x80A3u}) {
            const uint32_t tag = back.Named(PSETID_Address, lid, 0x001F);
            if (tag == 0 || !back.Has(tag)) continue;
            for (const auto& handle : expected.handles) EXPECT_NE(back.String(tag), handle) << where;
        }
        const std::wstring body = back.Has(0x1000001F) ? back.String(0x1000001F) : L"";
        for (size_t i = 1; i < expected.handles.size(); ++i)
            EXPECT_NE(body.find(expected.handles[i]), std::wstring::npos) << where;
        for (const auto& phone : expected.phones) EXPECT_NE(all.find(phone), std::wstring::npos) << where;
    }
};

// CheckAll can compare only what was reached, so the fixed numbers of items are what catches a
// folder or an item that was skipped while walking the archive.
void ConvertArchive(const std::string& name, size_t mails, size_t contacts, size_t appointments) {
    MENVARA_SAMPLE_OR_SKIP(path, name);
    ::InitializeGMime();
    auto archive = std::make_shared<OLMArchiveStore>(path.string(), L"", ":memory:");
    ASSERT_EQ(archive->OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr), OpenStatus::Ok);
    SampleConversion run;
    run.ConvertFolder(archive->GetRootFolder(FolderType::StoreRoot));
    // These are not fatal, so a wrong number still lets CheckAll show how the converted items
    // fared.
    EXPECT_EQ(run.mails.size(), mails);
    EXPECT_EQ(run.contacts.size(), contacts);
    EXPECT_EQ(run.appointments.size(), appointments);
    run.CheckAll();
}

}  // namespace

TEST(PstMailSamples, SampleOlmArchive) { ConvertArchive("SampleOLM.olm", 22, 3, 0); }

TEST(PstMailSamples, CorruptedOlmArchive) { ConvertArchive("Corrupted.olm", 48, 2, 108); }

TEST(PstMailSamples, MailFilesAndVCards) {
    ::InitializeGMime();
    SampleConversion run;
    size_t found = 0;
    for (const char* name : {"Attachments.eml", "EmailWithAttandEmbedded.eml", "PreserveOriginalBoundaries.eml",
                             "emlWithHeaders.eml"}) {
        const auto path = menvara::test::SamplePath(name);
        // Each sample is optional here. Only when not one of them is found does the test skip
        // itself further down.
        if (path.empty()) continue;
        ++found;
        run.Convert(std::make_shared<EMLEmailAsset>(path), name);
    }
    for (const char* name : {"Contact.vcf", "gmail-contact.vcf"}) {
        const auto path = menvara::test::SamplePath(name);
        if (path.empty()) continue;
        ++found;
        run.Convert(std::make_shared<VCFContactAsset>(path), name);
    }
    if (const auto path = menvara::test::SamplePath("ExampleMbox.mbox"); !path.empty()) {
        ++found;
        auto store = MBOXAssetStore::Create(path.string(), L"", ":memory:", StoreType::Mbox);
        ASSERT_EQ(store->OpenStore(nullptr, nullptr, nullptr, false, false, nullptr, nullptr), OpenStatus::Ok);
        const size_t before = run.mails.size();
        run.ConvertFolder(store->GetRootFolder(FolderType::StoreRoot));
        // The default mail folder is tried only when the walk from the root brought no mail.
        // Walking both regardless could convert the same messages twice.
        if (run.mails.size() == before) run.ConvertFolder(store->GetDefaultFolder(FolderType::Mail));
        EXPECT_GT(run.mails.size(), before);
    }
    if (found == 0) MENVARA_SKIP_MISSING_SAMPLE("*.eml, *.vcf, ExampleMbox.mbox");
    EXPECT_EQ(run.contacts.size(), 2u);
    run.CheckAll();
}
