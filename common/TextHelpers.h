#pragma once
// Small text functions shared by the mail, iCalendar and vCard readers and writers.
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/DVData.h"

namespace DrovaneStringUtilities {

// A content line's parameters in their order: (name, value); a parameter written without
// "=" has an empty value.
using ContentLineParameter = std::pair<std::string, std::string>;
using ContentLineParameters = std::vector<ContentLineParameter>;

// Reads one line into line (cleared first), without its line end: LF, CR and CR LF each
// end a line. Answers false when the input ends (or fails) before any byte of this call
// was read; a last line without a line end is answered with true.
//
// The byte-stream form reads in blocks and moves the read position back to just after
// the line end, so the stream must also be a DVDataSeekable (std::invalid_argument
// otherwise).
bool ReadTextLine(DVDataStreamIn& stream, std::vector<uint8_t>& line);
bool ReadTextLine(std::istream& stream, std::vector<uint8_t>& line);

// Appends the header block of a message to out: the input split at LF with every CR
// dropped, each line followed by CR LF, up to (not including) the first empty line or to
// the end of the input.
void CopyHeaderLinesCRLF(const uint8_t* begin, const uint8_t* end, std::vector<uint8_t>& out);
void AppendHeaderLinesCRLF(std::string_view text, std::string& out);

// Appends every e-mail address found in text, in order. Always answers true.
bool ExtractEmailAddresses(std::wstring_view text, std::vector<std::wstring>& out);

// The text without the white space (space, tab, LF, VT, FF, CR) at both ends.
std::wstring_view TrimSpace(std::wstring_view text);

// Trims both strings; an empty name takes the address; an empty address takes the first
// address found in the name (when search is set) or else the name; an empty pair becomes
// "-" and "-". Both strings are non-empty afterwards.
void NormalizeNameAndAddress(std::wstring& name, std::wstring& address, bool search);

// The value of the first parameter whose name equals key ignoring ASCII case, else "".
std::string FindParameterValueNoCase(const ContentLineParameters& parameters, std::string_view key);

// Undoes iCalendar / vCard TEXT escapes: "\n" and "\N" become LF, "\\" becomes one
// backslash, a backslash before any other byte disappears (so "\," gives ","), and so
// does a backslash at the very end.
std::string UnescapeText(std::string_view text);

// Splits text at every delimiter not escaped by a backslash; n such delimiters give n + 1
// pieces (empty ones included; an empty text gives one empty piece). Every piece is
// returned with its TEXT escapes undone (UnescapeText).
std::vector<std::string> SplitEscaped(std::string_view text, char delimiter);

}  // namespace DrovaneStringUtilities
