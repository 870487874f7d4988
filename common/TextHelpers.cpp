/*
 * Reads lines, copies header blocks with uniform line ends, finds and tidies mail addresses, and
 * splits or unescapes delimited text. The two line readers accept LF, CR and CRLF and leave the
 * stream at the start of the next line, so calls can follow each other or mix with other reads.
 * Both header functions share one template, and the name and address clean-up builds on the
 * trimming and the address search.
 */
#include "common/TextHelpers.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <stdexcept>

#include "common/AsciiCase.h"

namespace DrovaneStringUtilities {

namespace {

// ---- Line reading ---------------------------------------------------------------------------

// Moves the read position back over bytes that were read ahead but belong to the next
// line. A failed seek leaves the position where it is.
void GiveBack(DVDataSeekable& seekable, size_t unused) {
    // The cast comes before the minus sign, as negating an unsigned count would wrap around.
    if (unused != 0) seekable.Seek(-static_cast<int64_t>(unused), 1);
}

// ---- Header copying -----------------------------------------------------------------------------

template <typename Char, typename Out>
void CopyHeaderBlock(const Char* p, const Char* end, Out& out) {
    // Appends to out line by line, dropping each CR wherever it stands. "A: 1\nB: 2\r\n\r\nbody"
    // gives "A: 1\r\nB: 2\r\n"; the empty line and the body are not copied.
    while (p < end) {
        const Char* lf = std::find(p, end, Char('\n'));
        // Emptiness is judged by what was written, so a line holding nothing but CRs also ends the
        // block, and text already in out does not matter.
        const size_t before = out.size();
        for (const Char* q = p; q < lf; ++q)
            if (*q != Char('\r')) out.push_back(*q);
        if (out.size() == before) return;  // the empty line that ends the header block
        out.push_back(Char('\r'));
        out.push_back(Char('\n'));
        // A last line without LF has still been given its CRLF by now.
        if (lf == end) return;
        p = lf + 1;
    }
}

// ---- Addresses -------------------------------------------------------------------------------------

const boost::wregex& EmailPattern() {
    static const boost::wregex pattern(
        LR"([a-zA-Z0-9!#$%&'*+/=?^_`{|}~-]+(?:\.[a-zA-Z0-9!#$%&'*+/=?^_`{|}~-]+)*@(?:[a-zA-Z0-9](?:[a-zA-Z0-9-]*[a-zA-Z0-9])?\.)+[a-zA-Z0-9](?:[a-zA-Z0-9-]*[a-zA-Z0-9])?)");
    return pattern;
}

inline bool IsClassicSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

void Trim(std::wstring& s) {
    // The view points into s, so a separate string is built before s is overwritten. Comparing
    // sizes is enough because the view is a part of s.
    const std::wstring_view trimmed = TrimSpace(s);
    if (trimmed.size() != s.size()) s = std::wstring(trimmed);
}

}  // namespace

// Reads blocks of up to 512 bytes and seeks back over what lies beyond the line end. For
// "ab\r\ncd", stop is at 2, consumed becomes 4 and two bytes are given back. An empty line returns
// true with line empty; false means that nothing could be read.
bool ReadTextLine(DVDataStreamIn& stream, std::vector<uint8_t>& line) {
    line.clear();
    auto* seekable = dynamic_cast<DVDataSeekable*>(&stream);
    if (seekable == nullptr) throw std::invalid_argument("ReadTextLine : the stream cannot seek.");

    uint8_t block[512];
    bool readAny = false;
    bool afterCR = false;  // the previous block ended with a CR: an LF may still follow
    for (;;) {
        const int64_t got = stream.Read(block, sizeof block);
        // A failed read counts as the end of the data; bytes gathered before it are returned as a
        // last line.
        if (got <= 0) return readAny;
        const size_t n = static_cast<size_t>(got);
        // This block was read just to see whether an LF completes the CRLF; the rest of it belongs
        // to the next line.
        if (afterCR) {
            const size_t consumed = block[0] == '\n' ? 1 : 0;
            GiveBack(*seekable, n - consumed);
            return true;
        }
        readAny = true;
        const uint8_t* first = block;
        const uint8_t* end = block + n;
        const uint8_t* stop = std::find_if(first, end, [](uint8_t b) { return b == '\n' || b == '\r'; });
        line.insert(line.end(), first, stop);
        if (stop == end) continue;
        size_t consumed = static_cast<size_t>(stop - block) + 1;
        if (*stop == '\r') {
            if (consumed == n) {
                afterCR = true;
                continue;
            }
            if (block[consumed] == '\n') ++consumed;
        }
        GiveBack(*seekable, n - consumed);
        return true;
    }
}

// Needs no seeking, as peek looks at the byte after a CR without taking it. A last line without a
// terminator still returns true; false comes only when the stream ends before the first byte.
bool ReadTextLine(std::istream& stream, std::vector<uint8_t>& line) {
    line.clear();
    std::istream::int_type c = stream.get();
    if (c == std::istream::traits_type::eof()) return false;
    for (;;) {
        if (c == '\n') return true;
        if (c == '\r') {
            if (stream.peek() == '\n') stream.get();
            return true;
        }
        line.push_back(static_cast<uint8_t>(c));
        c = stream.get();
        if (c == std::istream::traits_type::eof()) return true;
    }
}

void CopyHeaderLinesCRLF(const uint8_t* begin, const uint8_t* end, std::vector<uint8_t>& out) {
    if (begin == nullptr || end <= begin) return;
    CopyHeaderBlock(begin, end, out);
}

void AppendHeaderLinesCRLF(std::string_view text, std::string& out) {
    CopyHeaderBlock(text.data(), text.data() + text.size(), out);
}

bool ExtractEmailAddresses(std::wstring_view text, std::vector<std::wstring>& out) {
    if (text.empty()) return true;
    try {
        // Matches are added to out in text order, with repeats kept and earlier contents left in
        // place.
        boost::wcregex_iterator it(text.data(), text.data() + text.size(), EmailPattern());
        for (boost::wcregex_iterator done; it != done; ++it) out.emplace_back((*it)[0].first, (*it)[0].second);
    } catch (const std::runtime_error&) {
        // The matcher gave up on a pathological text; the addresses found so far stand.
    }
    return true;
}

std::wstring_view TrimSpace(std::wstring_view text) {
    size_t first = 0, last = text.size();
    while (first < last && IsClassicSpace(text[first])) ++first;
    while (last > first && IsClassicSpace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

void NormalizeNameAndAddress(std::wstring& name, std::wstring& address, bool search) {
    Trim(name);
    Trim(address);
    if (name.empty() && !address.empty()) name = address;
    if (address.empty()) {
        if (!name.empty() && search) {
            std::vector<std::wstring> found;
            ExtractEmailAddresses(name, found);
            if (!found.empty()) address = found.front();
        }
        // Must precede the next line, so that two blank inputs both become "-".
        if (name.empty()) name = L"-";
        if (address.empty()) address = name;
    }
}

// The first match wins, and a missing key cannot be told from an empty value.
std::string FindParameterValueNoCase(const ContentLineParameters& parameters, std::string_view key) {
    for (const auto& [name, value] : parameters)
        if (EqualsNoCase(name, key)) return value;
    return {};
}

// Maps "\n" and "\N" to a line feed and drops the backslash before any other character. A lone
// backslash at the end vanishes.
std::string UnescapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool escaped = false;
    for (char c : text) {
        if (escaped) {
            out += (c == 'n' || c == 'N') ? '\n' : c;
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else {
            out += c;
        }
    }
    return out;
}

// Splits before unescaping, while an escaped delimiter can still be told apart: "a\,b,c" gives
// "a,b" and "c". There is one piece more than there are splits, so empty text gives one empty
// piece.
std::vector<std::string> SplitEscaped(std::string_view text, char delimiter) {
    std::vector<std::string> pieces;
    size_t start = 0;
    bool escaped = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            // Toggled, not set, because a second backslash completes an escaped backslash: a
            // delimiter after two of them does split.
            escaped = !escaped;
            continue;
        }
        if (c == delimiter && !escaped) {
            pieces.push_back(UnescapeText(text.substr(start, i - start)));
            start = i + 1;
        }
        escaped = false;
    }
    pieces.push_back(UnescapeText(text.substr(start)));
    return pieces;
}

}  // namespace DrovaneStringUtilities
