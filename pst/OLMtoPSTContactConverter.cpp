#include "pst/OLMtoPSTContactConverter.h"

#include <string_view>

#include "common/Base64.h"
#include "common/ImageConversion.h"
#include "common/StringUtilities.h"
#include "common/TextHelpers.h"

namespace DrovaneMIMEEngineCommon {

using DrovaneStringUtilities::NormalizeNameAndAddress;
using DrovaneStringUtilities::UTF8ToWString;

namespace {

constexpr uint32_t kTagBody = 0x1000001F;

// (tag read from the contact, tag written): plain properties copied as they are.
struct Copy {
    uint32_t from;
    uint32_t to;
};

constexpr Copy kNames[] = {
    {0x3A11001F, 0x3A11001F}, {0x3A06001F, 0x3A06001F}, {0x3A44001F, 0x3A44001F}, {0x3A45001F, 0x3A45001F},
    {0x3A05001F, 0x3A05001F}, {0x3001001F, 0x0037001F}, {0x3001001F, 0x3001001F}, {0x3A4F001F, 0x3A4F001F},
};
constexpr Copy kAddressesAndPhones[] = {
    {0x3A5D001F, 0x3A5D001F}, {0x3A59001F, 0x3A59001F}, {0x3A5C001F, 0x3A5C001F}, {0x3A5B001F, 0x3A5B001F},
    {0x3A5A001F, 0x3A5A001F}, {0x3A29001F, 0x3A29001F}, {0x3A27001F, 0x3A27001F}, {0x3A28001F, 0x3A28001F},
    {0x3A2A001F, 0x3A2A001F}, {0x3A26001F, 0x3A26001F},
};
constexpr uint32_t kWorkAddress[] = {0x8045, 0x8046, 0x8047, 0x8048, 0x8049};
constexpr Copy kBusiness[] = {
    {0x3A16001F, 0x3A16001F}, {0x3A18001F, 0x3A18001F}, {0x3A17001F, 0x3A17001F}, {0x3A17001F, 0x3A46001F},
    {0x3A420040, 0x3A420040}, {0x3A1A001F, 0x3A1A001F}, {0x3A09001F, 0x3A09001F}, {0x3A2F001F, 0x3A2F001F},
    {0x3A1C001F, 0x3A1C001F}, {0x3A21001F, 0x3A21001F}, {0x3A25001F, 0x3A25001F}, {0x3A08001F, 0x3A08001F},
    {0x3A1B001F, 0x3A1B001F}, {0x3A24001F, 0x3A24001F}, {0x3A50001F, 0x3A50001F}, {0x3A51001F, 0x3A51001F},
};
constexpr Copy kPersonal[] = {{0x3A43001F, 0x3A43001F}, {0x3A410040, 0x3A410040}, {0x3A48001F, 0x3A48001F}};
constexpr Copy kOffice[] = {{0x3A2E001F, 0x3A2E001F}, {0x3A19001F, 0x3A19001F}};

template <size_t N>
void CopyAll(const OLMContact& contact, const PSTMessage& message, const Copy (&rows)[N]) {
    for (const Copy& row : rows) {
        if ((row.from & 0xFFFF) == 0x0040) {
            time_t value = 0;
            if (contact.GetTime(row.from, value)) SetTimeProp(message, row.to, value);
        } else {
            std::wstring value;
            if (contact.GetWString(row.from, value)) SetWStringProp(message, row.to, value);
        }
    }
}

std::vector<std::wstring> WideNonEmpty(const std::vector<std::string>& items) {
    std::vector<std::wstring> out;
    for (const std::string& item : items)
        if (!item.empty()) out.push_back(UTF8ToWString(item));
    return out;
}

}  // namespace

int OLMtoPSTContactConverter::Convert(const OLMContact& contact, const PSTMessage& message) {
    message->write_prop(0x001A001F, std::wstring(L"IPM.Contact"));
    message->write_prop(0x0E070003, int32_t{0});

    std::wstring displayName;
    contact.GetWString(0x3001001F, displayName);
    CopyAll(contact, message, kNames);
    SetNamedWStringProp(message, m_context, 0x8005, PSETID_Address, displayName);
    CopyAll(contact, message, kAddressesAndPhones);
    for (const uint32_t lid : kWorkAddress) CopyNamedWStringProp(contact, message, lid, PSETID_Address, m_context);
    CopyAll(contact, message, kBusiness);

    const std::vector<std::wstring> categories = WideNonEmpty(contact.GetCategories());
    if (!categories.empty()) {
        const uint16_t id = GetNamedStringPropId(m_context, PS_PUBLIC_STRINGS, L"Keywords", true);
        message->write_prop(pstcore::make_tag(id, 0x101F), categories);
    }
    CopyAll(contact, message, kPersonal);
    std::vector<std::wstring> children;
    for (const std::string& child : contact.GetChildren()) children.push_back(UTF8ToWString(child));
    if (!children.empty()) message->write_prop(0x3A58101F, children);
    CopyAll(contact, message, kOffice);

    std::wstring notes;
    WriteEmailAddresses(contact, message, notes, displayName);
    for (const auto& [label, text] : contact.GetExtraFields())
        notes += UTF8ToWString(label) + L" : " + UTF8ToWString(text) + L"\r\n";
    int number = 0;
    for (const std::string& phone : contact.GetCustomPhones())
        notes += L"Custom Phone Number " + std::to_wstring(++number) + L" : " + UTF8ToWString(phone) + L"\r\n";

    WriteNotes(contact, notes, message);
    ExtraStep(contact, message);
    AddContactPicture(contact, message);
    message->commit();
    return 0;
}

void OLMtoPSTContactConverter::WriteEmailAddresses(const OLMContact& contact, const PSTMessage& message,
                                                   std::wstring& notes, const std::wstring& displayName) {
    struct Slot {
        uint32_t address, originalName, addressType, entryId;
        const wchar_t* label;
    };
    static const Slot kSlots[] = {
        {0x8083, 0x8084, 0x8082, 0x8085, L"Business Email Address : "},
        {0x8093, 0x8094, 0x8092, 0x8095, L"Home Email Address : "},
        {0x80A3, 0x80A4, 0x80A2, 0x80A5, L"Other Email Address : "},
    };
    bool used[4] = {false, false, false, false};
    for (auto it = contact.EmailAddressesBegin(); it != contact.EmailAddressesEnd(); ++it) {
        const std::wstring address = UTF8ToWString(it->address);
        const int kind = it->type;
        if (kind < 0 || kind > 3) continue;
        if (kind == OLMContactAddressType::InstantMessaging) {
            if (used[3]) {
                notes += L"Instant Messaging Address : " + address + L"\r\n";
            } else {
                used[3] = true;
                SetWStringProp(message, pstcore::make_tag(GetNamedPropId(m_context, PSETID_Address, 0x8062, true), 0x001F),
                               address);
            }
            continue;
        }
        const Slot& slot = kSlots[kind];
        if (used[kind]) {
            notes += slot.label + address + L"\r\n";
            continue;
        }
        used[kind] = true;
        SetNamedWStringProp(message, m_context, static_cast<uint16_t>(slot.address), PSETID_Address, address);
        SetNamedWStringProp(message, m_context, static_cast<uint16_t>(slot.originalName), PSETID_Address, address);
        SetNamedWStringProp(message, m_context, static_cast<uint16_t>(slot.addressType), PSETID_Address, L"SMTP");
        std::wstring name = displayName;
        std::wstring normalized = address;
        NormalizeNameAndAddress(name, normalized, false);
        SetNamedBinaryProp(message, m_context, slot.entryId, PSETID_Address,
                           pstcore::MakeOneOffEntryId(name, L"SMTP", normalized));
    }
}

void OLMtoPSTContactConverter::WriteNotes(const OLMContact& contact, const std::wstring& notes,
                                          const PSTMessage& message) {
    const std::wstring plain = UTF8ToWString(contact.GetNotesPlain());
    if (plain.empty() && notes.empty()) return;
    std::wstring body = plain;
    if (!notes.empty()) body += L"\r\n" + std::wstring(27, L'-') + L"\r\n" + notes;
    message->write_prop(kTagBody, body);
}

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
    SetNamedBoolProp(message, m_context, 0x8015, PSETID_Address, true);
}

}  // namespace DrovaneMIMEEngineCommon
