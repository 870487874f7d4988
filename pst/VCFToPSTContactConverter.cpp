#include "pst/VCFToPSTContactConverter.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <sstream>

#include "common/Base64.h"
#include "common/DiagnosticStream.h"
#include "common/StringUtilities.h"
#include "common/TextHelpers.h"

namespace DrovaneMIMEEngineCommon {

using DrovaneStringUtilities::SplitEscaped;
using DrovaneStringUtilities::UnescapeText;
using DrovaneStringUtilities::UTF8ToWString;

namespace {

constexpr uint32_t kTagSubject = 0x0037001F;
constexpr uint32_t kTagConversationTopic = 0x0070001F;
constexpr uint32_t kTagNormalizedSubject = 0x0E1D001F;
constexpr uint32_t kTagDisplayName = 0x3001001F;
constexpr uint32_t kTagBody = 0x1000001F;
constexpr uint32_t kTagPersonalHomePage = 0x3A50001F;
constexpr uint32_t kTagBusinessHomePage = 0x3A51001F;
constexpr uint32_t kLidHasPicture = 0x8015;
constexpr uint32_t kLidInstantMessagingAddress = 0x8062;
constexpr uint16_t kLidBilling = 0x8535;

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "item1.EMAIL" matches like "EMAIL".
std::string BaseName(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

// Every type word of the line, lower case: the values of every TYPE parameter (split at
// commas, quotes dropped) and the bare parameters of vCard 2.1 (TEL;WORK;FAX:...).
std::set<std::string> TypeWords(const ContentLineParameters& parameters) {
    std::set<std::string> words;
    for (const auto& [name, value] : parameters) {
        if (EqualsNoCase(name, "TYPE")) {
            std::string text = value;
            text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
            std::stringstream pieces(text);
            for (std::string word; std::getline(pieces, word, ',');)
                if (!word.empty()) words.insert(Lower(word));
        } else if (value.empty()) {
            words.insert(Lower(name));
        }
    }
    return words;
}

std::string ParameterValue(const ContentLineParameters& parameters, std::string_view wanted) {
    for (const auto& [name, value] : parameters)
        if (EqualsNoCase(name, wanted)) return value;
    return {};
}

bool HasBareParameter(const ContentLineParameters& parameters, std::string_view wanted) {
    for (const auto& [name, value] : parameters)
        if (value.empty() && EqualsNoCase(name, wanted)) return true;
    return false;
}

std::vector<std::string> Components(const std::string& value, size_t count) {
    std::vector<std::string> parts = SplitEscaped(value, ';');
    if (parts.size() < count) parts.resize(count);
    return parts;
}

std::vector<std::wstring> WideList(const std::string& value) {
    std::vector<std::wstring> items;
    for (const std::string& item : SplitEscaped(value, ','))
        if (!item.empty()) items.push_back(UTF8ToWString(item));
    return items;
}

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
    size_t cards = 0;
    void OnProperty(const ContentLineProperty&, const std::string&) override {}
    void OnBeginComponent(int32_t component) override {
        if (component == VCFComponent::VCard && m_componentStack.size() == 1) ++cards;
    }
    void OnEndComponent(int32_t) override {}
    void Reset() override {
        VCFParser::Reset();
        cards = 0;
    }
};

struct TelephoneRow {
    const char* word;
    std::vector<uint32_t> tags;
    const wchar_t* label;
};

}  // namespace

bool ParseVCardDate(const std::string& value, int64_t& seconds) {
    std::string digits;
    size_t at = 0;
    // Year, month and day, with or without hyphens; the time after 'T' is not read.
    for (; at < value.size() && value[at] != 'T' && value[at] != 't'; ++at) {
        const char c = value[at];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digits += c;
        } else if (c != '-' || digits.empty()) {
            return false;
        }
    }
    const std::string date = value.substr(0, at);
    const bool extended = date.size() == 10 && date[4] == '-' && date[7] == '-';
    const bool basic = date.size() == 8 && digits.size() == 8;
    if (digits.size() != 8 || !(extended || basic)) return false;
    const int year = std::stoi(digits.substr(0, 4));
    const unsigned month = static_cast<unsigned>(std::stoi(digits.substr(4, 2)));
    const unsigned day = static_cast<unsigned>(std::stoi(digits.substr(6, 2)));
    static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1601 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) return false;
    seconds = DaysFromCivil(year, month, day) * 86400;
    return true;
}

std::vector<std::string_view> SplitVCards(std::string_view text, size_t& cards) {
    CardCounter counter;
    const bool accepted = counter.ParseBytes(text) == 0;
    cards = counter.cards;
    std::vector<std::string_view> blocks;
    size_t depth = 0, begin = 0, pos = 0;
    while (accepted && pos < text.size()) {
        size_t end = text.find('\n', pos);
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view line = text.substr(pos, end - pos);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (EqualsNoCase(line, "BEGIN:VCARD")) {
            if (depth++ == 0) begin = pos;
        } else if (depth > 0 && EqualsNoCase(line, "END:VCARD") && --depth == 0) {
            blocks.push_back(text.substr(begin, end - begin));
        }
        pos = end;
    }
    if (blocks.empty() || blocks.size() != cards) return {text};
    return blocks;
}

VCFToPSTContactConverter::VCFToPSTContactConverter(PSTConversionContext& context) : m_context(context) {}

void VCFToPSTContactConverter::Reset() {
    VCFParser::Reset();
    m_overflow.clear();
    m_note.clear();
    m_addressSlots.clear();
    m_categories.clear();
    m_cardsBegun = 0;
    m_firstCardEnded = false;
}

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

int VCFToPSTContactConverter::ConvertText(std::string_view text, const PSTMessage& message) {
    if (!message) return 2;
    m_message = message;
    const int result = ParseBytes(text);
    if (result == 0) {
        if (!m_categories.empty()) {
            const uint16_t id = GetNamedStringPropId(m_context, PS_PUBLIC_STRINGS, L"Keywords", true);
            m_message->write_prop((static_cast<uint32_t>(id) << 16) | 0x101F, m_categories);
        }
        std::wstring body = m_overflow;
        if (!m_note.empty()) {
            if (!body.empty()) body += L"\r\n" + std::wstring(42, L'-') + L"\r\n";
            body += m_note;
        }
        SetWStringProp(m_message, kTagBody, body);
    }
    return result;
}

void VCFToPSTContactConverter::OnBeginComponent(int32_t component) {
    if (component == VCFComponent::VCard) ++m_cardsBegun;
}

void VCFToPSTContactConverter::OnEndComponent(int32_t component) {
    if (component == VCFComponent::VCard && m_componentStack.size() == 1) m_firstCardEnded = true;
}

bool VCFToPSTContactConverter::Has(uint32_t tag) const { return m_message->bag().prop_exists(tag); }

void VCFToPSTContactConverter::Overflow(const std::wstring& label, const std::wstring& text) {
    m_overflow += label + text + L"\r\n";
}

void VCFToPSTContactConverter::OnProperty(const ContentLineProperty& line, const std::string& value) {
    // The next VCARD of the same text is another contact; it is not merged into this one.
    if (m_firstCardEnded || m_cardsBegun == 0) return;
    const std::string name = BaseName(line.name);
    const auto text = [&value] { return UTF8ToWString(UnescapeText(value)); };
    const auto is = [&name](std::string_view wanted) { return EqualsNoCase(name, wanted); };

    struct PlainText {
        const char* name;
        uint32_t tag;
    };
    static const PlainText kPlain[] = {
        {"NICKNAME", 0x3A4F001F},      {"TITLE", 0x3A17001F},         {"X-INTERESTS", 0x3A43001F},
        {"X-PREFERREDBYNAME", 0x3A47001F}, {"ROLE", 0x3A46001F},      {"X-GOVTID", 0x3A07001F},
        {"X-ORGID", 0x3A10001F},       {"X-FTPSITE", 0x3A4C001F},     {"X-LOCATION", 0x3A0D001F},
        {"X-OFFICELOCATION", 0x3A19001F}, {"X-MANAGER", 0x3A4E001F},  {"X-SPOUSE", 0x3A48001F},
    };
    for (const auto& plain : kPlain) {
        if (is(plain.name)) {
            SetWStringProp(m_message, plain.tag, text());
            return;
        }
    }

    if (is("FN")) {
        const std::wstring full = text();
        for (const uint32_t tag : {kTagSubject, kTagConversationTopic, kTagNormalizedSubject, kTagDisplayName})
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
        if (!parts.empty()) SetWStringProp(m_message, 0x3A16001F, UTF8ToWString(parts[0]));
        if (parts.size() >= 2) SetWStringProp(m_message, 0x3A18001F, UTF8ToWString(parts[1]));
    } else if (is("BDAY") || is("X-ANNIVERSARY")) {
        int64_t seconds = 0;
        if (ParseVCardDate(value, seconds)) SetTimeProp(m_message, is("BDAY") ? 0x3A420040 : 0x3A410040, seconds);
    } else if (is("X-GENDER") || is("GENDER")) {
        const std::vector<std::string> parts = SplitEscaped(value, ';');
        const std::string first = parts.empty() ? std::string() : parts[0];
        int16_t gender = 0;
        if (EqualsNoCase(first, "M") || EqualsNoCase(first, "MALE")) gender = 2;
        if (EqualsNoCase(first, "F") || EqualsNoCase(first, "FEMALE")) gender = 1;
        SetShortProp(m_message, 0x3A4D0002, gender);
    } else if (is("NOTE")) {
        m_note = text();
    } else if (is("GEO")) {
        Overflow(L"Geo Location:", text());
    } else if (is("X-BILLINGINFO")) {
        SetNamedWStringProp(m_message, m_context, kLidBilling, PSETID_Common, text());
    } else if (is("X-CHILDREN")) {
        const std::vector<std::wstring> children = WideList(value);
        if (!children.empty()) m_message->write_prop(0x3A58101F, children);
    } else if (is("URL")) {
        const bool work = TypeWords(line.parameters).count("work") != 0;
        const uint32_t tag = work ? kTagBusinessHomePage : kTagPersonalHomePage;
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

void VCFToPSTContactConverter::WriteName(const std::string& value) {
    // family; given; additional; prefix; suffix (missing trailing components are empty)
    const std::vector<std::string> parts = Components(value, 5);
    const std::wstring family = UTF8ToWString(parts[0]);
    const std::wstring given = UTF8ToWString(parts[1]);
    const std::wstring additional = UTF8ToWString(parts[2]);
    const std::wstring prefix = UTF8ToWString(parts[3]);
    const std::wstring suffix = UTF8ToWString(parts[4]);
    SetWStringProp(m_message, 0x3A45001F, prefix);
    SetWStringProp(m_message, 0x3A06001F, given);
    SetWStringProp(m_message, 0x3A44001F, additional);
    SetWStringProp(m_message, 0x3A11001F, family);
    SetWStringProp(m_message, 0x3A05001F, suffix);
    std::wstring full = prefix;
    for (const std::wstring* piece : {&given, &additional, &family}) {
        if (piece->empty()) continue;
        if (!full.empty()) full += L' ';
        full += *piece;
    }
    if (!suffix.empty()) full += (full.empty() ? L"" : L", ") + suffix;
    if (full.empty()) return;
    for (const uint32_t tag : {kTagSubject, kTagDisplayName, kTagConversationTopic, kTagNormalizedSubject})
        if (!Has(tag)) SetWStringProp(m_message, tag, full);
}

void VCFToPSTContactConverter::WriteTelephone(const std::set<std::string>& types, const std::wstring& number) {
    const auto has = [&types](const char* word) { return types.count(word) != 0; };
    static const TelephoneRow kRows[] = {
        {"cell", {0x3A1C001F, 0x3A1F001F}, L"Mobile Phone Number: "},
        {"pager", {0x3A21001F, 0x3A1F001F}, L"Pager Number: "},
        {"work", {0x3A08001F, 0x3A1B001F}, L"Work Phone Number: "},
        {"x-radio", {0x3A1D001F, 0x3A1F001F}, L"Radio Phone Number: "},
        {"x-car", {0x3A1E001F, 0x3A1F001F}, L"Car Phone Number: "},
        {"x-other", {0x3A1F001F}, L"Other Phone Number: "},
        {"x-callback", {0x3A02001F}, L"Callback Phone Number: "},
        {"x-assistant", {0x3A2E001F}, L"Assistant Phone Number:"},
        {"x-telex", {0x3A2C001F}, L"Telex Number:"},
        {"x-ttytdd", {0x3A4B001F}, L"TTY/TDD Number:"},
        {"x-isdn", {0x3A2D001F}, L"ISDN Phone Number:"},
        {"pref", {0x3A1A001F, 0x3A09001F, 0x3A2F001F, 0x3A1F001F}, L"Preferred Telephone Number:"},
    };
    static const TelephoneRow kFallback = {"", {0x3A09001F, 0x3A2F001F, 0x3A1A001F, 0x3A1F001F}, L"Phone Number: "};
    static const TelephoneRow kFax[] = {
        {"pref", {0x3A23001F, 0x3A24001F, 0x3A25001F}, L"Primary Fax Number: "},
        {"work", {0x3A24001F, 0x3A23001F}, L"Work Fax Number: "},
        {"home", {0x3A25001F, 0x3A23001F}, L"Home Fax Number: "},
        // A fax number of no stated kind is kept as the business fax number.
        {"", {0x3A24001F, 0x3A23001F, 0x3A25001F}, L"Fax Number: "},
    };

    const TelephoneRow* row = &kFallback;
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
    if (number.empty()) return;
    for (const uint32_t tag : row->tags) {
        if (!Has(tag)) {
            SetWStringProp(m_message, tag, number);
            return;
        }
    }
    Overflow(row->label, number);
}

void VCFToPSTContactConverter::WriteAddress(const std::set<std::string>& types, const std::string& value) {
    // post office box; extended address; street; locality; region; postal code; country
    const std::vector<std::string> parts = Components(value, 7);
    std::string joined;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += ';';
        joined += part;
    }
    const std::wstring addressText = UTF8ToWString(joined);

    static const uint32_t kHome[] = {0x3A5E001F, 0x3A5E001F, 0x3A5D001F, 0x3A59001F, 0x3A5C001F, 0x3A5B001F, 0x3A5A001F};
    static const uint32_t kOther[] = {0x3A64001F, 0x3A64001F, 0x3A63001F, 0x3A5F001F, 0x3A62001F, 0x3A61001F, 0x3A60001F};
    static const uint16_t kWork[] = {0x804A, 0x804A, 0x8045, 0x8046, 0x8047, 0x8048, 0x8049};

    const auto plain = [&](const uint32_t (&tags)[7]) {
        for (size_t i = 0; i < 7; ++i) SetWStringProp(m_message, tags[i], UTF8ToWString(parts[i]));
    };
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
        plain(kHome);
    } else if (claim("adr-other")) {
        plain(kOther);
    } else {
        Overflow(L"Address: ", addressText);
    }
}

void VCFToPSTContactConverter::WriteEmail(const std::wstring& address) {
    static const uint32_t kAddress[] = {0x8083, 0x8093, 0x80A3};
    static const uint16_t kType[] = {0x8082, 0x8092, 0x80A2};
    for (size_t i = 0; i < 3; ++i) {
        const uint32_t tag = (static_cast<uint32_t>(GetNamedPropId(m_context, PSETID_Address, kAddress[i], true)) << 16) | 0x001F;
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
    const uint32_t tag = pstcore::make_tag(GetNamedPropId(m_context, PSETID_Address, kLidInstantMessagingAddress, true),
                                           pstcore::PT_UNICODE);
    if (Has(tag)) Overflow(L"IM Address: ", handle);
    else SetWStringProp(m_message, tag, handle);
}

void VCFToPSTContactConverter::WritePhoto(const ContentLineProperty& line, const std::string& value) {
    std::vector<unsigned char> bytes;
    const std::string encoding = ParameterValue(line.parameters, "ENCODING");
    if (EqualsNoCase(encoding, "BASE64") || HasBareParameter(line.parameters, "BASE64")) {
        // vCard 2.1 base64: the tokenizer has decoded it already.
        bytes.assign(value.begin(), value.end());
    } else if (value.size() >= 5 && EqualsNoCase(std::string_view(value).substr(0, 5), "data:")) {
        const size_t comma = value.find(',');
        if (comma == std::string::npos) return;
        const std::string header = Lower(value.substr(5, comma - 5));
        if (header.size() >= 7 && header.compare(header.size() - 7, 7, ";base64") == 0) {
            DecodeBase64(std::string_view(value).substr(comma + 1), bytes);
        } else {
            bytes.assign(value.begin() + static_cast<std::ptrdiff_t>(comma) + 1, value.end());
        }
    } else if (EqualsNoCase(ParameterValue(line.parameters, "VALUE"), "uri") ||
               EqualsNoCase(ParameterValue(line.parameters, "VALUE"), "url")) {
        // A picture kept elsewhere is not fetched.
        DV_LOG("vCard : picture at %s not fetched\n", value.c_str());
        return;
    } else {
        DecodeBase64(value, bytes);
    }
    if (bytes.empty()) return;
    const std::vector<uint8_t> data(bytes.begin(), bytes.end());
    AddAttachmentByValue(m_message.get(), L"ContactPicture.jpg", L"", L"", L"ContactPicture.jpg",
                         L"ContactPicture.jpg", L"", data, L".jpg", true);
    SetNamedBoolProp(m_message, m_context, kLidHasPicture, PSETID_Address, true);
}

}  // namespace DrovaneMIMEEngineCommon
