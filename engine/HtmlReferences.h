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

// The code point a numeric character reference stands for.
uint32_t NumericReferenceValue(uint32_t value);

// Appends code point `cp` to `out` in UTF-8.
void AppendUtf8(uint32_t cp, std::string& out);

}  // namespace htmltext
