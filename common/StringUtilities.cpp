/*
 * Turns text between UTF-8, UTF-16LE, UTF-32LE and table-listed code pages, and writes escaped
 * forms of it. The Unicode paths pair a decoder, which takes one character and advances an index,
 * with an encoder, which hands bytes or units to a sink, so a bad sequence turns into a
 * replacement character instead of an error. Other code pages go through ICU with UTF-16 as the
 * hub: wide text is first made UTF-16, then converted, and the reverse on the way in. The shared
 * state is the code-page map, filled once and then just read; ICU converters live for a single
 * call.
 */
#include "common/StringUtilities.h"

#include "common/EncodingTable.h"
#include "common/DiagnosticStream.h"

#include <unicode/ucnv.h>

#include <bit>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

// The UTF-32LE branches copy wide strings as raw bytes, four per character, which is correct only
// with a wchar_t of this size.
static_assert(sizeof(wchar_t) == 4, "wide strings hold UTF-32");
// The raw copies into wide and UTF-16 strings below do no byte swapping, so on a big-endian host
// they would yield reversed units.
static_assert(std::endian::native == std::endian::little,
              "UTF-16LE and UTF-32LE bytes are read and written in host order");

namespace DrovaneStringUtilities {

namespace {

// Itself a scalar value below U+10000, so it passes through either encoder unchanged: one UTF-16
// unit, or the three UTF-8 bytes EF BF BD.
constexpr char32_t kReplacement = 0xFFFD;

// ---- Code-page map ------------------------------------------------------------------

using EncodingMap = std::map<int64_t, TextEncodingInfoPtr>;

// Builds the map under call_once, so concurrent first callers wait until it is filled; later
// lookups need no lock because nothing changes it afterwards. The key is 64 bits wide, so a large
// code-page number from a caller is not narrowed into a false match.
const EncodingMap& GetEncodingMap() {
    static EncodingMap map;
    static std::once_flag built;
    std::call_once(built, [] {
        // The table ends with a row whose code page is 0, so no real row may use that number.
        for (const EncodingTableRow* row = EncodingTable; row->codePage != 0; ++row) {
            UErrorCode status = U_ZERO_ERROR;
            // The converter is opened just to learn whether ICU knows the name, and is closed at
            // once. Conversions open their own, since a converter carries state between calls.
            UConverter* converter = ucnv_open(row->icuName, &status);
            const bool opened = U_SUCCESS(status) && converter != nullptr;
            if (!opened) DV_LOG("Conversion not supported for %s\n", row->icuName);
            if (converter != nullptr) ucnv_close(converter);

            // A row that ICU cannot open is still entered, with supported false. A lookup
            // therefore finds it, and a conversion that needs its converter fails later in
            // OpenConverter.
            auto info = std::make_shared<TextEncodingInfo>();
            info->supported = opened;
            info->codePage = static_cast<int32_t>(row->codePage);
            info->reserved = row->reserved;
            info->icuName = row->icuName;
            info->displayName = row->displayName;
            map.emplace(static_cast<int64_t>(row->codePage), std::move(info));  // first row wins
        }
    });
    return map;
}

// ---- Unicode transforms -----------------------------------------------------------------

inline bool IsScalarValue(uint32_t c) { return c < 0xD800 || (c > 0xDFFF && c <= 0x10FFFF); }

// Decodes one character of UTF-8 at text[i], advancing i. An ill-formed sequence yields
// U+FFFD and consumes its maximal well-formed prefix (at least one byte), the
// substitution practice that ICU and the Unicode standard recommend.
inline char32_t DecodeUTF8(const unsigned char* text, size_t n, size_t& i) {
    // Precondition: i < n. The index moves past the lead byte before anything is checked, so even
    // a bad byte makes progress and the callers' loops end.
    const unsigned char lead = text[i++];
    if (lead < 0x80) return lead;
    int trail;
    // The narrowed ranges reject bad sequences at their first trail byte: E0 below A0 and F0 below
    // 90 would be overlong forms, ED above 9F would give a surrogate, and F4 above 8F would pass
    // U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;  // range of the first trail byte
    char32_t c;
    // C0 and C1 are left out because they could start only overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trail = 2;
        c = lead & 0x0F;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trail = 3;
        c = lead & 0x07;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
    } else {
        // Stray continuation bytes, C0, C1 and F5 to FF end here, each consumed alone.
        return kReplacement;
    }
    for (int k = 0; k < trail; ++k) {
        if (i >= n) return kReplacement;
        const unsigned char b = text[i];
        // The offending byte is not consumed, as it may start the next character: E2 41 gives
        // U+FFFD and then "A".
        if (b < lo || b > hi) return kReplacement;
        // Each trail byte adds six bits. For E2 82 AC, c goes from 2 to 0x82 and then to 0x20AC,
        // the euro sign.
        c = (c << 6) | (b & 0x3F);
        ++i;
        // The special range applies to the first trail byte alone; the others may be anything from
        // 80 to BF.
        lo = 0x80;
        hi = 0xBF;
    }
    return c;
}

// Calls put once for each byte, lead byte first, so one routine can fill a string or a byte
// vector. U+20AC gives 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C, that is E2 82 AC.
template <typename Sink>
inline void EncodeUTF8(char32_t c, Sink&& put) {
    // Wide strings may hold surrogates or values above U+10FFFF. Replacing them here keeps the
    // output well-formed and the shifts below within four bytes.
    if (!IsScalarValue(c)) c = kReplacement;
    if (c < 0x80) {
        put(static_cast<char>(c));
    } else if (c < 0x800) {
        put(static_cast<char>(0xC0 | (c >> 6)));
        put(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        put(static_cast<char>(0xE0 | (c >> 12)));
        put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        put(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        put(static_cast<char>(0xF0 | (c >> 18)));
        put(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        put(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Assembled from single bytes, so p needs no alignment.
inline uint16_t LoadUnit16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline uint32_t LoadUnit32(const unsigned char* p) {
    // The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit
    // the signed int it is promoted to.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Decodes one character of UTF-16LE bytes (units counts 16-bit units); an unpaired
// surrogate yields U+FFFD and consumes one unit.
inline char32_t DecodeUTF16(const unsigned char* bytes, size_t units, size_t& i) {
    // Precondition: i < units. The index counts units, hence the factor 2 for the byte offset.
    const uint16_t u = LoadUnit16(bytes + 2 * i++);
    if (u < 0xD800 || u > 0xDFFF) return u;
    // A high surrogate in the last unit has no partner to read, so the bound is checked first. If
    // the next unit is not a low surrogate it stays unread and is decoded on its own in the
    // following call.
    if (u <= 0xDBFF && i < units) {
        const uint16_t v = LoadUnit16(bytes + 2 * i);
        if (v >= 0xDC00 && v <= 0xDFFF) {
            ++i;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // U+1F600.
            return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00);
        }
    }
    return kReplacement;
}

// The counterpart of DecodeUTF16, calling put once or twice per character. U+1F600 less 0x10000 is
// 0xF600; its upper bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
template <typename Sink>
inline void EncodeUTF16(char32_t c, Sink&& put) {
    if (!IsScalarValue(c)) c = kReplacement;
    if (c < 0x10000) {
        put(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        put(static_cast<char16_t>(0xD800 + (c >> 10)));
        put(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

std::u16string UTF8ToUTF16(const unsigned char* text, size_t n) {
    std::u16string out;
    // An upper bound, so the string does not grow in the loop: a four-byte sequence makes two
    // units and any shorter one makes a single unit.
    out.reserve(n);
    size_t i = 0;
    while (i < n) EncodeUTF16(DecodeUTF8(text, n, i), [&](char16_t u) { out.push_back(u); });
    return out;
}

std::u16string UTF32LEToUTF16(const unsigned char* bytes, size_t n) {
    // One to three bytes left over at the end are dropped. The reserve below is just a first
    // guess, since characters above U+FFFF take two units.
    const size_t count = n / 4;
    std::u16string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i)
        EncodeUTF16(LoadUnit32(bytes + 4 * i), [&](char16_t u) { out.push_back(u); });
    return out;
}

std::vector<uint8_t> UTF16ToUTF8Bytes(const unsigned char* bytes, size_t units) {
    std::vector<uint8_t> out;
    // Three bytes per unit is the worst case: a unit outside a pair needs at most three, while a
    // pair needs four for its two units.
    out.reserve(units * 3);
    size_t i = 0;
    while (i < units)
        EncodeUTF8(DecodeUTF16(bytes, units, i), [&](char b) { out.push_back(static_cast<uint8_t>(b)); });
    return out;
}

std::vector<uint8_t> UTF16ToUTF32LEBytes(const unsigned char* bytes, size_t units) {
    std::vector<uint8_t> out;
    out.reserve(units * 4);
    size_t i = 0;
    while (i < units) {
        // The decoder has already replaced unpaired surrogates, so the value can be written out
        // without another check.
        const char32_t c = DecodeUTF16(bytes, units, i);
        const uint8_t le[4] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                               static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 24)};
        out.insert(out.end(), le, le + 4);
    }
    return out;
}

// The public conversions call this before they look at the length, so an empty encoding pointer
// throws even for empty input. The function name becomes the start of the message.
void RequireEncoding(const TextEncodingInfoPtr& encoding, const char* function) {
    if (!encoding) throw std::invalid_argument(std::string(function) + " : no encoding given.");
}

// An ICU converter that is closed when the holder goes out of scope.
struct ConverterHolder {
    UConverter* converter = nullptr;
    ~ConverterHolder() {
        if (converter != nullptr) ucnv_close(converter);
    }
};

// The holder must come in empty, because a converter already in it would be overwritten without
// being closed. It owns the result; the returned pointer is valid only while the holder lives.
UConverter* OpenConverter(ConverterHolder& holder, const TextEncodingInfo& encoding, const char* function) {
    UErrorCode status = U_ZERO_ERROR;
    holder.converter = ucnv_open(encoding.icuName.c_str(), &status);
    if (U_FAILURE(status) || holder.converter == nullptr)
        throw std::runtime_error(std::string(function) + " : ucnv_open failed with " + encoding.icuName +
                                 ", invalid target converter.");
    return holder.converter;
}

}  // namespace

// ---- Table access ------------------------------------------------------------------------

TextEncodingInfoPtr GetTextEncoding(int64_t codePage) {
    // A found record may have supported set to false, so a non-empty pointer does not promise that
    // a conversion will work.
    const EncodingMap& map = GetEncodingMap();
    auto it = map.find(codePage);
    return it == map.end() ? TextEncodingInfoPtr() : it->second;
}

TextEncodingInfoPtr GetUTF8Encoding() { return GetTextEncoding(kCodePageUTF8); }
TextEncodingInfoPtr GetUTF16LEEncoding() { return GetTextEncoding(kCodePageUTF16LE); }
TextEncodingInfoPtr GetUTF32LEEncoding() { return GetTextEncoding(kCodePageUTF32LE); }

// Counts rows, not map entries: a repeated code page would be counted again here though the map
// keeps one record for it.
size_t EncodingTableSize() { return kEncodingTableRows - 1; }

// ---- Primitives ------------------------------------------------------------------------------

std::u16string MultiBytesToUTF16LEBytes(const void* bytes, size_t byteCount, const TextEncodingInfoPtr& encoding) {
    RequireEncoding(encoding, "MultiBytesToUTF16LEBytes");
    // Comes before the converter is opened, so empty input gives an empty result even for a code
    // page ICU does not support, and bytes may then be null.
    if (byteCount == 0) return {};
    const auto* in = static_cast<const unsigned char*>(bytes);
    switch (encoding->codePage) {
        case kCodePageUTF16LE: {
            std::u16string out(byteCount / 2, u'\0');
            for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char16_t>(LoadUnit16(in + 2 * i));
            return out;
        }
        case kCodePageUTF8:
            return UTF8ToUTF16(in, byteCount);
        case kCodePageUTF32LE:
            return UTF32LEToUTF16(in, byteCount);
        default:
            break;
    }

    ConverterHolder holder;
    UConverter* converter = OpenConverter(holder, *encoding, "MultiBytesToUTF16LEBytes");
    // One unit per input byte is enough for almost every code page; the loop grows the
    // buffer for the rare converter (or substitution) that yields more.
    std::u16string out(byteCount + 16, u'\0');
    const char* source = static_cast<const char*>(bytes);
    const char* sourceLimit = source + byteCount;
    size_t produced = 0;
    // Each pass resumes where the last one stopped: ICU has advanced source, and the converter
    // holds output that did not fit. Resetting either would repeat or lose text.
    for (;;) {
        // Recomputed on each pass because resize may move the buffer; only the count in produced
        // survives.
        UChar* target = reinterpret_cast<UChar*>(out.data()) + produced;
        UChar* targetLimit = reinterpret_cast<UChar*>(out.data()) + out.size();
        // Must start clean each time, as ICU functions return without working when handed a failed
        // status.
        UErrorCode status = U_ZERO_ERROR;
        // Flush is true because the whole input is at hand, so a character cut off at the end is
        // dealt with now instead of being kept for more input.
        ucnv_toUnicode(converter, &target, targetLimit, &source, sourceLimit, nullptr, true, &status);
        produced = static_cast<size_t>(target - reinterpret_cast<UChar*>(out.data()));
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            // For 10 input bytes the buffer starts at 26 units and then grows to 52, 104 and so
            // on.
            out.resize(out.size() * 2);
            continue;
        }
        if (U_FAILURE(status)) {
            DV_ERROR("MultiBytesToUTF16LEBytes : ucnv_toUnicode failed; in_encoding = %s\n",
                     encoding->icuName.c_str());
            return {};
        }
        break;
    }
    // Cuts off the unused zero units, which would otherwise count as text.
    out.resize(produced);
    return out;
}

std::vector<uint8_t> UTF16LEBytesToMultiBytes(const void* units, size_t byteCount,
                                              const TextEncodingInfoPtr& encoding) {
    RequireEncoding(encoding, "UTF16LEBytesToMultiBytes");
    if (byteCount == 0) return {};
    const auto* in = static_cast<const unsigned char*>(units);
    const size_t unitCount = byteCount / 2;
    switch (encoding->codePage) {
        case kCodePageUTF16LE:
            // Copies the odd last byte too, unlike the other branches, which work in whole units.
            return std::vector<uint8_t>(in, in + byteCount);
        case kCodePageUTF8:
            return UTF16ToUTF8Bytes(in, unitCount);
        case kCodePageUTF32LE:
            return UTF16ToUTF32LEBytes(in, unitCount);
        default:
            break;
    }

    ConverterHolder holder;
    UConverter* converter = OpenConverter(holder, *encoding, "UTF16LEBytesToMultiBytes");
    // Reached with a single input byte, which holds no whole unit. The converter is opened before
    // this, so an encoding ICU cannot open still throws.
    if (unitCount == 0) return {};
    // ICU wants aligned UChar units; the caller's bytes may sit anywhere.
    std::u16string source16(unitCount, u'\0');
    std::memcpy(source16.data(), in, unitCount * 2);

    // Four bytes per unit covers the usual code pages; stateful ones (ISO-2022 with its
    // escape sequences) can need more, so the buffer grows on overflow.
    std::vector<uint8_t> out(unitCount * 4 + 16);
    const UChar* source = reinterpret_cast<const UChar*>(source16.data());
    const UChar* sourceLimit = source + unitCount;
    size_t produced = 0;
    // Same resume scheme as in MultiBytesToUTF16LEBytes. The converter must stay the same across
    // passes, as it also remembers which shift state the escape sequences have set.
    for (;;) {
        char* target = reinterpret_cast<char*>(out.data()) + produced;
        char* targetLimit = reinterpret_cast<char*>(out.data()) + out.size();
        UErrorCode status = U_ZERO_ERROR;
        ucnv_fromUnicode(converter, &target, targetLimit, &source, sourceLimit, nullptr, true, &status);
        produced = static_cast<size_t>(target - reinterpret_cast<char*>(out.data()));
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(out.size() * 2);
            continue;
        }
        if (U_FAILURE(status)) {
            DV_ERROR("UTF16LEBytesToMultiBytes : ucnv_fromUnicode failed; out_encoding = %s\n",
                     encoding->icuName.c_str());
            return {};
        }
        break;
    }
    out.resize(produced);
    return out;
}

// ---- Compositions ------------------------------------------------------------------------------

std::wstring MultiBytesToWString(const void* bytes, size_t byteCount, const TextEncodingInfoPtr& encoding) {
    RequireEncoding(encoding, "MultiBytesToWString");
    if (byteCount == 0) return {};
    const auto* in = static_cast<const unsigned char*>(bytes);
    // Values are copied unchecked, so a surrogate or a value above U+10FFFF stays in the wide
    // string and becomes U+FFFD when it is later encoded as UTF-8 or UTF-16.
    if (encoding->codePage == kCodePageUTF32LE) {
        std::wstring out(byteCount / 4, L'\0');
        std::memcpy(out.data(), in, out.size() * 4);
        return out;
    }
    if (encoding->codePage == kCodePageUTF8) return UTF8ToWString({static_cast<const char*>(bytes), byteCount});
    // Other code pages take two steps, since ICU delivers UTF-16: surrogate pairs are joined to
    // single wide characters in the second. A failed ICU conversion gives no units and so an empty
    // string.
    const std::u16string units = MultiBytesToUTF16LEBytes(bytes, byteCount, encoding);
    return UTF16LEBytesToWString(units.data(), units.size() * 2);
}

std::wstring MultiBytesToWString(const std::vector<uint8_t>& bytes, const TextEncodingInfoPtr& encoding) {
    return MultiBytesToWString(bytes.data(), bytes.size(), encoding);
}

std::vector<uint8_t> WStringToMultiBytes(std::wstring_view text, const TextEncodingInfoPtr& encoding) {
    RequireEncoding(encoding, "WStringToMultiBytes");
    if (text.empty()) return {};
    if (encoding->codePage == kCodePageUTF32LE) {
        const auto* p = reinterpret_cast<const uint8_t*>(text.data());
        return std::vector<uint8_t>(p, p + text.size() * 4);
    }
    if (encoding->codePage == kCodePageUTF8) {
        std::vector<uint8_t> out;
        out.reserve(text.size());
        for (wchar_t c : text)
            EncodeUTF8(static_cast<char32_t>(c), [&](char b) { out.push_back(static_cast<uint8_t>(b)); });
        return out;
    }
    // UTF-16LE also comes this way; the second call then merely copies the bytes.
    const std::vector<uint8_t> utf16 = WStringToUTF16LEBytes(text);
    return UTF16LEBytesToMultiBytes(utf16.data(), utf16.size(), encoding);
}

std::vector<uint8_t> WStringToUTF16LEBytes(std::wstring_view text) {
    std::vector<uint8_t> out;
    out.reserve(text.size() * 2);
    for (wchar_t c : text) {
        EncodeUTF16(static_cast<char32_t>(c), [&](char16_t u) {
            // Low byte first: U+20AC is stored as AC 20.
            out.push_back(static_cast<uint8_t>(u));
            out.push_back(static_cast<uint8_t>(u >> 8));
        });
    }
    return out;
}

// Converts the full length and does not stop at a zero unit, so a terminator included in byteCount
// ends up in the string.
std::wstring UTF16LEBytesToWString(const void* bytes, size_t byteCount) {
    const auto* in = static_cast<const unsigned char*>(bytes);
    const size_t units = byteCount / 2;
    std::wstring out;
    out.reserve(units);
    size_t i = 0;
    while (i < units) out.push_back(static_cast<wchar_t>(DecodeUTF16(in, units, i)));
    return out;
}

std::string UTF16LEBytesToUTF8(const void* bytes, size_t byteCount) {
    const auto* in = static_cast<const unsigned char*>(bytes);
    const size_t units = byteCount / 2;
    std::string out;
    out.reserve(units);
    size_t i = 0;
    while (i < units) EncodeUTF8(DecodeUTF16(in, units, i), [&](char b) { out.push_back(b); });
    return out;
}

std::string WStringToUTF8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t c : text) EncodeUTF8(static_cast<char32_t>(c), [&](char b) { out.push_back(b); });
    return out;
}

std::wstring UTF8ToWString(std::string_view text) {
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    std::wstring out;
    // Enough for any input, because each decoded character uses up at least one byte.
    out.reserve(n);
    size_t i = 0;
    while (i < n) out.push_back(static_cast<wchar_t>(DecodeUTF8(in, n, i)));
    return out;
}

// ---- Text escaping ---------------------------------------------------------------------------------

std::string EscapeAndFoldTextValue(std::string_view text) {
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);

    std::string out;
    out.reserve(text.size() + text.size() / 8 + 8);
    size_t counter = 0;
    for (char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        // A fold is due before every 76th byte; it waits for the next character start so
        // that a multi-byte UTF-8 sequence is never split across lines.
        if (counter >= 75 && (byte & 0xC0) != 0x80) {
            out += "\r\n ";
            counter = 0;
        }
        switch (ch) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                break;
            case ',':
            case ';':
            case '\\':
                out += '\\';
                out += ch;
                break;
            default:
                out += ch;
                break;
        }
        // Counts input bytes, including a dropped carriage return, and leaves out the added
        // backslashes and the space that opens a folded line.
        ++counter;
    }
    return out;
}

std::string EscapeTextValueFoldedByOctets(std::string_view text, size_t firstLineUsed) {
    constexpr size_t kLineOctets = 75;
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);

    std::string out;
    out.reserve(text.size() + text.size() / 8 + 8);
    // With 5 octets already on the line, 70 plain letters fit before the first fold; later lines
    // take 74, as their leading space counts.
    size_t used = firstLineUsed;
    // Holds the output that must stay together, either an escape or one character, so that the
    // fold decision sees its full length.
    std::string unit;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        unit.clear();
        size_t length = 1;
        // Skipped ahead of the fold check, so a carriage return neither uses room nor causes a
        // fold.
        if (byte == '\r') {
            ++i;
            continue;
        }
        if (byte == '\n') {
            unit = "\\n";
        } else if (byte == ',' || byte == ';' || byte == '\\') {
            unit = {'\\', static_cast<char>(byte)};
        } else {
            // A whole UTF-8 sequence: the lead byte and its continuation bytes.
            if (byte >= 0xC0) {
                // Takes at most three continuation bytes and stops at the first other byte, so a
                // truncated sequence does not swallow the next character. A stray continuation
                // byte forms a unit of its own.
                while (i + length < text.size() && length < 4 &&
                       (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80)
                    ++length;
            }
            unit.assign(text.substr(i, length));
        }
        i += length;
        // A two-octet escape still fits when 73 are used, making exactly 75; with 74 used it moves
        // to the next line as a whole.
        if (used + unit.size() > kLineOctets && used > 1) {
            out += "\r\n ";
            used = 1;
        }
        out += unit;
        used += unit.size();
    }
    return out;
}

std::string URLEscape(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        // Made unsigned before the comparisons and the shift, since a negative char would index
        // outside kHex. Multi-byte characters are encoded byte by byte: C3 A9 becomes "%C3%A9",
        // and a space becomes "%20".
        const auto b = static_cast<unsigned char>(ch);
        const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                                b == '-' || b == '.' || b == '_' || b == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

// ---- Paths -------------------------------------------------------------------------------------------

std::wstring EscapeControlCharacters(std::wstring_view text) {
    static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t c : text) {
        // The escaped ranges end at 0x9F, so two digits are enough: escape, 0x1B, becomes "\x1B".
        // A backslash in the text is kept as it is, so the result cannot be turned back without
        // ambiguity.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            out += L"\\x";
            out += kHex[(c >> 4) & 0xF];
            out += kHex[c & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

std::wstring PathToWString(std::string_view path) { return UTF8ToWString(path); }

}  // namespace DrovaneStringUtilities
