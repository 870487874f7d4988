#pragma once
// A contact of an archive contacts document: one "contact" element.
//
// Scalar properties are read through MAPI tags (see GetTagName); the lists and
// structured values that a tag cannot express (addresses, custom phones,
// children, picture, extra fields, custom dates) have readers of their own.
// The element points into its folder's document, which outlives the contact.
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/ByteVector.h"
#include "olm/XMLPropertyContainer.h"

// MAPI tags of contact properties. Named address properties are given by their
// bare 16-bit id; the rest are full tags (id << 16 | type).
namespace ContactTag {
constexpr uint32_t DisplayName = 0x3001001F;
constexpr uint32_t DisplayNameAlt = 0x0037001F;
constexpr uint32_t Account = 0x3A00001F;
constexpr uint32_t CallbackPhone = 0x3A02001F;
constexpr uint32_t Generation = 0x3A05001F;  // name suffix
constexpr uint32_t GivenName = 0x3A06001F;
constexpr uint32_t GovernmentId = 0x3A07001F;
constexpr uint32_t BusinessPhone = 0x3A08001F;
constexpr uint32_t HomePhone = 0x3A09001F;
constexpr uint32_t Language = 0x3A0C001F;
constexpr uint32_t Location = 0x3A0D001F;
constexpr uint32_t OrganizationalId = 0x3A10001F;
constexpr uint32_t Surname = 0x3A11001F;
constexpr uint32_t Company = 0x3A16001F;
constexpr uint32_t Title = 0x3A17001F;
constexpr uint32_t Department = 0x3A18001F;
constexpr uint32_t OfficeLocation = 0x3A19001F;
constexpr uint32_t MainPhone = 0x3A1A001F;
constexpr uint32_t BusinessPhone2 = 0x3A1B001F;
constexpr uint32_t MobilePhone = 0x3A1C001F;
constexpr uint32_t RadioPhone = 0x3A1D001F;
constexpr uint32_t CarPhone = 0x3A1E001F;
constexpr uint32_t OtherPhone = 0x3A1F001F;
constexpr uint32_t Pager = 0x3A21001F;
constexpr uint32_t PrimaryFax = 0x3A23001F;
constexpr uint32_t BusinessFax = 0x3A24001F;
constexpr uint32_t HomeFax = 0x3A25001F;
constexpr uint32_t BusinessCountry = 0x3A26001F;
constexpr uint32_t BusinessCity = 0x3A27001F;
constexpr uint32_t BusinessState = 0x3A28001F;
constexpr uint32_t BusinessStreet = 0x3A29001F;
constexpr uint32_t BusinessPostalCode = 0x3A2A001F;
constexpr uint32_t Telex = 0x3A2C001F;
constexpr uint32_t Isdn = 0x3A2D001F;
constexpr uint32_t AssistantPhone = 0x3A2E001F;
constexpr uint32_t HomePhone2 = 0x3A2F001F;
constexpr uint32_t Assistant = 0x3A30001F;
constexpr uint32_t AnniversaryTime = 0x3A410040;
constexpr uint32_t BirthdayTime = 0x3A420040;
constexpr uint32_t Hobbies = 0x3A43001F;
constexpr uint32_t MiddleName = 0x3A44001F;
constexpr uint32_t DisplayNamePrefix = 0x3A45001F;
constexpr uint32_t Profession = 0x3A46001F;
constexpr uint32_t PreferredByName = 0x3A47001F;
constexpr uint32_t SpouseName = 0x3A48001F;
constexpr uint32_t CustomerId = 0x3A4A001F;
constexpr uint32_t TtyTddPhone = 0x3A4B001F;
constexpr uint32_t FtpSite = 0x3A4C001F;
constexpr uint32_t Gender = 0x3A4D0002;
constexpr uint32_t ManagerName = 0x3A4E001F;
constexpr uint32_t Nickname = 0x3A4F001F;
constexpr uint32_t PersonalHomePage = 0x3A50001F;
constexpr uint32_t BusinessHomePage = 0x3A51001F;
constexpr uint32_t CompanyMainPhone = 0x3A57001F;
constexpr uint32_t HomeCity = 0x3A59001F;
constexpr uint32_t HomeCountry = 0x3A5A001F;
constexpr uint32_t HomePostalCode = 0x3A5B001F;
constexpr uint32_t HomeState = 0x3A5C001F;
constexpr uint32_t HomeStreet = 0x3A5D001F;
constexpr uint32_t HomePostOfficeBox = 0x3A5E001F;
constexpr uint32_t OtherCity = 0x3A5F001F;
constexpr uint32_t OtherCountry = 0x3A60001F;
constexpr uint32_t OtherPostalCode = 0x3A61001F;
constexpr uint32_t OtherState = 0x3A62001F;
constexpr uint32_t OtherStreet = 0x3A63001F;
constexpr uint32_t OtherPostOfficeBox = 0x3A64001F;
// Named properties.
constexpr uint32_t HomeAddressLabel = 0x801A;
constexpr uint32_t WorkAddressLabel = 0x801B;
constexpr uint32_t OtherAddressLabel = 0x801C;
constexpr uint32_t WorkStreet = 0x8045;
constexpr uint32_t WorkCity = 0x8046;
constexpr uint32_t WorkState = 0x8047;
constexpr uint32_t WorkPostalCode = 0x8048;
constexpr uint32_t WorkCountry = 0x8049;
constexpr uint32_t WorkPostOfficeBox = 0x804A;
constexpr uint32_t Billing = 0x8535;
}  // namespace ContactTag

// Kinds of contact address.
namespace OLMContactAddressType {
constexpr int Work = 0;
constexpr int Home = 1;
constexpr int Other = 2;
constexpr int InstantMessaging = 3;
}  // namespace OLMContactAddressType

struct OLMContactEmailAddress {
    std::string address;
    bool isDefault = false;
    int type = OLMContactAddressType::Work;  // 0 to 3
};

class OLMContact final : public IXMLPropertyContainer {
public:
    using EmailAddressIterator = std::vector<OLMContactEmailAddress>::const_iterator;

    explicit OLMContact(pugi::xml_node element);
    OLMContact(const OLMContact&) = delete;
    OLMContact& operator=(const OLMContact&) = delete;
    ~OLMContact() = default;

    // The contact tag table: 44 tags, 37 element names; nullptr otherwise.
    const char* GetTagName(uint32_t tag) const override;

    // The instant-messaging addresses (kind InstantMessaging whatever their stored
    // type), then the e-mail addresses, in document order; read on first use and kept.
    EmailAddressIterator EmailAddressesBegin() const;
    EmailAddressIterator EmailAddressesEnd() const;

    // Texts of "OPFContactCopyCustomPhone1", "...2", ... up to the first
    // missing number; empty texts included.
    std::vector<std::string> GetCustomPhones() const;
    // Category names of "OPFContactCopyCategoryList".
    std::vector<std::string> GetCategories() const;
    // Texts of the "string" children of "OPFContactCopyChildren".
    std::vector<std::string> GetChildren() const;
    // Appends the picture's base64 text (not decoded); false without a picture.
    bool GetPictureData(ByteVector& data) const;
    // Writes the picture's base64 text (without the line breaks and blanks it
    // may hold) in pieces of 72 characters, each followed by "\r\n ". False
    // without a picture; true and nothing written for an empty one.
    bool WritePictureFolded(std::ostream& out) const;
    // "OPFContactCopyNotesPlain"; empty when absent.
    std::string GetNotesPlain() const;
    // "Blood Type", "Astrological Sign" and "Custom 1" to "Custom 8", each
    // when its element is present.
    std::map<std::string, std::string> GetExtraFields() const;
    // "Date 1" and "Date 2", each when its element holds a date.
    std::map<std::string, time_t> GetCustomDates() const;


private:
    void LoadEmailAddresses() const;

    mutable std::shared_ptr<std::vector<OLMContactEmailAddress>> m_emailAddresses;
};
