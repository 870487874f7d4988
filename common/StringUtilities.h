#pragma once
// Code pages and text conversion.
//
// Names and user-visible values are wide strings (UTF-32 in wchar_t), paths, XML and
// message bytes are UTF-8, and PST string properties are UTF-16LE bytes. Everything
// here converts between these forms and the Windows code pages of the encoding table.
//
// The three Unicode forms (code pages 65001 UTF-8, 1200 UTF-16LE, 12000 UTF-32LE) are
// converted directly, without opening an ICU converter; every other code page goes
// through a fresh ICU converter per call. Ill-formed input never fails a Unicode
// conversion: each ill-formed sequence becomes U+FFFD.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace DrovaneStringUtilities {

// One row of the encoding table, as handed out by GetTextEncoding. Never changes once
// the code-page map is built.
struct TextEncodingInfo {
    bool supported = false;   // ICU could open a converter of icuName
    int32_t codePage = 0;     // Windows code-page number
    uint64_t reserved = 0;    // 0 in every row
    std::string icuName;      // converter name handed to ICU
    std::string displayName;  // human-readable name, e.g. "Western European (Windows)"
};

using TextEncodingInfoPtr = std::shared_ptr<const TextEncodingInfo>;

constexpr int32_t kCodePageUTF16LE = 1200;
constexpr int32_t kCodePageUTF32LE = 12000;
constexpr int32_t kCodePageUTF8 = 65001;

// ---- Table access --------------------------------------------------------------

// The record of a code page, or an empty pointer when the table does not list it.
// The process-wide map is built once on first use (safe under concurrent first use).
TextEncodingInfoPtr GetTextEncoding(int64_t codePage);
TextEncodingInfoPtr GetUTF8Encoding();     // 65001
TextEncodingInfoPtr GetUTF16LEEncoding();  // 1200
TextEncodingInfoPtr GetUTF32LEEncoding();  // 12000

// Number of rows of the encoding table, terminator excluded (143).
size_t EncodingTableSize();

// ---- The two primitives ------------------------------------------------------------
//
// Both raise std::invalid_argument for an empty encoding pointer and std::runtime_error
// when the encoding's ICU converter cannot be opened:
//   "MultiBytesToUTF16LEBytes : ucnv_open failed with <name>, invalid target converter."
// A conversion that ICU reports as failed writes an ERROR diagnostic line and yields an
// empty result.

// byteCount bytes in the given code page to UTF-16 units. For code page 1200 the bytes
// are the units themselves (byteCount / 2 of them; an odd last byte is dropped).
std::u16string MultiBytesToUTF16LEBytes(const void* bytes, size_t byteCount,
                                        const TextEncodingInfoPtr& encoding);

// UTF-16 units, counted in bytes (byteCount / 2 units are converted), to bytes in the
// given code page. For code page 1200 the result is a copy of all byteCount bytes.
// The pointer need not be aligned; the units are read as little-endian.
std::vector<uint8_t> UTF16LEBytesToMultiBytes(const void* units, size_t byteCount,
                                              const TextEncodingInfoPtr& encoding);

// ---- Compositions --------------------------------------------------------------------

// Bytes in a code page to a wide string. For UTF-32LE the bytes are taken directly as
// wide characters (byteCount / 4 of them).
std::wstring MultiBytesToWString(const std::vector<uint8_t>& bytes, const TextEncodingInfoPtr& encoding);
std::wstring MultiBytesToWString(const void* bytes, size_t byteCount, const TextEncodingInfoPtr& encoding);

// A wide string to bytes in a code page. For UTF-32LE the result is the string's own
// bytes (length x 4).
std::vector<uint8_t> WStringToMultiBytes(std::wstring_view text, const TextEncodingInfoPtr& encoding);

// A wide string to UTF-16LE bytes (no terminator); characters above U+FFFF become
// surrogate pairs, values that are not Unicode scalar values become U+FFFD.
std::vector<uint8_t> WStringToUTF16LEBytes(std::wstring_view text);

// UTF-16LE bytes (byteCount / 2 units; the pointer need not be aligned) to a wide
// string; unpaired surrogates become U+FFFD.
std::wstring UTF16LEBytesToWString(const void* bytes, size_t byteCount);

// UTF-16LE bytes to UTF-8 text; unpaired surrogates become U+FFFD.
std::string UTF16LEBytesToUTF8(const void* bytes, size_t byteCount);

// Wide string to UTF-8 text.
std::string WStringToUTF8(std::wstring_view text);

// UTF-8 text to a wide string; each maximal ill-formed subsequence becomes one U+FFFD.
std::wstring UTF8ToWString(std::string_view text);

// ---- Text escaping ------------------------------------------------------------------

// The iCalendar / vCard TEXT form of a value, read up to its first NUL byte: line feed
// becomes "\n", carriage return is dropped, ",", ";" and backslash get a backslash.
// A fold ("\r\n ") comes before every 76th input byte, counted over the input (escapes
// do not count); a fold that would split a UTF-8 sequence is moved to the start of the
// next character. The caller writes the property name.
std::string EscapeAndFoldTextValue(std::string_view text);

// The same TEXT escapes, folded by output length: no line of the result is longer than
// 75 octets, the first line counted from `firstLineUsed` octets already written on it
// (the property name and its parameters). A fold ("\r\n ") never splits a UTF-8
// sequence or an escape.
std::string EscapeTextValueFoldedByOctets(std::string_view text, size_t firstLineUsed);

// Percent-encoding: every byte other than A-Z a-z 0-9 - . _ ~ becomes "%XX" with
// upper-case hexadecimal digits. An empty text gives an empty text.
std::string URLEscape(std::string_view text);

// Text shown on a terminal or written as one line of a report: every control
// character (U+0000 to U+001F, U+007F to U+009F) becomes "\xHH" with upper-case
// hexadecimal digits, so a name can neither end a line, cut the text nor send
// terminal escape sequences. Everything else is kept.
std::wstring EscapeControlCharacters(std::wstring_view text);

// ---- Paths ----------------------------------------------------------------------------

// UTF-8 path text to a wide string (display names, progress texts, log lines).
// Ill-formed UTF-8 becomes U+FFFD instead of failing.
std::wstring PathToWString(std::string_view path);

}  // namespace DrovaneStringUtilities
