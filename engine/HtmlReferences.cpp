// HTML character references.
#include "engine/HtmlReferences.h"

#include <algorithm>
#include <iterator>

namespace htmltext {

namespace {

// Looks up named character references in a fixed table and turns numeric ones into UTF-8. A
// numeric reference goes through three steps in order: AddReferenceDigit gathers its digits,
// NumericReferenceValue maps the sum to a code point fit for output, and AppendUtf8 encodes that.
// Nothing is kept between calls, so the caller holds the running value, which must start at 0.
struct NamedReference {
    std::string_view name;
    const char* value;
};

// Must stay sorted by name in byte order, since both lookups search it by halving.
constexpr NamedReference kNamedReferences[] = {
#include "engine/HtmlEntities.inc"
};

}  // namespace

bool IsReferencePrefix(std::string_view prefix) {
    auto it = std::lower_bound(std::begin(kNamedReferences), std::end(kNamedReferences), prefix,
                               [](const NamedReference& r, std::string_view key) { return r.name < key; });
    // Names that begin with the prefix sort together from this position on, so testing the first
    // one is enough.
    return it != std::end(kNamedReferences) && std::string_view(it->name).substr(0, prefix.size()) == prefix;
}

const char* FindReference(std::string_view name) {
    auto it = std::lower_bound(std::begin(kNamedReferences), std::end(kNamedReferences), name,
                               [](const NamedReference& r, std::string_view key) { return r.name < key; });
    return (it != std::end(kNamedReferences) && it->name == name) ? it->value : nullptr;
}

// The code point a numeric character reference stands for.
bool AddReferenceDigit(char c, bool hex, uint32_t& value) {
    uint32_t digit;
    // Setting bit 0x20 folds 'A'-'F' onto 'a'-'f'.
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') digit = static_cast<uint32_t>((c | 0x20) - 'a' + 10);
    else return false;
    // Capped at each digit, so a long run of digits can't wrap round to a valid code point: even
    // 0x110000 * 16 + 15 fits in 32 bits.
    value = std::min<uint32_t>(value * (hex ? 16 : 10) + digit, 0x110000);
    return true;
}

uint32_t NumericReferenceValue(uint32_t value) {
    static const uint16_t kWindows1252[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    // The cap of 0x110000 lands here too.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
    if (value >= 0x80 && value <= 0x9F) return kWindows1252[value - 0x80];
    return value;
}

void AppendUtf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // For example, 0x20AC becomes E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace htmltext
