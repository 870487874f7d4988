/*
 * Looks up child elements of one XML element by numeric tag and converts their text to strings,
 * integers, flags and times. The typed getters pass the tag to FindTagElement, which gets the
 * element name from GetTagName, then join the child's text with ElementText and convert it. Their
 * result tells whether the element was found, and for times also whether the text parsed. Number
 * parsing is lenient: it never fails, but yields 0 or a clamped value.
 */
#include "olm/XMLPropertyContainer.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "common/DVDate.h"
#include "common/StringUtilities.h"

namespace {

// Plain comparisons accept any char value, including the negative ones UTF-8 bytes may have, for
// which std::isdigit is undefined.
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Reads the leading number of `text` and clamps it into [lo, hi].
int64_t ReadClampedInteger(std::string_view text, int64_t lo, int64_t hi) {
    const size_t n = text.size();
    size_t i = 0;
    while (i < n && IsCSpace(text[i])) ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const size_t digitsStart = i;
    while (i < n && IsDigit(text[i])) ++i;
    // At least one digit must come before any point, so "", "-" and ".5" all give 0.
    if (i == digitsStart) return 0;
    const size_t integerEnd = i;

    // A fraction and an exponent belong to the same number.
    size_t end = integerEnd;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && IsDigit(text[i])) ++i;
        end = i;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
        size_t k = j;
        while (k < n && IsDigit(text[k])) ++k;
        // An exponent counts only when it has digits: "5e+" reads as 5, while "5e2" reads as 500.
        if (k > j) end = k;
    }

    const char* first = text.data() + digitsStart;
    if (end == integerEnd) {
        uint64_t magnitude = 0;
        auto [ptr, ec] = std::from_chars(first, text.data() + integerEnd, magnitude);
        (void)ptr;
        // More digits than uint64_t can hold still saturate by sign instead of reading as 0.
        if (ec == std::errc::result_out_of_range) return negative ? lo : hi;
        // lo is -hi - 1 for every range used here.
        if (negative) return magnitude > static_cast<uint64_t>(hi) ? lo : -static_cast<int64_t>(magnitude);
        return magnitude > static_cast<uint64_t>(hi) ? hi : static_cast<int64_t>(magnitude);
    }

    double value = 0;
    auto [ptr, ec] = std::from_chars(first, text.data() + end, value);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
        // Beyond double's range: a negative exponent makes it tiny, otherwise huge.
        const std::string_view number(first, end - digitsStart);
        // from_chars leaves value unset here, so the exponent's sign decides: "1e-999" becomes 0
        // and "1e999" ends up as hi.
        const size_t e = number.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc()) {
        return 0;
    }
    if (negative) value = -value;
    // The bounds are tested before the cast because converting an out-of-range double is
    // undefined. For int64_t, hi rounds up to 2^63 as a double, so >= is needed rather than >.
    if (value >= static_cast<double>(hi)) return hi;
    if (value <= static_cast<double>(lo)) return lo;
    return static_cast<int64_t>(std::trunc(value));
}

}  // namespace

// The base version throws, so lookups by tag work only in a class that supplies its own names.
const char* IXMLPropertyContainer::GetTagName(uint32_t /*tag*/) const {
    throw std::runtime_error("GetTagName must be implemented in Derived class.");
}

// Gives the first child of that name, or a null node when the tag has no name or no element is
// set.
pugi::xml_node IXMLPropertyContainer::FindTagElement(uint32_t tag) const {
    const char* name = GetTagName(tag);
    if (!name || !m_element) return {};
    return m_element.child(name);
}

// Joins only direct text and CDATA children, so "a<![CDATA[b]]>c" gives "abc" and text inside
// nested elements is left out.
std::string IXMLPropertyContainer::ElementText(pugi::xml_node element) {
    std::string text;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        const pugi::xml_node_type type = child.type();
        if (type == pugi::node_pcdata || type == pugi::node_cdata) text += child.value();
    }
    return text;
}

int IXMLPropertyContainer::ReadInteger(std::string_view text) {
    return static_cast<int>(
        ReadClampedInteger(text, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

int64_t IXMLPropertyContainer::ReadInteger64(std::string_view text) {
    return ReadClampedInteger(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
}

// On failure value keeps what the caller put there.
bool IXMLPropertyContainer::ReadTime(std::string_view text, time_t& value) {
    // ParseISODateTime answers 0 for empty, misshapen or out-of-range text.
    const time_t parsed = ParseISODateTime(std::string(text));
    if (parsed == 0) return false;
    value = parsed;
    return true;
}

std::vector<std::string> IXMLPropertyContainer::CategoryNames(pugi::xml_node list) {
    std::vector<std::string> categories;
    for (pugi::xml_node category : list.children("category")) {
        // pugixml answers "" for a missing attribute, so the dereference below is valid and such
        // categories are skipped.
        const char* name = category.attribute("OPFCategoryCopyName").value();
        if (*name) categories.emplace_back(name);
    }
    return categories;
}

// An empty element gives true with an empty string; a missing one gives false, also with value
// cleared.
bool IXMLPropertyContainer::GetString(uint32_t tag, std::string& value) const {
    value.clear();
    pugi::xml_node child = FindTagElement(tag);
    if (!child) return false;
    value = ElementText(child);
    return true;
}

bool IXMLPropertyContainer::GetWString(uint32_t tag, std::wstring& value) const {
    value.clear();
    pugi::xml_node child = FindTagElement(tag);
    if (!child) return false;
    value = DrovaneStringUtilities::UTF8ToWString(ElementText(child));
    return true;
}

// Unlike the string getters, this leaves value untouched when the element is missing, so a
// caller's default survives.
bool IXMLPropertyContainer::GetInt(uint32_t tag, int& value) const {
    pugi::xml_node child = FindTagElement(tag);
    if (!child) return false;
    value = ReadInteger(ElementText(child));
    return true;
}

bool IXMLPropertyContainer::GetTime(uint32_t tag, time_t& value) const {
    pugi::xml_node child = FindTagElement(tag);
    if (!child) return false;
    return ReadTime(ElementText(child), value);
}

bool IXMLPropertyContainer::GetBool(uint32_t tag, bool& value) const {
    pugi::xml_node child = FindTagElement(tag);
    if (!child) return false;
    // The number is truncated before the test, so "0.5" gives false, as does text without leading
    // digits.
    value = ReadInteger(ElementText(child)) != 0;
    return true;
}

// Reports no result: a missing element just leaves value empty, and escaping is then skipped.
void IXMLPropertyContainer::GetTextValue(uint32_t tag, std::string& value, bool escape) const {
    if (GetString(tag, value) && escape) value = DrovaneStringUtilities::EscapeAndFoldTextValue(value);
}
