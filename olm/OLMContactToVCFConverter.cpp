/*
 * Turns one contact into a vCard 3.0 object on a stream. Convert writes the properties in a fixed
 * order and shares one VCardWriter with the helper functions, which carries the stream, the
 * contact, the flavour, the next item number and the text gathered for the NOTE. Each property
 * starts with its own CRLF and leaves its line open, so whatever is written next closes it and the
 * END line closes the last one. Fields without a standard place are handled after the common ones
 * and before the NOTE, because for many of them the NOTE is where they end up. The note, the
 * further properties and the photo go through virtual methods that a derived class can replace.
 */
#include "olm/OLMContactToVCFConverter.h"

#include "common/DVDate.h"
#include "common/StringUtilities.h"
#include "engine/MailEncodings.h"
#include "olm/OLMContact.h"

#include <unicode/timezone.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <sstream>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kCharset = "UTF-8";

// The day is taken in GMT, so the result does not depend on the zone of the machine: time 0 gives
// "1970-01-01", where a zone west of Greenwich would give the day before. The quotes in the
// pattern mark the hyphens as literal text.
std::string DateText(time_t t) { return FormatDateWithPattern(t, "yyyy'-'MM'-'dd", icu::TimeZone::getGMT()); }

// A text stored as is on a property line (addresses): line breaks inside it
// must not end the line, so they become spaces.
std::string OnOneLine(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

// An instant-messaging handle as the URI an IMPP value is: kept when it already
// names a messaging scheme ("xmpp:ann@example.org"), otherwise put under
// `scheme`, the one for a handle whose service is not known. Characters that
// may not stand in a URI, or that would end the vCard value, are
// percent-encoded; other UTF-8 text is kept.
std::string ImUri(const std::string& handle, std::string_view scheme) {
    // Compared with a lower-cased prefix, so new entries must be lower case to match.
    static constexpr std::string_view kSchemes[] = {"aim", "gtalk", "icq", "im", "irc", "ircs", "matrix", "msnim",
                                                    "sip", "sips", "skype", "x-apple", "xmpp", "ymsgr"};
    std::string uri = std::string(scheme) + ':';
    std::string_view rest = handle;
    const size_t colon = handle.find(':');
    // A colon alone does not make a scheme. "XMPP:ann" becomes "xmpp:ann", but "team:ann" has no
    // listed prefix, so it stays whole and becomes "im:team:ann" when the scheme is "im".
    if (colon != std::string::npos) {
        std::string prefix = handle.substr(0, colon);
        // The cast to unsigned char is required: std::tolower is undefined for the negative values
        // that UTF-8 bytes have where char is signed.
        for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (std::find(std::begin(kSchemes), std::end(kSchemes), prefix) != std::end(kSchemes)) {
            uri = prefix + ':';
            rest = rest.substr(colon + 1);
        }
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char c : rest) {
        // Unsigned again, so that UTF-8 bytes from 0x80 up are not taken for control characters by
        // the test below and the shift gives a valid index into kHex.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F || std::string_view("\"%<>\\^`{|},;").find(c) != std::string_view::npos) {
            uri += '%';
            // High half first, then the low half: a semicolon is 0x3B, so it becomes "%3B", and a
            // space becomes "%20".
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0x0F];
        } else {
            uri += c;
        }
    }
    return uri;
}

// State of one conversion.
class VCardWriter {
public:
    // Keeps references to the stream and the contact, so both must outlive the writer.
    VCardWriter(std::ostream& out, const OLMContact& contact, int32_t flavour)
        : m_out(out), m_contact(contact), m_flavour(flavour) {}

    // The value starts empty, and an empty result is what the callers treat as "nothing to write".
    // Pass false for escape when the text is bound for the NOTE: WriteNote escapes the whole note,
    // and text escaped before that would be escaped twice.
    std::string Text(uint32_t tag, bool escape = true) const {
        std::string value;
        m_contact.GetTextValue(tag, value, escape);
        return value;
    }

    // prefix + charset + ":" + value
    void Property(std::string_view prefix, const std::string& value) {
        // The prefix has to bring the leading CRLF and end in "CHARSET=". The value is written as
        // it comes, so the caller must have escaped it.
        m_out << prefix << kCharset << ':' << value;
    }
    void PropertyIfAny(std::string_view prefix, uint32_t tag) {
        const std::string value = Text(tag);
        if (!value.empty()) Property(prefix, value);
    }
    // Components joined by ";", written when the joined text has at least
    // minLength characters (that is, when any component is non-empty).
    void Structured(std::string_view prefix, std::string_view afterCharset, std::initializer_list<uint32_t> tags,
                    size_t minLength) {
        // Empty components keep their separators, because a reader tells the components apart by
        // position. minLength is therefore the number of separators plus one: five name parts have
        // four semicolons, so an empty name is 4 characters and is dropped, while a lone surname
        // "Li" gives "Li;;;;", 6 characters, and is written.
        std::string value;
        bool first = true;
        for (uint32_t tag : tags) {
            if (!first) value += ';';
            value += Text(tag);
            first = false;
        }
        if (value.size() >= minLength) m_out << prefix << kCharset << afterCharset << ':' << value;
    }

    // A numbered item group "itemN.<property>:<value>" + "itemN.X-ABLabel:<label>".
    void ItemGroup(std::string_view property, const std::string& value, std::string_view label) {
        // The leading CRLF is part of the string, so using it twice opens both lines. The first
        // phone gives "item1.TEL:555" and "item1.X-ABLabel:Phone 1"; the shared number is what
        // ties the label to its value. Neither value nor label is escaped here.
        const std::string item = "\r\nitem" + std::to_string(m_item);
        m_out << item << '.' << property << ':' << value << item << ".X-ABLabel:" << label;
        // Raised only after both lines are out, so the next group gets a number of its own.
        ++m_item;
    }

    // Appends "label value" to the extra text that goes into the NOTE.
    void Extra(std::string_view label, const std::string& value) {
        // The break goes before an entry, not after it, so the collected text never ends in an
        // empty line.
        if (!m_extra.empty()) m_extra += "\r\n";
        m_extra += label;
        m_extra += value;
    }
    void ExtraIfAny(std::string_view label, uint32_t tag) {
        const std::string value = Text(tag, false);
        if (!value.empty()) Extra(label, value);
    }

    std::ostream& m_out;
    const OLMContact& m_contact;
    // The code tests for the Apple and Package values; any other number behaves as the general
    // flavour.
    int32_t m_flavour;
    // Runs on through phones, addresses and flavour properties. Restarting it within a card would
    // give two groups the same number and mix up their labels.
    int m_item = 1;
    // Raw text, one entry after another; WriteNote escapes it.
    std::string m_extra;
};

// Writes the fixed phone fields first, then the contact's own custom phones. The order of the
// table is the order of the lines in the card.
void WriteTelephones(VCardWriter& w) {
    using namespace ContactTag;
    static constexpr struct {
        uint32_t tag;
        const char* prefix;
    } kPhones[] = {
        {MainPhone, "\r\nTEL;TYPE=PREF;CHARSET="},
        {HomePhone, "\r\nTEL;TYPE=HOME,PREF;CHARSET="},
        {HomePhone2, "\r\nTEL;TYPE=HOME;CHARSET="},
        {MobilePhone, "\r\nTEL;TYPE=CELL;CHARSET="},
        {CarPhone, "\r\nTEL;TYPE=X-CAR;CHARSET="},
        {Pager, "\r\nTEL;TYPE=PAGER;CHARSET="},
        {Isdn, "\r\nTEL;TYPE=X-ISDN;CHARSET="},
        {HomeFax, "\r\nTEL;TYPE=FAX,HOME,PREF;CHARSET="},
        {CompanyMainPhone, "\r\nTEL;TYPE=WORK,PREF;CHARSET="},
        {BusinessPhone, "\r\nTEL;TYPE=WORK,PREF;CHARSET="},
        {BusinessPhone2, "\r\nTEL;TYPE=WORK;CHARSET="},
        {PrimaryFax, "\r\nTEL;TYPE=FAX,PREF;CHARSET="},
        {BusinessFax, "\r\nTEL;TYPE=FAX,WORK;CHARSET="},
    };
    for (const auto& phone : kPhones) w.PropertyIfAny(phone.prefix, phone.tag);

    const std::vector<std::string> custom = w.m_contact.GetCustomPhones();
    for (size_t n = 0; n < custom.size(); ++n) {
        // These numbers are escaped here, while the table entries above get their escaped form
        // from Text.
        const std::string value = DrovaneStringUtilities::EscapeAndFoldTextValue(custom[n]);
        // The Apple-style label carries the position counted from 1, so the first custom phone is
        // "Phone 1". Other flavours share one TYPE and lose the position.
        if (w.m_flavour == VCardFlavour::Apple)
            w.ItemGroup("TEL", value, "Phone " + std::to_string(n + 1));
        else
            w.Property("\r\nTEL;TYPE=CUSTOM;CHARSET=", value);
    }
}

// Writes the addresses in the contact's order, choosing the property by address type first and
// flavour second.
void WriteAddresses(VCardWriter& w) {
    for (auto it = w.m_contact.EmailAddressesBegin(); it != w.m_contact.EmailAddressesEnd(); ++it) {
        const std::string address = OnOneLine(it->address);
        // Carries its own semicolon so that it can vanish without a trace: a default work address
        // gives "EMAIL;TYPE=WORK;TYPE=PREF;CHARSET=UTF-8:", any other work address
        // "EMAIL;TYPE=WORK;CHARSET=UTF-8:".
        const char* pref = it->isDefault ? "TYPE=PREF;" : "";
        auto email = [&](const char* type) {
            w.m_out << "\r\nEMAIL;TYPE=" << type << ';' << pref << "CHARSET=" << kCharset << ':' << address;
        };
        switch (it->type) {
            case OLMContactAddressType::Work:
                email("WORK");
                break;
            case OLMContactAddressType::Home:
                email("HOME");
                break;
            case OLMContactAddressType::InstantMessaging:
                // A messaging handle is no mail address: readers would offer to
                // write to it (as the preferred address when it is the default).
                if (w.m_flavour == VCardFlavour::Package) {
                    // A text value: commas and semicolons in a handle are escaped.
                    w.m_out << "\r\nX-MS-IMADDRESS;CHARSET=" << kCharset
                            << ";TYPE=HOME:" << DrovaneStringUtilities::EscapeAndFoldTextValue(it->address);
                    break;
                }
                if (w.m_flavour == VCardFlavour::Apple) {
                    // A handle without a known scheme goes under "x-apple" here and under "im" in
                    // the general flavour below. The label "IM Address" is the same for every
                    // handle.
                    w.ItemGroup("IMPP", ImUri(address, "x-apple"), "IM Address");
                    break;
                }
                w.m_out << "\r\nIMPP:" << ImUri(address, "im");
                break;
            default:
                // The _$!<...>!$_ form marks one of Apple's built-in labels and must be kept
                // exactly as spelled; plain labels such as "IM Address" are shown as they are.
                if (w.m_flavour == VCardFlavour::Apple)
                    w.ItemGroup("EMAIL;TYPE=INTERNET", address, "_$!<Other>!$_");
                else
                    email("OTHER");
                break;
        }
    }
}

// Properties without a standard vCard place, by flavour.
void WriteFlavourProperties(VCardWriter& w) {
    using namespace ContactTag;
    const int32_t flavour = w.m_flavour;
    const bool package = flavour == VCardFlavour::Package;
    const bool apple = flavour == VCardFlavour::Apple;
    // Values that go onto a property line are always in escaped form so that no
    // character of theirs can end the line; the NOTE carries raw text.
    auto related = [&](uint32_t tag, const char* packagePrefix, const char* appleLabel, const char* extraLabel) {
        // Sends one field to one of three places: an X- property, a labelled item group, or a line
        // of the NOTE. A null appleLabel sends the field to the NOTE in the Apple-style flavour
        // too. The first two take escaped text, while ExtraIfAny fetches the raw form.
        if (package) {
            w.PropertyIfAny(packagePrefix, tag);
        } else if (apple && appleLabel) {
            const std::string value = w.Text(tag);
            if (!value.empty()) w.ItemGroup("X-ABRELATEDNAMES", value, appleLabel);
        } else {
            w.ExtraIfAny(extraLabel, tag);
        }
    };

    // Interests.
    if (package)
        w.PropertyIfAny("\r\nX-INTERESTS;CHARSET=", Hobbies);
    else
        w.ExtraIfAny("Hobbies: ", Hobbies);
    related(Assistant, "\r\nX-ASSISTANT;CHARSET=", "_$!<Assistant>!$_", "Assistant: ");

    int gender = 0;
    if (w.m_contact.GetInt(Gender, gender)) {
        const char* text = gender == 1 ? "Female" : "Male";
        if (package)
            w.m_out << "\r\nX-GENDER:" << text;
        else
            w.Extra("Gender: ", text);
    }

    time_t anniversary = 0;
    // The answer of GetTime decides whether there is a date, not the value, so an anniversary at
    // time 0 is still written.
    if (w.m_contact.GetTime(AnniversaryTime, anniversary)) {
        const std::string date = DateText(anniversary);
        if (package)
            w.m_out << "\r\nX-MS-ANNIVERSARY:" << date;
        else if (apple)
            w.ItemGroup("X-ABDATE", date, "_$!<Anniversary>!$_");
        else
            w.Extra("Anniversary: ", date);
    }

    related(SpouseName, "\r\nX-MS-SPOUSE;CHARSET=", "_$!<Spouse>!$_", "Spouse Name: ");

    const std::vector<std::string> children = w.m_contact.GetChildren();
    // Package and Apple-style cards get one line or group per child. The general flavour joins the
    // names into a single entry, so two children read "Children: Ann, Bob".
    if (package || apple) {
        for (const std::string& child : children) {
            const std::string value = DrovaneStringUtilities::EscapeAndFoldTextValue(child);
            if (package)
                w.Property("\r\nX-CHILD;CHARSET=", value);
            else
                w.ItemGroup("X-ABRELATEDNAMES", value, "_$!<Child>!$_");
        }
    } else {
        std::string joined;
        for (size_t i = 0; i < children.size(); ++i) {
            if (i != 0) joined += ", ";
            joined += children[i];
        }
        if (!joined.empty()) w.Extra("Children: ", joined);
    }

    related(ManagerName, "\r\nX-MANAGER;CHARSET=", "_$!<Manager>!$_", "Manager: ");
    // Goes to the NOTE in each flavour, so even a package card can have an "Additional Notes:"
    // part.
    w.ExtraIfAny("Account: ", Account);

    // Fetched raw because both forms are needed: the TEL lines take the escaped copy made below,
    // the NOTE takes the raw one.
    const std::string assistantPhone = w.Text(AssistantPhone, false);
    if (!assistantPhone.empty()) {
        const std::string escaped = DrovaneStringUtilities::EscapeAndFoldTextValue(assistantPhone);
        if (package)
            w.m_out << "\r\nTEL;CHARSET=" << kCharset << ";TYPE=ASSISTANT:" << escaped;
        else if (apple)
            w.ItemGroup("TEL", escaped, "Assistant Phone");
        else
            w.Extra("Assistant Telephone Number: ", assistantPhone);
    }

    // Apple-style flavour writes these phones as item groups, the others as extra text.
    auto phone = [&](uint32_t tag, const char* extraLabel, const char* appleLabel) {
        const std::string value = w.Text(tag, false);
        if (value.empty()) return;
        // Only entries with an Apple label can become item groups. Those passed with nullptr are
        // texts rather than phone numbers and go to the NOTE in each flavour; the package flavour
        // sends the phones there as well.
        if (apple && appleLabel)
            w.ItemGroup("TEL", DrovaneStringUtilities::EscapeAndFoldTextValue(value), appleLabel);
        else
            w.Extra(extraLabel, value);
    };
    phone(Billing, "Billing Information: ", nullptr);
    phone(CustomerId, "Customer ID: ", nullptr);
    phone(FtpSite, "FTP Site: ", nullptr);
    phone(GovernmentId, "Government ID Number: ", nullptr);
    phone(Language, "Language: ", nullptr);
    phone(Location, "Location: ", nullptr);
    phone(OfficeLocation, "Office Location: ", nullptr);
    phone(OrganizationalId, "Organizational ID Number: ", nullptr);
    phone(CallbackPhone, "Callback Telephone Number: ", "Callback Telephone");
    phone(RadioPhone, "Radio Telephone Number: ", "Radio Telephone");
    phone(OtherPhone, "Other Telephone Number: ", "Other Telephone");
    phone(PreferredByName, "Preferred By Name: ", nullptr);
    phone(Telex, "Telex Number: ", "Telex");
    phone(TtyTddPhone, "TTY/TDD Phone: ", "TTY/TDD Phone");

    for (const auto& [label, text] : w.m_contact.GetExtraFields()) w.Extra(label + ": ", text);
    // A custom date's label comes from the contact, not from this code, so it is escaped before it
    // stands on the X-ABLabel line. In the NOTE it stays raw.
    for (const auto& [label, time] : w.m_contact.GetCustomDates()) {
        if (apple)
            w.ItemGroup("X-ABDATE", DateText(time), DrovaneStringUtilities::EscapeAndFoldTextValue(label));
        else
            w.Extra(label + ": ", DateText(time));
    }
}

}  // namespace

OLMContactToVCFConverter::OLMContactToVCFConverter(int32_t flavour) : m_flavour(flavour) {}

int OLMContactToVCFConverter::Convert(std::ostream& out, const OLMContact& contact) {
    using namespace ContactTag;
    // Made anew for each contact, so item numbers start at 1 and no extra text carries over from
    // the contact before.
    VCardWriter w(out, contact, m_flavour);

    out << "BEGIN:VCARD\r\nVERSION:3.0";
    out << "\r\nUID:" << NewUuidString();
    // The last argument must follow the number of tags: 5 for these five, 7 for the addresses, 2
    // for ORG. A smaller number would write a line of bare semicolons for an empty field, a larger
    // one could drop short values.
    w.Structured("\r\nN;CHARSET=", "", {Surname, GivenName, MiddleName, DisplayNamePrefix, Generation}, 5);
    w.PropertyIfAny("\r\nFN;CHARSET=", DisplayName);
    w.PropertyIfAny("\r\nNICKNAME;CHARSET=", Nickname);
    w.Structured("\r\nADR;CHARSET=", ";TYPE=HOME",
                 {HomePostOfficeBox, HomePostOfficeBox, HomeStreet, HomeCity, HomeState, HomePostalCode, HomeCountry}, 7);
    // Written by hand because the TYPE follows the charset here, and PropertyIfAny puts the colon
    // straight after the charset.
    if (const std::string label = w.Text(HomeAddressLabel); !label.empty())
        out << "\r\nLABEL;CHARSET=" << kCharset << ";TYPE=HOME:" << label;
    w.Structured("\r\nADR;CHARSET=", ";TYPE=WORK",
                 {WorkPostOfficeBox, WorkPostOfficeBox, WorkStreet, WorkCity, WorkState, WorkPostalCode, WorkCountry}, 7);
    if (const std::string label = w.Text(WorkAddressLabel); !label.empty())
        out << "\r\nLABEL;CHARSET=" << kCharset << ";TYPE=WORK:" << label;
    w.Structured("\r\nADR;TYPE=POSTAL;CHARSET=", "",
                 {OtherPostOfficeBox, OtherPostOfficeBox, OtherStreet, OtherCity, OtherState, OtherPostalCode, OtherCountry},
                 7);
    w.PropertyIfAny("\r\nLABEL;TYPE=POSTAL;CHARSET=", OtherAddressLabel);
    w.Structured("\r\nORG;CHARSET=", "", {Company, Department}, 2);
    w.PropertyIfAny("\r\nTITLE;CHARSET=", Title);
    w.PropertyIfAny("\r\nROLE;CHARSET=", Profession);
    time_t birthday = 0;
    if (contact.GetTime(BirthdayTime, birthday)) out << "\r\nBDAY:" << DateText(birthday);
    WriteTelephones(w);
    w.PropertyIfAny("\r\nURL;TYPE=HOME;CHARSET=", PersonalHomePage);
    w.PropertyIfAny("\r\nURL;TYPE=WORK;CHARSET=", BusinessHomePage);
    WriteAddresses(w);

    // Each category is a value of its own: the commas between them are list
    // separators, the ones inside a name are escaped.
    const std::vector<std::string> categories = contact.GetCategories();
    if (!categories.empty()) {
        std::string value;
        for (size_t i = 0; i < categories.size(); ++i) {
            // The comma separates two values, and CRLF plus a space is a vCard fold that readers
            // take out again. "Work" and "Club" are written on two physical lines and read back as
            // "Work,Club".
            if (i != 0) value += ",\r\n ";
            value += DrovaneStringUtilities::EscapeAndFoldTextValue(categories[i]);
        }
        w.Property("\r\nCATEGORIES;CHARSET=", value);
    }

    // Has to run before WriteNote: this call fills m_extra, and a NOTE written earlier would lack
    // those entries.
    WriteFlavourProperties(w);
    WriteNote(out, contact, w.m_extra, kCharset);
    WriteExtraProperties(out, contact);
    WritePhoto(out, contact);
    // The only place that ends a line after itself, so cards written one after another to the same
    // stream stay apart.
    out << "\r\nEND:VCARD\r\n";
    return 0;
}

// The picture goes to a buffer first, so that a failed or empty picture leaves no PHOTO line
// without data in the card.
void OLMContactToVCFConverter::WritePhoto(std::ostream& out, const OLMContact& contact) {
    std::ostringstream picture;
    if (!contact.WritePictureFolded(picture) || picture.view().empty()) return;
    // The line break after the colon is followed by a space, which makes the picture data a
    // continuation of the PHOTO line.
    out << "\r\nPHOTO;ENCODING=B;TYPE=JPEG:\r\n " << picture.view();
}

// A hook for derived classes. An override must open each property with CRLF and leave its last
// line open, as the code around it does.
void OLMContactToVCFConverter::WriteExtraProperties(std::ostream& /*out*/, const OLMContact& /*contact*/) {}

void OLMContactToVCFConverter::WriteNote(std::ostream& out, const OLMContact& contact, const std::string& extraText,
                                         const char* charset) {
    // Works on a copy of the notes. Notes "Hi" and extra text "Account: A1" give "Hi", the
    // heading, the dashes and "Account: A1" on four lines; without notes the text starts with the
    // heading.
    std::string notes = contact.GetNotesPlain();
    if (notes.empty() && extraText.empty()) return;
    if (!extraText.empty()) {
        if (!notes.empty()) notes += "\r\n";
        notes += "Additional Notes:\r\n---------------------------\r\n";
        notes += extraText;
    }
    // A vCard 3.0 TEXT value: line breaks, commas, semicolons and backslashes
    // escaped, so a reader keeps the whole text as one value.
    const std::string name = std::string("NOTE;CHARSET=") + charset + ":";
    // The length passed on is that of "NOTE;CHARSET=UTF-8:", 19 octets, so that folding can allow
    // for the name on the first line. The CRLF stays out of it because it belongs to the line
    // before.
    out << "\r\n" << name << DrovaneStringUtilities::EscapeTextValueFoldedByOctets(notes, name.size());
}
