/*
 * Turns one contact element of an archive document into values a converter can use. Scalar
 * properties go through a table from numeric tag to child element name, while lists and composite
 * values have readers that walk the element themselves. The readers work straight from the XML
 * handle held by the base class and build a fresh result on each call. The e-mail and messaging
 * addresses are the exception: they are gathered on first request and kept, so that a begin and an
 * end iterator belong to the same vector.
 */
#include "olm/OLMContact.h"


#include <string_view>

namespace {

// Stored address type to the contact's address kind.
int MapAddressType(int stored) {
    // The stored numbers and the result codes are separate scales that agree only in part: a
    // stored 5 becomes InstantMessaging (3), while a stored 3 becomes Other (2). A stored value
    // must therefore pass through here and not be used as a kind directly.
    switch (stored) {
        case 0:
            return OLMContactAddressType::Work;
        case 1:
            return OLMContactAddressType::Home;
        case 5:
            return OLMContactAddressType::InstantMessaging;
        default:
            return OLMContactAddressType::Other;
    }
}

// With the blank that starts a continuation line, a full piece makes a line of 73 characters,
// within the 75 that vCard folding recommends.
constexpr size_t kPicturePiece = 72;

}  // namespace

OLMContact::OLMContact(pugi::xml_node element) : IXMLPropertyContainer(element) {}

// Tags that share a result are aliases for one element: BusinessCity (0x3A27001F) and WorkCity
// (0x8046) both read the business city. The element names are not regular enough to be built from
// a pattern; the main phone's, for one, lacks the "Copy" part. A tag of ContactTag without a case
// here, such as CarPhone, yields nullptr.
const char* OLMContact::GetTagName(uint32_t tag) const {
    using namespace ContactTag;
    switch (tag) {
        case WorkStreet:
        case BusinessStreet:
            return "OPFContactCopyBusinessStreetAddress";
        case WorkCity:
        case BusinessCity:
            return "OPFContactCopyBusinessCity";
        case WorkState:
        case BusinessState:
            return "OPFContactCopyBusinessState";
        case WorkPostalCode:
        case BusinessPostalCode:
            return "OPFContactCopyBusinessZip";
        case WorkCountry:
        case BusinessCountry:
            return "OPFContactCopyBusinessCountry";
        case DisplayNameAlt:
        case DisplayName:
            return "OPFContactCopyDisplayName";
        case Generation:
            return "OPFContactCopySetNameSuffix";
        case GivenName:
            return "OPFContactCopyFirstName";
        case BusinessPhone:
            return "OPFContactCopyBusinessPhone";
        case HomePhone:
            return "OPFContactCopyHomePhone";
        case Surname:
            return "OPFContactCopyLastName";
        case Company:
            return "OPFContactCopyBusinessCompany";
        case Title:
        case Profession:
            return "OPFContactCopyBusinessTitle";
        case Department:
            return "OPFContactCopyBusinessDepartment";
        case OfficeLocation:
            return "OPFContactCopyBusinessOffice";
        case MainPhone:
            return "OPFContactMainPhone";
        case BusinessPhone2:
            return "OPFContactCopyBusinessPhone2";
        case MobilePhone:
            return "OPFContactCopyCellPhone";
        case Pager:
            return "OPFContactCopyPager";
        case BusinessFax:
            return "OPFContactCopyBusinessFax";
        case HomeFax:
            return "OPFContactCopyHomeFax";
        case AssistantPhone:
            return "OPFContactCopyAssistantPhone";
        case HomePhone2:
            return "OPFContactCopyHomePhone2";
        case AnniversaryTime:
            return "OPFContactCopyAnniversary";
        case BirthdayTime:
            return "OPFContactCopyBirthday";
        case Hobbies:
            return "OPFContactCopyInterests";
        case MiddleName:
            return "OPFContactCopyMiddleName";
        // The element called Title holds the name prefix; the job title comes from the
        // BusinessTitle element above.
        case DisplayNamePrefix:
            return "OPFContactCopyTitle";
        case SpouseName:
            return "OPFContactCopySpousesName";
        case Nickname:
            return "OPFContactCopyNickName";
        case PersonalHomePage:
            return "OPFContactCopyHomeWebPage";
        case BusinessHomePage:
            return "OPFContactCopyBusinessHomePage";
        case HomeCity:
            return "OPFContactCopyHomeCity";
        case HomeCountry:
            return "OPFContactCopyHomeCountry";
        case HomePostalCode:
            return "OPFContactCopyHomeZip";
        case HomeState:
            return "OPFContactCopyHomeState";
        case HomeStreet:
            return "OPFContactCopyHomeStreetAddress";
        default:
            return nullptr;
    }
}

void OLMContact::LoadEmailAddresses() const {
    // The pointer itself marks the load as done, so a contact without addresses, which gets an
    // empty vector, is not searched again.
    if (m_emailAddresses) return;
    auto addresses = std::make_shared<std::vector<OLMContactEmailAddress>>();
    for (const char* listName : {"OPFContactCopyIMAddressList", "OPFContactCopyEmailAddressList"}) {
        // An entry of the messaging list is a messaging handle whatever its type
        // number says (the archive numbers those entries like mail addresses).
        const bool messaging = std::string_view(listName) == "OPFContactCopyIMAddressList";
        ForEachChildElement(m_element.child(listName), [&](pugi::xml_node entry) {
            pugi::xml_attribute address = entry.attribute("OPFContactEmailAddressAddress");
            // Only an entry lacking the attribute is skipped; one with an empty address is kept,
            // so callers can meet an empty string.
            if (!address) return;
            // A missing type reads as 0 and so becomes Work; a missing default flag reads as
            // false.
            addresses->push_back({address.value(), entry.attribute("OPFContactEmailAddressIsDefault").as_bool(false),
                                  messaging ? OLMContactAddressType::InstantMessaging
                                            : MapAddressType(entry.attribute("OPFContactEmailAddressType").as_int(0))});
        });
    }
    // Stored only once complete, and not replaced afterwards, so iterators already handed out stay
    // valid as long as the contact does.
    m_emailAddresses = std::move(addresses);
}

OLMContact::EmailAddressIterator OLMContact::EmailAddressesBegin() const {
    LoadEmailAddresses();
    return m_emailAddresses->cbegin();
}

OLMContact::EmailAddressIterator OLMContact::EmailAddressesEnd() const {
    LoadEmailAddresses();
    return m_emailAddresses->cend();
}

std::vector<std::string> OLMContact::GetCustomPhones() const {
    std::vector<std::string> phones;
    for (int i = 1;; ++i) {
        pugi::xml_node phone = m_element.child(("OPFContactCopyCustomPhone" + std::to_string(i)).c_str());
        // Numbering is taken to be without gaps: with phones 1, 2 and 4 present, only the first
        // two are returned.
        if (!phone) break;
        phones.push_back(ElementText(phone));
    }
    return phones;
}

std::vector<std::string> OLMContact::GetCategories() const {
    return CategoryNames(m_element.child("OPFContactCopyCategoryList"));
}

std::vector<std::string> OLMContact::GetChildren() const {
    std::vector<std::string> children;
    // A missing parent gives a null node, whose child range is empty, so the result is then an
    // empty vector.
    for (pugi::xml_node child : m_element.child("OPFContactCopyChildren").children("string"))
        children.push_back(ElementText(child));
    return children;
}

bool OLMContact::GetPictureData(ByteVector& data) const {
    pugi::xml_node picture = m_element.child("OPFContactAddPicture");
    if (!picture) return false;
    const std::string text = ElementText(picture);
    // Added after whatever the caller's buffer already holds, with any line breaks in the stored
    // text left in, unlike WritePictureFolded.
    data.insert(data.end(), text.begin(), text.end());
    return true;
}

bool OLMContact::WritePictureFolded(std::ostream& out) const {
    pugi::xml_node picture = m_element.child("OPFContactAddPicture");
    if (!picture) return false;
    std::string text = ElementText(picture);
    // Line breaks and blanks inside the stored base64 are no part of it; written
    // as they stand they would end the PHOTO line in the middle of the picture.
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; });
    // A text of 100 characters goes out as 72 and then 28. The last piece also gets the line break
    // and blank, so the output ends inside a continuation line and the caller writes on from
    // there.
    for (size_t at = 0; at < text.size(); at += kPicturePiece) {
        out.write(text.data() + at, static_cast<std::streamsize>(std::min(kPicturePiece, text.size() - at)));
        out << "\r\n ";
    }
    return true;
}

std::string OLMContact::GetNotesPlain() const { return ElementText(m_element.child("OPFContactCopyNotesPlain")); }

std::map<std::string, std::string> OLMContact::GetExtraFields() const {
    std::map<std::string, std::string> fields;
    auto add = [&](const std::string& label, const std::string& elementName) {
        pugi::xml_node node = m_element.child(elementName.c_str());
        // An element that is present but empty still gets its entry; only a missing one leaves the
        // label out.
        if (node) fields[label] = ElementText(node);
    };
    add("Blood Type", "OPFContactCopyBloodType");
    add("Astrological Sign", "OPFContactCopyAstrologySign");
    for (int i = 1; i <= 8; ++i) {
        const std::string number = std::to_string(i);
        add("Custom " + number,
            i <= 4 ? "OPFContactCopyCustom" + number + "Data" : "OPFContactCustomData" + number);
    }
    return fields;
}

std::map<std::string, time_t> OLMContact::GetCustomDates() const {
    std::map<std::string, time_t> dates;
    for (int i = 1; i <= 2; ++i) {
        const std::string number = std::to_string(i);
        pugi::xml_node node = m_element.child(("OPFContactCopyCustomDate" + number).c_str());
        time_t value = 0;
        // A date that does not read is no date.
        if (node && ReadTime(ElementText(node), value)) dates["Date " + number] = value;
    }
    return dates;
}
