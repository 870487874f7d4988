#pragma once
// HTML character references: the named references and the code points of
// numeric ones.
#include <cstdint>
#include <string>
#include <string_view>

namespace htmltext {

// Answers whether some reference name starts with `prefix`.
bool IsReferencePrefix(std::string_view prefix);

// The UTF-8 value of the reference named `name` (with its ';' if any), or null.
const char* FindReference(std::string_view name);

// Adds `c` to the value of a numeric character reference being read, when it
// is a digit of the reference's base; false when it is not. The value stops
// growing past the last code point.
bool AddReferenceDigit(char c, bool hex, uint32_t& value);

// The code point a numeric character reference stands for.
uint32_t NumericReferenceValue(uint32_t value);

// Appends code point `cp` to `out` in UTF-8.
void AppendUtf8(uint32_t cp, std::string& out);

}  // namespace htmltext
