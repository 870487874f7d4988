/*
 * Reads the first vCard of a text into the properties of a message, and can cut a text of several
 * cards into one piece per card. Convert loads the stream and passes it to ConvertText, whose
 * parse calls back with components and property lines; OnProperty hands each line to the writer
 * for its kind. Those writers put values straight on m_message, so it has to be set before the
 * parse starts. A phone number, address, e-mail or the like that finds its slots taken becomes a
 * labelled line in m_overflow. Once the parse succeeds, the categories are written, and the
 * collected lines and the note form the body.
 */
#include "pst/VCFToPSTContactConverter.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <sstream>

#include "common/Base64.h"
#include "common/DiagnosticStream.h"
#include "common/StringUtilities.h"
#include "common/TextHelpers.h"
#include "pst/PSTPropertyTags.h"

namespace DrovaneMIMEEngineCommon {

using DrovaneStringUtilities::SplitEscaped;
using DrovaneStringUtilities::UnescapeText;
using DrovaneStringUtilities::UTF8ToWString;

namespace {

// The cast matters: tolower on a negative char is undefined, and the bytes of UTF-8 text above 127
// are negative where char is signed.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "item1.EMAIL" matches like "EMAIL".
std::string BaseName(const std::string& name) {
    // Searching from the right drops nested group prefixes too: "a.b.TEL" gives "TEL".
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

// Every type word of the line, lower case: the values of every TYPE parameter (split at
// commas, quotes dropped) and the bare parameters of vCard 2.1 (TEL;WORK;FAX:...).
std::set<std::string> TypeWords(const ContentLineParameters& parameters) {
    // The words are stored in lower case because callers look them up with lower-case literals
    // such as "work" and "fax".
    std::set<std::string> words;
    for (const auto& [name, value] : parameters) {
        if (EqualsNoCase(name, "TYPE")) {
            std::string text = value;
            // Quotes go before the split, so TYPE="work,voice" yields the two words work and voice
            // instead of two halves that each carry a quote.
            text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
            std::stringstream pieces(text);
            for (std::string word; std::getline(pieces, word, ',');)
                if (!word.empty()) words.insert(Lower(word));
        } else if (value.empty()) {
            // A parameter without a value counts as a type word under its own name. TYPE with an
            // empty value takes the branch above and adds nothing.
            words.insert(Lower(name));
        }
    }
    return words;
}

// Gives the first parameter of that name, whatever its case. Empty means either absent or present
// without a value; HasBareParameter tells the two apart.
std::string ParameterValue(const ContentLineParameters& parameters, std::string_view wanted) {
    for (const auto& [name, value] : parameters)
        if (EqualsNoCase(name, wanted)) return value;
    return {};
}

// True for a parameter written as a name alone, as in PHOTO;BASE64:..., which vCard 2.1 uses in
// place of ENCODING=BASE64.
bool HasBareParameter(const ContentLineParameters& parameters, std::string_view wanted) {
    for (const auto& [name, value] : parameters)
        if (value.empty() && EqualsNoCase(name, wanted)) return true;
    return false;
}

// Pads a structured value with empty parts so that callers can index up to count - 1 without a
// check. Surplus parts are kept, so the result can be longer than count.
std::vector<std::string> Components(const std::string& value, size_t count) {
    std::vector<std::string> parts = SplitEscaped(value, ';');
    if (parts.size() < count) parts.resize(count);
    return parts;
}

// Empty items are skipped: "a,,b" gives two entries, and an empty value gives an empty list.
std::vector<std::wstring> WideList(const std::string& value) {
    std::vector<std::wstring> items;
    for (const std::string& item : SplitEscaped(value, ','))
        if (!item.empty()) items.push_back(UTF8ToWString(item));
    return items;
}

// Days from 1970-01-01 to a Gregorian date. The year is taken to begin in March, which puts the
// leap day at its end, and is counted in 400-year eras of 146097 days. For 1970-01-01, y becomes
// 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0. The date must
// already be valid, as nothing is checked here.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Counts the cards that are not inside another card.
class CardCounter : public VCFParser {
public:
    // Stays readable after the parse, even a failed one; SplitVCards takes its count from here.
    size_t cards = 0;
    void OnProperty(const ContentLineProperty&, const std::string&) override {}
    void OnBeginComponent(int32_t component) override {
        // A stack of one means the card just begun is the outermost component, so a card nested in
        // another is not counted.
        if (component == VCFComponent::VCard && m_componentStack.size() == 1) ++cards;
    }
    void OnEndComponent(int32_t) override {}
    void Reset() override {
        VCFParser::Reset();
        cards = 0;
    }
};

// One kind of number: the type word that selects it, the properties to try in order, and the label
// for the body line once those are all taken. An empty word marks a row that is chosen by code and
// not by matching.
struct TelephoneRow {
    const char* word;
    std::vector<uint32_t> tags;
    const wchar_t* label;
};

}  // namespace

// Accepts 19850412 and 1985-04-12, each with an optional time part, and gives midnight of that day
// as seconds since 1970. On failure it returns false and leaves seconds untouched. Dates before
// 1970 give negative values.
bool ParseVCardDate(const std::string& value, int64_t& seconds) {
    std::string digits;
    size_t at = 0;
    // Year, month and day, with or without hyphens; the time after 'T' is not read.
    for (; at < value.size() && value[at] != 'T' && value[at] != 't'; ++at) {
        const char c = value[at];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            // A hyphen is let through only after a digit, so a date without a year such as --0412
            // fails at its first character.
            digits += c;
        } else if (c != '-' || digits.empty()) {
            return false;
        }
    }
    const std::string date = value.substr(0, at);
    // The digits alone would also match 1985-0412 or 198504-12. Checking length and hyphen
    // positions admits just the two regular forms.
    const bool extended = date.size() == 10 && date[4] == '-' && date[7] == '-';
    const bool basic = date.size() == 8 && digits.size() == 8;
    if (digits.size() != 8 || !(extended || basic)) return false;
    // The conversions cannot throw: digits holds exactly eight decimal digits by now.
    const int year = std::stoi(digits.substr(0, 4));
    const unsigned month = static_cast<unsigned>(std::stoi(digits.substr(4, 2)));
    const unsigned day = static_cast<unsigned>(std::stoi(digits.substr(6, 2)));
    static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Windows file times count from 1601-01-01, hence the lowest year. The month is tested before
    // it indexes kDays, so the order of these conditions matters. February has 29 days in the
    // table; the leap test below then rejects 1900-02-29 and lets 2000-02-29 pass.
    if (year < 1601 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) return false;
    seconds = DaysFromCivil(year, month, day) * 86400;
    return true;
}

// Cuts the text into one view per outermost card. The views point into text, so its storage must
// outlive them. cards receives the parser's count even when the text comes back in one piece.
std::vector<std::string_view> SplitVCards(std::string_view text, size_t& cards) {
    CardCounter counter;
    const bool accepted = counter.ParseBytes(text) == 0;
    cards = counter.cards;
    std::vector<std::string_view> blocks;
    size_t depth = 0, begin = 0, pos = 0;
    // A text the parser does not accept is not scanned at all; it comes back whole through the
    // empty list below.
    while (accepted && pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The block runs past the line break, so each piece keeps its last line complete. The
        // final line may lack a break.
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(pos, end - pos);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (EqualsNoCase(line, "BEGIN:VCARD")) {
            // Only the outermost BEGIN sets the start and only its matching END closes the block.
            // BEGIN, BEGIN, END, END therefore gives one block with the inner card inside it.
            if (depth++ == 0) begin = pos;
        } else if (depth > 0 && EqualsNoCase(line, "END:VCARD") && --depth == 0) {
            blocks.push_back(text.substr(begin, end - begin));
        }
        pos = end;
    }
    // The scan compares plain lines while the counter really parses. If they disagree, for
    // instance because the last card has no END, no cut can be relied on and the caller gets the
    // whole text as a single element.
    if (blocks.empty() || blocks.size() != cards) return {text};
    return blocks;
}

VCFToPSTContactConverter::VCFToPSTContactConverter(PSTConversionContext& context) : m_context(context) {}

// Clears what one card has gathered, so that the next text does not inherit its overflow lines,
// note, claimed address slots or categories. m_message and m_problem are left alone, as
// ConvertText sets both before it parses.
void VCFToPSTContactConverter::Reset() {
    VCFParser::Reset();
    m_overflow.clear();
    m_note.clear();
    m_addressSlots.clear();
    m_categories.clear();
    m_cardsBegun = 0;
    m_firstCardEnded = false;
    m_cardLines = 0;
}

// Reads through the stream buffer from position 0, so neither earlier reads nor an end-of-file
// flag on the stream shortens the text. A stream without a buffer is treated as an empty text.
int VCFToPSTContactConverter::Convert(std::istream& in, const PSTMessage& message) {
    std::string text;
    if (auto* buffer = in.rdbuf()) {
        std::ostringstream all;
        buffer->pubseekpos(0, std::ios::in);
        all << buffer;
        text = all.str();
    }
    return ConvertText(text, message);
}

// Returns 0 on success, 2 when there is no message or no contact in the text, and otherwise the
// parser's own nonzero result; m_problem then says why. Properties are written during the parse,
// so a malformed text can leave the message partly filled, but without categories and body from
// this call.
int VCFToPSTContactConverter::ConvertText(std::string_view text, const PSTMessage& message) {
    m_problem.clear();
    if (!message) {
        m_problem = "there is no message to write it to";
        return 2;
    }
    m_message = message;
    int result = ParseBytes(text);
    // A text without a card, or whose card ends with the text before any line of its
    // own, holds no contact: it is answered like an empty text.
    if (result != 0) {
        m_problem = "the text is malformed";
    } else if (m_cardsBegun == 0) {
        m_problem = "it holds no BEGIN:VCARD line";
        // The parser has no complaint about a text without a card, so the result is turned into a
        // failure here.
        result = 2;
    } else if (!m_firstCardEnded && m_cardLines == 0) {
        // An END:VCARD is enough to make even a card without lines count as a contact. Without it,
        // at least one line other than VERSION is needed.
        m_problem = "its card holds no line and no END:VCARD";
        result = 2;
    }
    if (result == 0) {
        WriteCategories(m_message, m_context, m_categories);
        std::wstring body = m_overflow;
        if (!m_note.empty()) {
            // Overflow lines already end in a line break, so the extra one leaves a blank line
            // before the 42 hyphens. The rule appears only when there is text on both sides of it.
            if (!body.empty()) body += L"\r\n" + std::wstring(42, L'-') + L"\r\n";
            body += m_note;
        }
        SetWStringProp(m_message, PropTag::Body, body);
    }
    return result;
}

void VCFToPSTContactConverter::OnBeginComponent(int32_t component) {
    // Nested cards are counted too; the value is only ever compared with zero.
    if (component == VCFComponent::VCard) ++m_cardsBegun;
}

void VCFToPSTContactConverter::OnEndComponent(int32_t component) {
    // From here on OnProperty ignores every line. The size test keeps the END of a nested card
    // from closing the contact early.
    if (component == VCFComponent::VCard && m_componentStack.size() == 1) m_firstCardEnded = true;
}

// Slots are tested on the message itself, so a property it had before the conversion counts as
// taken as well.
bool VCFToPSTContactConverter::Has(uint32_t tag) const { return m_message->bag().prop_exists(tag); }

// The name for diagnostics. It is empty when no FN or N line has been handled yet, for example
// when PHOTO comes first in the card.
std::wstring VCFToPSTContactConverter::ContactName() const {
    if (!Has(PropTag::DisplayName)) return {};
    const std::vector<uint8_t> bytes = m_message->bag().get_value_variable(PropTag::DisplayName);
    return DrovaneStringUtilities::UTF16LEBytesToWString(bytes.data(), bytes.size());
}

// Nothing is put between label and text; a label that needs a space ends with one.
void VCFToPSTContactConverter::Overflow(const std::wstring& label, const std::wstring& text) {
    m_overflow += label + text + L"\r\n";
}

void VCFToPSTContactConverter::OnProperty(const ContentLineProperty& line, const std::string& value) {
    // The next VCARD of the same text is another contact; it is not merged into this one.
    if (m_firstCardEnded || m_cardsBegun == 0) return;
    const std::string name = BaseName(line.name);
    // VERSION says nothing about the contact, so a card cut off right after it still counts as
    // empty in ConvertText.
    if (!EqualsNoCase(name, "VERSION")) ++m_cardLines;
    // Unescaping waits until a branch asks for it. N, ADR, ORG and the list properties pass the
    // raw value on instead, because they must be split while an escaped separator can still be
    // told from a real one.
    const auto text = [&value] { return UTF8ToWString(UnescapeText(value)); };
    const auto is = [&name](std::string_view wanted) { return EqualsNoCase(name, wanted); };

    struct PlainText {
        const char* name;
        uint32_t tag;
    };
    // Names whose whole value goes to one text property. They are written without a slot test,
    // unlike numbers, addresses and e-mails, and nothing of them goes to the body.
    static const PlainText kPlain[] = {
        {"NICKNAME", PropTag::Nickname},
        {"TITLE", PropTag::Title},
        {"X-INTERESTS", PropTag::Hobbies},
        {"X-PREFERREDBYNAME", PropTag::PreferredByName},
        {"ROLE", PropTag::Profession},
        {"X-GOVTID", PropTag::GovernmentIdNumber},
        {"X-ORGID", PropTag::OrganizationalIdNumber},
        {"X-FTPSITE", PropTag::FtpSite},
        {"X-LOCATION", PropTag::Location},
        {"X-OFFICELOCATION", PropTag::OfficeLocation},
        {"X-MANAGER", PropTag::ManagerName},
        {"X-SPOUSE", PropTag::SpouseName},
    };
    for (const auto& plain : kPlain) {
        if (is(plain.name)) {
            SetWStringProp(m_message, plain.tag, text());
            return;
        }
    }

    if (is("FN")) {
        // FN is written unconditionally, while WriteName fills these same four properties only
        // where they are missing. The stated full name therefore wins over the assembled one in
        // either order of the lines.
        const std::wstring full = text();
        for (const uint32_t tag :
             {PropTag::Subject, PropTag::ConversationTopic, PropTag::NormalizedSubject, PropTag::DisplayName})
            SetWStringProp(m_message, tag, full);
    } else if (is("N")) {
        WriteName(value);
    } else if (is("TEL")) {
        WriteTelephone(TypeWords(line.parameters), text());
    } else if (is("ADR")) {
        WriteAddress(TypeWords(line.parameters), value);
    } else if (is("EMAIL")) {
        WriteEmail(text());
    } else if (is("ORG")) {
        const std::vector<std::string> parts = SplitEscaped(value, ';');
        // Only the first two units have a property: "Firm;Sales;North" stores Firm as company and
        // Sales as department, and North is dropped.
        if (!parts.empty()) SetWStringProp(m_message, PropTag::CompanyName, UTF8ToWString(parts[0]));
        if (parts.size() >= 2) SetWStringProp(m_message, PropTag::DepartmentName, UTF8ToWString(parts[1]));
    } else if (is("BDAY") || is("X-ANNIVERSARY")) {
        int64_t seconds = 0;
        // A date that does not parse writes nothing, and the rest of the card goes on.
        if (ParseVCardDate(value, seconds))
            SetTimeProp(m_message, is("BDAY") ? PropTag::Birthday : PropTag::WeddingAnniversary, seconds);
    } else if (is("X-GENDER") || is("GENDER")) {
        // vCard 4 allows free text after the sex, as in "F;text", so only the first component is
        // compared. Anything but the four known words is stored as 0.
        const std::vector<std::string> parts = SplitEscaped(value, ';');
        const std::string first = parts.empty() ? std::string() : parts[0];
        int16_t gender = 0;
        if (EqualsNoCase(first, "M") || EqualsNoCase(first, "MALE")) gender = 2;
        if (EqualsNoCase(first, "F") || EqualsNoCase(first, "FEMALE")) gender = 1;
        SetShortProp(m_message, PropTag::Gender, gender);
    } else if (is("NOTE")) {
        // Kept back until the end of the parse, because the body puts the overflow lines first. A
        // later NOTE replaces an earlier one.
        m_note = text();
    } else if (is("GEO")) {
        Overflow(L"Geo Location:", text());
    } else if (is("X-BILLINGINFO")) {
        SetNamedWStringProp(m_message, m_context, CommonLid::Billing, PSETID_Common, text());
    } else if (is("X-CHILDREN")) {
        const std::vector<std::wstring> children = WideList(value);
        if (!children.empty()) m_message->write_prop(PropTag::ChildrensNames, children);
    } else if (is("URL")) {
        // Any URL not marked work counts as the personal page. Each of the two properties holds
        // one address, and later ones go to the body.
        const bool work = TypeWords(line.parameters).count("work") != 0;
        const uint32_t tag = work ? PropTag::BusinessHomePage : PropTag::PersonalHomePage;
        if (Has(tag)) {
            Overflow(work ? L"Work URL:" : L"Home URL:", text());
        } else {
            SetWStringProp(m_message, tag, text());
        }
    } else if (is("IMPP") || is("X-MS-IMADDRESS")) {
        WriteInstantMessaging(text());
    } else if (is("PHOTO")) {
        WritePhoto(line, value);
    } else if (is("CATEGORIES")) {
        // Every CATEGORIES line adds to the list, written once the card is read.
        for (std::wstring& item : WideList(value)) m_categories.push_back(std::move(item));
    }
    // UID, X-LANG, TZ, LOGO, RELATED, REV, SOUND and unknown names write nothing.
}

// Stores the five name parts and builds a display name from them in spoken order:
// "Lee;Ann;;Dr;PhD" becomes "Dr Ann Lee, PhD".
void VCFToPSTContactConverter::WriteName(const std::string& value) {
    // family; given; additional; prefix; suffix (missing trailing components are empty)
    const std::vector<std::string> parts = Components(value, 5);
    const std::wstring family = UTF8ToWString(parts[0]);
    const std::wstring given = UTF8ToWString(parts[1]);
    const std::wstring additional = UTF8ToWString(parts[2]);
    const std::wstring prefix = UTF8ToWString(parts[3]);
    const std::wstring suffix = UTF8ToWString(parts[4]);
    SetWStringProp(m_message, PropTag::DisplayNamePrefix, prefix);
    SetWStringProp(m_message, PropTag::GivenName, given);
    SetWStringProp(m_message, PropTag::MiddleName, additional);
    SetWStringProp(m_message, PropTag::Surname, family);
    SetWStringProp(m_message, PropTag::Generation, suffix);
    std::wstring full = prefix;
    for (const std::wstring* piece : {&given, &additional, &family}) {
        // Skipping empty pieces avoids doubled spaces when, say, the middle name is missing.
        if (piece->empty()) continue;
        if (!full.empty()) full += L' ';
        full += *piece;
    }
    // The comma needs something before it; a name made of a suffix alone is written without one.
    if (!suffix.empty()) full += (full.empty() ? L"" : L", ") + suffix;
    if (full.empty()) return;
    for (const uint32_t tag :
         {PropTag::Subject, PropTag::DisplayName, PropTag::ConversationTopic, PropTag::NormalizedSubject})
        if (!Has(tag)) SetWStringProp(m_message, tag, full);
}

// Chooses one row by the type words, then puts the number in the first free property of that row.
// Rows share properties: one cell number goes to Mobile, a second to Other, and a third to the
// body, provided nothing else took Other before.
void VCFToPSTContactConverter::WriteTelephone(const std::set<std::string>& types, const std::wstring& number) {
    const auto has = [&types](const char* word) { return types.count(word) != 0; };
    // Order is priority, since the first matching word decides. A number typed work and cell
    // becomes a mobile number, and pref stands last so that it counts only when no more specific
    // word is present.
    static const TelephoneRow kRows[] = {
        {"cell", {PropTag::MobileTelephoneNumber, PropTag::OtherTelephoneNumber}, L"Mobile Phone Number: "},
        {"pager", {PropTag::PagerTelephoneNumber, PropTag::OtherTelephoneNumber}, L"Pager Number: "},
        {"work", {PropTag::BusinessTelephoneNumber, PropTag::Business2TelephoneNumber}, L"Work Phone Number: "},
        {"x-radio", {PropTag::RadioTelephoneNumber, PropTag::OtherTelephoneNumber}, L"Radio Phone Number: "},
        {"x-car", {PropTag::CarTelephoneNumber, PropTag::OtherTelephoneNumber}, L"Car Phone Number: "},
        {"x-other", {PropTag::OtherTelephoneNumber}, L"Other Phone Number: "},
        {"x-callback", {PropTag::CallbackTelephoneNumber}, L"Callback Phone Number: "},
        {"x-assistant", {PropTag::AssistantTelephoneNumber}, L"Assistant Phone Number:"},
        {"x-telex", {PropTag::TelexNumber}, L"Telex Number:"},
        {"x-ttytdd", {PropTag::TelecommunicationsDeviceForDeafTelephoneNumber}, L"TTY/TDD Number:"},
        {"x-isdn", {PropTag::IsdnNumber}, L"ISDN Phone Number:"},
        {"pref",
         {PropTag::PrimaryTelephoneNumber, PropTag::HomeTelephoneNumber, PropTag::Home2TelephoneNumber,
          PropTag::OtherTelephoneNumber},
         L"Preferred Telephone Number:"},
    };
    // Takes numbers without a matching word, which includes those typed home or voice.
    static const TelephoneRow kFallback = {"",
                                           {PropTag::HomeTelephoneNumber, PropTag::Home2TelephoneNumber,
                                            PropTag::PrimaryTelephoneNumber, PropTag::OtherTelephoneNumber},
                                           L"Phone Number: "};
    static const TelephoneRow kFax[] = {
        {"pref",
         {PropTag::PrimaryFaxNumber, PropTag::BusinessFaxNumber, PropTag::HomeFaxNumber},
         L"Primary Fax Number: "},
        {"work", {PropTag::BusinessFaxNumber, PropTag::PrimaryFaxNumber}, L"Work Fax Number: "},
        {"home", {PropTag::HomeFaxNumber, PropTag::PrimaryFaxNumber}, L"Home Fax Number: "},
        // A fax number of no stated kind is kept as the business fax number.
        {"", {PropTag::BusinessFaxNumber, PropTag::PrimaryFaxNumber, PropTag::HomeFaxNumber}, L"Fax Number: "},
    };

    const TelephoneRow* row = &kFallback;
    // Fax is tested first; otherwise a number typed work and fax would match the work row and land
    // among the voice numbers.
    if (has("fax")) {
        if (has("pref") || has("x-primary")) row = &kFax[0];
        else if (has("work")) row = &kFax[1];
        else if (has("home")) row = &kFax[2];
        else row = &kFax[3];
    } else {
        for (const auto& candidate : kRows) {
            if (has(candidate.word)) {
                row = &candidate;
                break;
            }
        }
    }
    // An empty number must not occupy a slot that a later line could use.
    if (number.empty()) return;
    for (const uint32_t tag : row->tags) {
        if (!Has(tag)) {
            SetWStringProp(m_message, tag, number);
            return;
        }
    }
    Overflow(row->label, number);
}

// The first work address goes to the named work properties and the first x-other one to the other
// address. The remaining addresses take home, then other if still free. What finds no place is
// kept as one body line.
void VCFToPSTContactConverter::WriteAddress(const std::set<std::string>& types, const std::string& value) {
    // post office box; extended address; street; locality; region; postal code; country
    const std::vector<std::string> parts = Components(value, 7);
    // The one-line form for the body leaves out empty components: ";;1 Main St;Town;;123;" becomes
    // "1 Main St;Town;123".
    std::string joined;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += ';';
        joined += part;
    }
    const std::wstring addressText = UTF8ToWString(joined);

    static const uint32_t kHome[] = {PropTag::HomeAddressPostOfficeBox,   PropTag::HomeAddressPostOfficeBox,
                                     PropTag::HomeAddressStreet,          PropTag::HomeAddressCity,
                                     PropTag::HomeAddressStateOrProvince, PropTag::HomeAddressPostalCode,
                                     PropTag::HomeAddressCountry};
    static const uint32_t kOther[] = {PropTag::OtherAddressPostOfficeBox,   PropTag::OtherAddressPostOfficeBox,
                                      PropTag::OtherAddressStreet,          PropTag::OtherAddressCity,
                                      PropTag::OtherAddressStateOrProvince, PropTag::OtherAddressPostalCode,
                                      PropTag::OtherAddressCountry};
    // These are ids of named properties, not ready tags like the two tables above, so they need
    // the setter that resolves them through the context.
    static const uint32_t kWork[] = {AddressLid::WorkAddressPostOfficeBox, AddressLid::WorkAddressPostOfficeBox,
                                     AddressLid::WorkAddressStreet,        AddressLid::WorkAddressCity,
                                     AddressLid::WorkAddressState,         AddressLid::WorkAddressPostalCode,
                                     AddressLid::WorkAddressCountry};

    // The array reference fixes the length at seven, matching the count that Components guarantees
    // for parts.
    const auto plain = [&](const uint32_t (&tags)[7]) {
        for (size_t i = 0; i < 7; ++i) SetWStringProp(m_message, tags[i], UTF8ToWString(parts[i]));
    };
    // True only the first time a marker is used. An address covers several properties and any
    // component may be empty, so one marker per address is a clearer test than looking for the
    // properties.
    const auto claim = [this](const char* marker) { return m_addressSlots.insert(marker).second; };

    if (types.count("work")) {
        if (claim("adr-work")) {
            for (size_t i = 0; i < 7; ++i)
                SetNamedWStringProp(m_message, m_context, kWork[i], PSETID_Address, UTF8ToWString(parts[i]));
        } else {
            Overflow(L"Work Address: ", addressText);
        }
    } else if (types.count("x-other")) {
        if (claim("adr-other")) plain(kOther);
        else Overflow(L"Other Address: ", addressText);
    } else if (claim("adr-home")) {
        // The claim on the other slot is made only after the one on home has failed, so a single
        // untyped address leaves the other slot free for a later x-other line.
        plain(kHome);
    } else if (claim("adr-other")) {
        plain(kOther);
    } else {
        Overflow(L"Address: ", addressText);
    }
}

// Fills the first of three e-mail slots whose address is missing, and sets that slot's address
// type along with it. A fourth address goes to the body.
void VCFToPSTContactConverter::WriteEmail(const std::wstring& address) {
    static const uint32_t kAddress[] = {AddressLid::Email1EmailAddress, AddressLid::Email2EmailAddress,
                                        AddressLid::Email3EmailAddress};
    static const uint32_t kType[] = {AddressLid::Email1AddressType, AddressLid::Email2AddressType,
                                     AddressLid::Email3AddressType};
    for (size_t i = 0; i < 3; ++i) {
        // Named properties get their ids per store, so the tag has to be built at run time before
        // Has can test it.
        const uint32_t tag =
            pstcore::make_tag(GetNamedPropId(m_context, PSETID_Address, kAddress[i], true), pstcore::PT_UNICODE);
        if (Has(tag)) continue;
        if (address.empty()) return;
        SetWStringProp(m_message, tag, address);
        SetNamedWStringProp(m_message, m_context, kType[i], PSETID_Address, L"SMTP");
        return;
    }
    if (!address.empty()) Overflow(L"Email Id: ", address);
}

// The first handle takes the contact's one instant-messaging slot; the others are kept
// as lines of the body.
void VCFToPSTContactConverter::WriteInstantMessaging(const std::wstring& handle) {
    if (handle.empty()) return;
    // The tag is built the same way as for e-mail, so that the test and the write use the same
    // property.
    const uint32_t tag = pstcore::make_tag(
        GetNamedPropId(m_context, PSETID_Address, AddressLid::InstantMessagingAddress, true), pstcore::PT_UNICODE);
    if (Has(tag)) Overflow(L"IM Address: ", handle);
    else SetWStringProp(m_message, tag, handle);
}

// Gets the picture's bytes from one of four forms: data the tokenizer has decoded, a data: URI, a
// link, or base64 text still to be decoded. What remains is attached to the contact.
void VCFToPSTContactConverter::WritePhoto(const ContentLineProperty& line, const std::string& value) {
    std::vector<unsigned char> bytes;
    bool whole = true;  // damaged base64 keeps the bytes before the fault and is named
    const std::string encoding = ParameterValue(line.parameters, "ENCODING");
    if (EqualsNoCase(encoding, "BASE64") || HasBareParameter(line.parameters, "BASE64")) {
        // vCard 2.1 base64: the tokenizer has decoded it already.
        bytes.assign(value.begin(), value.end());
        // Decoding again would garble the bytes, so damage is learnt from the tokenizer's flag
        // instead of from the text.
        whole = !line.valueLostCharacters;
    } else if (value.size() >= 5 && EqualsNoCase(std::string_view(value).substr(0, 5), "data:")) {
        const size_t comma = value.find(',');
        if (comma == std::string::npos) return;
        // For "data:image/jpeg;base64,AAAA" the header is "image/jpeg;base64". Its last seven
        // characters decide whether the part after the comma is decoded or taken as it stands.
        const std::string header = Lower(value.substr(5, comma - 5));
        if (header.size() >= 7 && header.compare(header.size() - 7, 7, ";base64") == 0) {
            DecodeBase64(std::string_view(value).substr(comma + 1), bytes);
            whole = Base64DecodesWhole(std::string_view(value).substr(comma + 1));
        } else {
            bytes.assign(value.begin() + static_cast<std::ptrdiff_t>(comma) + 1, value.end());
        }
    } else if (EqualsNoCase(ParameterValue(line.parameters, "VALUE"), "uri") ||
               EqualsNoCase(ParameterValue(line.parameters, "VALUE"), "url")) {
        // A picture kept elsewhere is not fetched.
        DV_LOG("vCard : picture at %s not fetched\n", value.c_str());
        return;
    } else {
        // ENCODING=b of vCard 3.0 ends up here too, since only the word BASE64 marks a value that
        // is already decoded.
        DecodeBase64(value, bytes);
        whole = Base64DecodesWhole(value);
    }
    // An empty value is passed over silently, while base64 that yields no bytes is reported.
    // Either way there is no attachment and the picture flag is not set.
    if (bytes.empty()) {
        if (!whole)
            DV_ERROR("The picture of the contact \"%ls\" is not well-formed base64 and holds no data; it is left "
                     "out.\n",
                     ContactName().c_str());
        return;
    }
    if (!whole)
        DV_ERROR("The picture of the contact \"%ls\" is not well-formed base64; only its first %zu bytes are "
                 "kept.\n",
                 ContactName().c_str(), bytes.size());
    const std::vector<uint8_t> data(bytes.begin(), bytes.end());
    // The attachment is called ContactPicture.jpg whatever the image format; no branch looks at
    // the kind of picture.
    AddAttachmentByValue(m_message.get(), L"ContactPicture.jpg", L"", L"", L"ContactPicture.jpg",
                         L"ContactPicture.jpg", L"", data, L".jpg", true);
    // Set last, so the flag is raised only for a contact that has been given picture data.
    SetNamedBoolProp(m_message, m_context, AddressLid::HasPicture, PSETID_Address, true);
}

}  // namespace DrovaneMIMEEngineCommon
