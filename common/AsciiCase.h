#pragma once
// Comparison without regard to the case of ASCII letters, as keywords, header and
// parameter names, file extensions and archive entry names need. Every other byte
// compares as it is, whatever the locale.
#include <cstddef>
#include <string_view>

namespace DrovaneStringUtilities {

constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

constexpr bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace DrovaneStringUtilities
