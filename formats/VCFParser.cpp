/*
 * Contact text becomes a view one property at a time: OnProperty compares the name without regard
 * to case, decodes the value and stores it in m_view. Telephone numbers, addresses and e-mail
 * addresses are filed under the code from GetTypeParameter, while FN and N compete for one display
 * name. allText and summary grow in the order the lines arrive. Nothing here clears the view when
 * a card begins or ends, so Reset has to come between contacts that need separate views.
 */
#include "formats/VCFParser.h"

#include <algorithm>

#include "common/StringUtilities.h"

namespace DrovaneMIMEEngineCommon {

using DrovaneStringUtilities::SplitEscaped;
using DrovaneStringUtilities::UnescapeText;
using DrovaneStringUtilities::UTF8ToWString;

namespace {

const std::vector<std::string_view>& VCFComponentNames() {
    // Static, so the returned reference stays valid after the call. VCARD stands at index 0, the
    // value of VCFComponent::VCard.
    static const std::vector<std::string_view> names = {"VCARD"};
    return names;
}

int32_t TypeCode(std::string_view word) {
    if (EqualsNoCase(word, "HOME")) return VCFType::Home;
    if (EqualsNoCase(word, "WORK")) return VCFType::Work;
    return VCFType::Other;
}

}  // namespace

VCFParser::VCFParser() : ContentLineComponentParser(VCFComponentNames()) {}

int32_t VCFParser::GetTypeParameter(const ContentLineParameters& parameters) {
    for (const auto& [name, value] : parameters) {
        if (EqualsNoCase(name, "type")) {
            const std::string_view text(value);
            // "WORK,VOICE" is cut to "WORK" and gives 1, while "VOICE,WORK" gives 2. Without a
            // comma, find returns npos and the whole value is taken. An empty TYPE value gives 2
            // and does not fall through to the bare words.
            return TypeCode(text.substr(0, text.find(',')));
        }
    }
    // vCard 2.1 writes the type words as bare parameters (TEL;WORK;VOICE:...).
    for (const auto& [name, value] : parameters) {
        // The value must be empty, so a parameter such as WORK=x does not count as a bare type
        // word.
        if (value.empty() && (EqualsNoCase(name, "HOME") || EqualsNoCase(name, "WORK"))) return TypeCode(name);
    }
    return VCFType::Home;
}

VCFToContactViewConverter::VCFToContactViewConverter() { Reset(); }

void VCFToContactViewConverter::Reset() {
    VCFParser::Reset();
    m_view = VCFContactView();
}

void VCFToContactViewConverter::OfferDisplayName(const std::wstring& name) {
    // On equal length the name already held stays, and an empty name never gets in. With "Ann Lee"
    // (7 characters) held, "Dr. Ann Lee" (11) replaces it, but the lines already added to allText
    // and summary for the shorter name remain.
    if (name.size() <= m_view.displayName.size()) return;
    m_view.displayName = name;
    m_view.allText += name + L'\n';
    m_view.summary += L"Name: " + name + L'\n';
}

void VCFToContactViewConverter::OnProperty(const ContentLineProperty& line, const std::string& value) {
    const std::string& name = line.name;
    if (EqualsNoCase(name, "FN")) {
        OfferDisplayName(UTF8ToWString(UnescapeText(value)));
    } else if (EqualsNoCase(name, "UID")) {
        m_view.uid = value;
    } else if (EqualsNoCase(name, "N")) {
        // Family; given; additional; prefix; suffix -> "prefix given additional family suffix".
        std::vector<std::string> parts = SplitEscaped(value, ';');
        // N may have fewer than five parts; padding makes indexes 0 to 4 valid below. Parts after
        // the fifth are kept but not read.
        parts.resize(std::max<size_t>(parts.size(), 5));
        std::string joined;
        // "Lee;Ann;;Dr.;" is read in the order 3, 1, 2, 0, 4 and gives "Dr. Ann Lee": empty parts
        // add no extra space.
        for (const size_t index : {size_t{3}, size_t{1}, size_t{2}, size_t{0}, size_t{4}}) {
            if (parts[index].empty()) continue;
            if (!joined.empty()) joined += ' ';
            joined += parts[index];
        }
        OfferDisplayName(UTF8ToWString(joined));
    } else if (EqualsNoCase(name, "TEL")) {
        const std::wstring number = UTF8ToWString(UnescapeText(value));
        m_view.phones[GetTypeParameter(line.parameters)].push_back(number);
        m_view.allText += number + L'\n';
        m_view.summary += L"Phone: " + number + L'\n';
    } else if (EqualsNoCase(name, "ADR")) {
        // Empty pieces are dropped, so ";;1 Main St;Town;;;" becomes two lines, "1 Main St" and
        // "Town". Addresses go into allText but not into summary.
        std::string joined;
        for (const std::string& piece : SplitEscaped(value, ';')) {
            if (piece.empty()) continue;
            if (!joined.empty()) joined += '\n';
            joined += piece;
        }
        const std::wstring address = UTF8ToWString(joined);
        m_view.addresses[GetTypeParameter(line.parameters)].push_back(address);
        m_view.allText += address + L'\n';
    } else if (EqualsNoCase(name, "NOTE")) {
        // A later NOTE replaces this field, whereas allText keeps the text of both.
        m_view.note = UTF8ToWString(UnescapeText(value));
        m_view.allText += m_view.note + L'\n';
    } else if (EqualsNoCase(name, "EMAIL")) {
        const std::wstring address = UTF8ToWString(UnescapeText(value));
        m_view.emails[GetTypeParameter(line.parameters)].push_back(address);
        m_view.summary += L"E-Mail: " + address + L'\n';
        m_view.allText += address + L'\n';
    } else if (EqualsNoCase(name, "ORG")) {
        const std::vector<std::string> parts = SplitEscaped(value, ';');
        // Only the first part, before any unit names, is kept.
        m_view.organization = parts.empty() ? std::wstring() : UTF8ToWString(parts.front());
    } else if (EqualsNoCase(name, "TITLE")) {
        m_view.title = UTF8ToWString(UnescapeText(value));
    }
    // BDAY, X-ANNIVERSARY, X-GENDER and every other property leave the view as it is.
}

}  // namespace DrovaneMIMEEngineCommon
