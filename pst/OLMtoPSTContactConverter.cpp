/*
 * Maps an archive contact to PST properties, mostly through tables of tag pairs that CopyAll
 * walks, with separate code for named properties, lists, e-mail slots and the picture. Convert
 * runs the steps and passes one notes string along: WriteEmailAddresses puts the addresses that
 * find no free slot there, then extra fields and custom phones are appended. WriteNotes turns that
 * string into the body, so it has to come after all of them. The commit is the last step, after
 * the overridable methods have had their turn.
 */
#include "pst/OLMtoPSTContactConverter.h"

#include <string_view>

#include "common/Base64.h"
#include "common/ImageConversion.h"
#include "common/StringUtilities.h"
#include "common/TextHelpers.h"
#include "pst/PSTPropertyTags.h"

namespace DrovaneMIMEEngineCommon {

using DrovaneStringUtilities::NormalizeNameAndAddress;
using DrovaneStringUtilities::UTF8ToWString;

namespace {

// (tag read from the contact, tag written): plain properties copied as they are.
struct Copy {
    // A full tag, whose low 16 bits give the property type. CopyAll picks the getter and setter by
    // this tag alone, so both tags of a row must be of the same kind, text or time.
    uint32_t from;
    uint32_t to;
};

// A source tag may stand in several rows: DisplayName fills the subject of the message as well as
// its display name.
constexpr Copy kNames[] = {
    {PropTag::Surname, PropTag::Surname},         {PropTag::GivenName, PropTag::GivenName},
    {PropTag::MiddleName, PropTag::MiddleName},   {PropTag::DisplayNamePrefix, PropTag::DisplayNamePrefix},
    {PropTag::Generation, PropTag::Generation},   {PropTag::DisplayName, PropTag::Subject},
    {PropTag::DisplayName, PropTag::DisplayName}, {PropTag::Nickname, PropTag::Nickname},
};
constexpr Copy kAddressesAndPhones[] = {
    {PropTag::HomeAddressStreet, PropTag::HomeAddressStreet},
    {PropTag::HomeAddressCity, PropTag::HomeAddressCity},
    {PropTag::HomeAddressStateOrProvince, PropTag::HomeAddressStateOrProvince},
    {PropTag::HomeAddressPostalCode, PropTag::HomeAddressPostalCode},
    {PropTag::HomeAddressCountry, PropTag::HomeAddressCountry},
    {PropTag::StreetAddress, PropTag::StreetAddress},
    {PropTag::Locality, PropTag::Locality},
    {PropTag::StateOrProvince, PropTag::StateOrProvince},
    {PropTag::PostalCode, PropTag::PostalCode},
    {PropTag::Country, PropTag::Country},
};
// These are named properties, known by a number within a property set instead of a fixed tag, so
// they cannot go into a Copy table and get their own loop in Convert.
constexpr uint32_t kWorkAddress[] = {AddressLid::WorkAddressStreet, AddressLid::WorkAddressCity,
                                     AddressLid::WorkAddressState, AddressLid::WorkAddressPostalCode,
                                     AddressLid::WorkAddressCountry};
// Title is written twice, as the title and as the profession.
constexpr Copy kBusiness[] = {
    {PropTag::CompanyName, PropTag::CompanyName},
    {PropTag::DepartmentName, PropTag::DepartmentName},
    {PropTag::Title, PropTag::Title},
    {PropTag::Title, PropTag::Profession},
    {PropTag::Birthday, PropTag::Birthday},
    {PropTag::PrimaryTelephoneNumber, PropTag::PrimaryTelephoneNumber},
    {PropTag::HomeTelephoneNumber, PropTag::HomeTelephoneNumber},
    {PropTag::Home2TelephoneNumber, PropTag::Home2TelephoneNumber},
    {PropTag::MobileTelephoneNumber, PropTag::MobileTelephoneNumber},
    {PropTag::PagerTelephoneNumber, PropTag::PagerTelephoneNumber},
    {PropTag::HomeFaxNumber, PropTag::HomeFaxNumber},
    {PropTag::BusinessTelephoneNumber, PropTag::BusinessTelephoneNumber},
    {PropTag::Business2TelephoneNumber, PropTag::Business2TelephoneNumber},
    {PropTag::BusinessFaxNumber, PropTag::BusinessFaxNumber},
    {PropTag::PersonalHomePage, PropTag::PersonalHomePage},
    {PropTag::BusinessHomePage, PropTag::BusinessHomePage},
};
constexpr Copy kPersonal[] = {{PropTag::Hobbies, PropTag::Hobbies},
                              {PropTag::WeddingAnniversary, PropTag::WeddingAnniversary},
                              {PropTag::SpouseName, PropTag::SpouseName}};
constexpr Copy kOffice[] = {{PropTag::AssistantTelephoneNumber, PropTag::AssistantTelephoneNumber},
                            {PropTag::OfficeLocation, PropTag::OfficeLocation}};

// The array length N is deduced from the table, so rows can be added without keeping a count. A
// value the contact lacks leaves its target tag unwritten.
template <size_t N>
void CopyAll(const OLMContact& contact, const PSTMessage& message, const Copy (&rows)[N]) {
    for (const Copy& row : rows) {
        // The low half of a tag is its type, and 0x0040 is the MAPI time type: 0x3A420040 masks to
        // 0x0040 and is read with GetTime, while a tag ending in 001F is read as text. Every other
        // type takes the text branch, so tags of numbers or binary values do not belong in the
        // tables.
        if ((row.from & 0xFFFF) == 0x0040) {
            time_t value = 0;
            if (contact.GetTime(row.from, value)) SetTimeProp(message, row.to, value);
        } else {
            std::wstring value;
            if (contact.GetWString(row.from, value)) SetWStringProp(message, row.to, value);
        }
    }
}

// Drops empty entries, so the result can be empty even when the input is not.
std::vector<std::wstring> WideNonEmpty(const std::vector<std::string>& items) {
    std::vector<std::wstring> out;
    for (const std::string& item : items)
        if (!item.empty()) out.push_back(UTF8ToWString(item));
    return out;
}

}  // namespace

int OLMtoPSTContactConverter::Convert(const OLMContact& contact, const PSTMessage& message) {
    message->write_prop(PropTag::MessageClass, std::wstring(L"IPM.Contact"));
    message->write_prop(PropTag::MessageFlags, int32_t{0});

    // Read separately from the table copy because it is needed twice more: as the FileUnder value
    // and as the name in the entry ids of the e-mail slots. It stays empty for a contact without a
    // display name.
    std::wstring displayName;
    contact.GetWString(PropTag::DisplayName, displayName);
    CopyAll(contact, message, kNames);
    SetNamedWStringProp(message, m_context, AddressLid::FileUnder, PSETID_Address, displayName);
    CopyAll(contact, message, kAddressesAndPhones);
    for (const uint32_t lid : kWorkAddress) CopyNamedWStringProp(contact, message, lid, PSETID_Address, m_context);
    CopyAll(contact, message, kBusiness);

    WriteCategories(message, m_context, WideNonEmpty(contact.GetCategories()));
    CopyAll(contact, message, kPersonal);
    std::vector<std::wstring> children;
    for (const std::string& child : contact.GetChildren()) children.push_back(UTF8ToWString(child));
    // The property is left out for a contact without children.
    if (!children.empty()) message->write_prop(PropTag::ChildrensNames, children);
    CopyAll(contact, message, kOffice);

    std::wstring notes;
    WriteEmailAddresses(contact, message, notes, displayName);
    for (const auto& [label, text] : contact.GetExtraFields())
        notes += UTF8ToWString(label) + L" : " + UTF8ToWString(text) + L"\r\n";
    // Incremented before use, so the phones are numbered from 1 in archive order.
    int number = 0;
    for (const std::string& phone : contact.GetCustomPhones())
        notes += L"Custom Phone Number " + std::to_wstring(++number) + L" : " + UTF8ToWString(phone) + L"\r\n";

    WriteNotes(contact, notes, message);
    ExtraStep(contact, message);
    AddContactPicture(contact, message);
    // Comes last so that whatever WriteNotes, ExtraStep and AddContactPicture write, also in a
    // derived class, is part of the commit.
    message->commit();
    return 0;
}

// The first address of each kind takes that kind's slot; later ones of the same kind are appended
// to notes as labelled lines, so they end up in the body.
void OLMtoPSTContactConverter::WriteEmailAddresses(const OLMContact& contact, const PSTMessage& message,
                                                   std::wstring& notes, const std::wstring& displayName) {
    struct Slot {
        uint32_t address, originalName, addressType, entryId;
        const wchar_t* label;
    };
    // Indexed directly by the address kind, so the order of the rows must follow the numeric
    // values of the kinds.
    static const Slot kSlots[] = {
        {AddressLid::Email1EmailAddress, AddressLid::Email1OriginalDisplayName, AddressLid::Email1AddressType,
         AddressLid::Email1OriginalEntryId, L"Business Email Address : "},
        {AddressLid::Email2EmailAddress, AddressLid::Email2OriginalDisplayName, AddressLid::Email2AddressType,
         AddressLid::Email2OriginalEntryId, L"Home Email Address : "},
        {AddressLid::Email3EmailAddress, AddressLid::Email3OriginalDisplayName, AddressLid::Email3AddressType,
         AddressLid::Email3OriginalEntryId, L"Other Email Address : "},
    };
    bool used[4] = {false, false, false, false};
    for (auto it = contact.EmailAddressesBegin(); it != contact.EmailAddressesEnd(); ++it) {
        const std::wstring address = UTF8ToWString(it->address);
        const int kind = it->type;
        // Guards the indexing of used and kSlots below. An address of another kind is skipped and
        // does not reach the notes either.
        if (kind < 0 || kind > 3) continue;
        if (kind == OLMContactAddressType::InstantMessaging) {
            if (used[3]) {
                notes += L"Instant Messaging Address : " + address + L"\r\n";
            } else {
                used[3] = true;
                // A named property has no fixed tag, so its id is looked up first and then joined
                // with the string type to form one.
                const uint16_t id = GetNamedPropId(m_context, PSETID_Address, AddressLid::InstantMessagingAddress, true);
                SetWStringProp(message, pstcore::make_tag(id, pstcore::PT_UNICODE), address);
            }
            continue;
        }
        const Slot& slot = kSlots[kind];
        // With two home addresses, the first stays in the slot and the second becomes a "Home
        // Email Address : " line.
        if (used[kind]) {
            notes += slot.label + address + L"\r\n";
            continue;
        }
        used[kind] = true;
        SetNamedWStringProp(message, m_context, static_cast<uint16_t>(slot.address), PSETID_Address, address);
        SetNamedWStringProp(message, m_context, static_cast<uint16_t>(slot.originalName), PSETID_Address, address);
        SetNamedWStringProp(message, m_context, static_cast<uint16_t>(slot.addressType), PSETID_Address, L"SMTP");
        // The normalizer gets copies: displayName is shared by all addresses, and the slot has
        // already been given the address as the archive holds it.
        std::wstring name = displayName;
        std::wstring normalized = address;
        NormalizeNameAndAddress(name, normalized, false);
        SetNamedBinaryProp(message, m_context, slot.entryId, PSETID_Address,
                           pstcore::MakeOneOffEntryId(name, L"SMTP", normalized));
    }
}

// The contact's own text comes first, then a line of 27 dashes and the gathered notes. With
// gathered notes alone the body starts with the line break and the dashes; with neither, no body
// is written.
void OLMtoPSTContactConverter::WriteNotes(const OLMContact& contact, const std::wstring& notes,
                                          const PSTMessage& message) {
    const std::wstring plain = UTF8ToWString(contact.GetNotesPlain());
    if (plain.empty() && notes.empty()) return;
    std::wstring body = plain;
    if (!notes.empty()) body += L"\r\n" + std::wstring(27, L'-') + L"\r\n" + notes;
    message->write_prop(PropTag::Body, body);
}

// The picture arrives as Base64 text, is decoded and then converted to JPEG. Each stage that
// yields nothing ends the method before the message is touched.
void OLMtoPSTContactConverter::AddContactPicture(const OLMContact& contact, const PSTMessage& message) {
    ByteVector text;
    if (!contact.GetPictureData(text)) return;
    std::vector<unsigned char> decoded;
    DecodeBase64(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), decoded);
    if (decoded.empty()) return;
    std::vector<uint8_t> jpeg;
    ConvertImageToJPEG(std::vector<uint8_t>(decoded.begin(), decoded.end()), jpeg);
    if (jpeg.empty()) return;
    AddAttachmentByValue(message.get(), L"ContactPicture.jpg", L"", L"", L"ContactPicture.jpg", L"ContactPicture.jpg",
                         L"", jpeg, L".jpg", true);
    // Set after the attachment has been added, so a contact whose picture was left out does not
    // claim to have one.
    SetNamedBoolProp(message, m_context, AddressLid::HasPicture, PSETID_Address, true);
}

}  // namespace DrovaneMIMEEngineCommon
