/*
 * Turns bytes into padded Base64 text and back, and tells whether a text decodes to its end.
 * EncodeBase64 sizes a string and lets EncodeBase64To fill it. DecodeBase64 and Base64DecodesWhole
 * skip the same whitespace, but the decoder stops quietly at the first '=' or foreign character
 * and keeps what it has. A caller that must know whether anything was left unread has to ask
 * Base64DecodesWhole as well.
 */
#include "common/Base64.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two digits of every 12-bit value, so that three bytes take two look-ups.
struct DigitPairs {
    char pairs[4096][2];
    constexpr DigitPairs() : pairs() {
        for (int v = 0; v < 4096; ++v) {
            pairs[v][0] = kBase64Alphabet[v >> 6];
            pairs[v][1] = kBase64Alphabet[v & 0x3F];
        }
    }
};
constexpr DigitPairs kDigitPairs;
}  // namespace

int Base64DigitValue(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The caller provides 4 characters of room for each started group of 3 bytes; no terminating zero
// is written.
size_t EncodeBase64To(const void* data, size_t length, char* out) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    char* const start = out;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // "Man" is 0x4D616E: the upper 12 bits, 0x4D6, give "TW" and the lower, 0x16E, give "Fu".
        const uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        std::memcpy(out, kDigitPairs.pairs[group >> 12], 2);
        std::memcpy(out + 2, kDigitPairs.pairs[group & 0xFFF], 2);
        out += 4;
    }
    const size_t rest = length - i;
    // One byte left gives two digits and "==", two give three digits and "=": "M" becomes "TQ==".
    if (rest > 0) {
        uint32_t group = uint32_t{bytes[i]} << 16;
        if (rest == 2) group |= uint32_t{bytes[i + 1]} << 8;
        *out++ = kBase64Alphabet[(group >> 18) & 0x3F];
        *out++ = kBase64Alphabet[(group >> 12) & 0x3F];
        *out++ = rest == 2 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
        *out++ = '=';
    }
    return static_cast<size_t>(out - start);
}

std::string EncodeBase64(const void* data, size_t length) {
    std::string text(Base64EncodedSize(length), '\0');
    text.resize(EncodeBase64To(data, length, text.data()));
    return text;
}

size_t DecodeBase64(std::string_view text, std::vector<unsigned char>& out) {
    auto isSpace = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    // The 2 covers an unfinished last group: 7 digits give 7 / 4 * 3 + 2 = 5 bytes. Growing at
    // least twofold keeps repeated appends to one vector from reallocating each time.
    const size_t needed = out.size() + text.size() / 4 * 3 + 2;
    if (needed > out.capacity()) out.reserve(std::max(needed, out.capacity() * 2));
    uint32_t group = 0;
    int count = 0;
    for (unsigned char c : text) {
        if (c == '=') break;
        if (isSpace(c)) continue;
        const int v = Base64DigitValue(c);
        if (v < 0) break;
        group = (group << 6) | static_cast<uint32_t>(v);
        if (++count == 4) {
            out.push_back(static_cast<unsigned char>(group >> 16));
            out.push_back(static_cast<unsigned char>(group >> 8));
            out.push_back(static_cast<unsigned char>(group));
            group = 0;
            count = 0;
        }
    }
    // Two digits hold 12 bits, of which the last 4 are dropped; three hold 18 and lose 2. A single
    // digit has too few bits for a byte and is ignored.
    if (count == 2) {
        out.push_back(static_cast<unsigned char>(group >> 4));
    } else if (count == 3) {
        out.push_back(static_cast<unsigned char>(group >> 10));
        out.push_back(static_cast<unsigned char>(group >> 2));
    }
    // The total size, including bytes that were in the vector before the call.
    return out.size();
}

bool Base64DecodesWhole(std::string_view text) {
    auto isSpace = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    size_t i = 0, digits = 0;
    for (; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (Base64DigitValue(c) >= 0) ++digits;
        else if (!isSpace(c)) break;
    }
    for (; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c != '=' && !isSpace(c)) return false;
    }
    // Missing padding is accepted, but a lone last digit is not: 5 digits fail, while 6, 7 or an
    // empty text pass.
    return digits % 4 != 1;
}
