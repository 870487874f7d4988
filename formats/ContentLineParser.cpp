/*
 * Splits iCalendar and vCard text into content lines byte by byte and reports them through
 * callbacks: first the name with its parameters, then the decoded value, then a null value as its
 * end. Feed deals with line ends and folding and passes the other bytes to PutChar, which drives a
 * state machine; EndPropertyName and EndValue make the calls. One growing buffer holds the name
 * and parameters first and the value afterwards. All state lives in the parser object, so a text
 * can be fed in pieces split anywhere.
 */
#include "formats/ContentLineParser.h"

#include "common/AsciiCase.h"
#include "common/Base64.h"

#include <climits>
#include <cstdlib>
#include <new>

namespace {

using DrovaneStringUtilities::EqualsNoCase;

constexpr unsigned char kLF = 0x0A;
constexpr unsigned char kCR = 0x0D;
constexpr int32_t kFirstBufferSize = 128;
constexpr int32_t kKeptBufferLimit = 1024;  // larger buffers are released at the line end
constexpr int32_t kFirstParameterCapacity = 4;

// NAME;PARAM=text:value passes through the states in this order: ';' leads to kParameterStart, 'P'
// to kParameterName, '=' to kParameterValueStart, 't' to kParameterValue and ':' to kValue. A
// further ';' would go back to kParameterStart.
enum State : int32_t {
    kName = 0,
    kParameterStart = 1,
    kParameterName = 2,
    kParameterValueStart = 3,
    kParameterValue = 4,
    kValue = 5,
};

// 8BIT is recognised but needs no decoding: ValueChar copies its bytes just as it does for
// kEncodingNone.
enum Encoding : int32_t {
    kEncodingNone = 0,
    kEncodingQuotedPrintable = 1,
    kEncodingBase64 = 2,
    kEncoding8Bit = 3,
};

// The C locale's white-space class: space, tab, LF, VT, FF, CR.
bool IsSpace(unsigned char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}

int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

ContentLineParser* ContentLineParser::Create() {
    ContentLineParser* p = new (std::nothrow) ContentLineParser();
    if (p == nullptr) return nullptr;
    // The start of the text counts as the position after a line feed, so a leading empty line
    // needs no special case. Reset does not touch this field, hence the assignment here.
    p->lineEndPending = 1;
    Reset(p);
    return p;
}

void ContentLineParser::SetUserData(ContentLineParser* parser, void* data) {
    parser->userData = data;
}

void ContentLineParser::SetPropertyCallback(ContentLineParser* parser, PropertyCallback callback) {
    parser->propertyCallback = callback;
}

void ContentLineParser::SetValueCallback(ContentLineParser* parser, ValueCallback callback) {
    parser->valueCallback = callback;
}

void ContentLineParser::Free(ContentLineParser* parser) {
    if (parser == nullptr) return;
    std::free(parser->buffer);
    std::free(parser->parameters);
    std::free(parser->parameterPointers);
    delete parser;
}

// Prepares for the next content line, not for a new text. The line-end and fold flags stay because
// folding spans the line boundary, and foldKeepsWhiteSpace stays because the VERSION line sets it
// for the lines that follow.
void ContentLineParser::Reset(ContentLineParser* p) {
    p->bufferLength = 0;
    p->state = kName;
    if (p->bufferCapacity > kKeptBufferLimit) {
        std::free(p->buffer);
        p->buffer = nullptr;
        p->bufferCapacity = 0;
    }
    p->skipLeadingSpace = 1;
    p->parameterCount = 0;
    p->escapePending = 0;
    p->inQuotes = 0;
    p->valueEncoding = kEncodingNone;
    p->qpEscapePending = 0;
    p->decodeChars[0] = p->decodeChars[1] = p->decodeChars[2] = p->decodeChars[3] = 0;
    p->decodeCount = 0;
    p->valueLostCharacters = 0;
    p->versionLine = 0;
}

int ContentLineParser::ValueLostCharacters(const ContentLineParser* parser) {
    return parser != nullptr ? parser->valueLostCharacters : 0;
}

// Returns 1 when every byte was taken, 0 as soon as one is refused. A line feed is not acted on at
// once: lineEndPending holds it back until the following bytes show whether the line is folded.
// The flag lives in the parser, so this also works when the next byte arrives in another call.
int ContentLineParser::Feed(ContentLineParser* p, const char* bytes, int32_t length, int isFinal) {
    for (int32_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        int result;
        if (p->lineEndPending) {
            if (c == kLF) {
                // An empty line: ends the pending line and nothing more.
                EndLine(p);
                Reset(p);
                p->foldPending = 0;
                continue;
            }
            // One white-space byte was held back and c is the byte after it. In a value, AB, line
            // feed, space, CD gives ABCD, or AB CD when foldKeepsWhiteSpace is set. Only the first
            // white-space byte belongs to the fold; further ones go through PutChar as text.
            if (p->foldPending) {
                p->lineEndPending = 0;
                p->foldPending = 0;
                if (p->state == kValue && p->valueEncoding == kEncodingQuotedPrintable && p->qpEscapePending &&
                    p->decodeCount == 0) {
                    // A soft line break: the white space that follows is text of the value.
                    p->qpEscapePending = 0;
                    if (!PutChar(p, p->foldChar)) return 0;
                } else if (p->foldKeepsWhiteSpace) {
                    if (!PutChar(p, p->foldChar)) return 0;
                }
                result = PutChar(p, c);
            } else if (IsSpace(c)) {
                // CR counts as white space here, so an empty line written as CR LF first looks
                // like a fold, and the LF then ends it as an empty line.
                p->foldPending = 1;
                p->foldChar = c;
                continue;
            } else {
                p->lineEndPending = 0;
                // The line feed held back earlier is delivered before c. After a quoted-printable
                // soft break the value stays open and c continues it; otherwise c begins a new
                // name.
                PutChar(p, kLF);
                result = PutChar(p, c);
            }
        } else if (c == kLF) {
            p->lineEndPending = 1;
            p->foldPending = 0;
            continue;
        } else {
            result = PutChar(p, c);
        }
        if (!result) return 0;
    }
    // No further byte can release a line feed that was held back, so the line is ended here. The
    // last value is thus delivered whether or not the text ends with a line feed.
    if (isFinal) {
        EndLine(p);
        p->lineEndPending = 1;
        p->foldPending = 0;
    }
    return 1;
}

// Ends the current line. A quoted-printable value whose last line ended in a soft break
// has no next line to continue with, so it is ended as well.
int ContentLineParser::EndLine(ContentLineParser* p) {
    int result = PutChar(p, kLF);
    if (p->state == kValue) result = PutChar(p, kLF);
    return result;
}

int ContentLineParser::PutChar(ContentLineParser* p, unsigned char c) {
    switch (p->state) {
        case kName:
            if (c == kLF) {
                Reset(p);  // a line without a colon is dropped
                return 1;
            }
            if (c == ';') {
                p->state = kParameterStart;
                // The zero byte ends the name inside the shared buffer. Parameter names and values
                // are ended the same way, so that EndPropertyName can hand out C strings.
                return AppendByte(p, 0);
            }
            if (c == ':') return EndPropertyName(p);
            if (IsSpace(c)) return 1;
            return AppendByte(p, c);

        case kParameterStart:
            if (c == ':') {
                Reset(p);
                return 0;  // empty parameter name
            }
            if (c == kLF) {
                Reset(p);  // the line ended inside its parameters: dropped
                return 1;
            }
            if (IsSpace(c)) return 1;
            // Taken before the byte is appended, the length is the offset of the name's first
            // character. Offsets stay valid when the buffer moves as it grows; pointers would not.
            if (!AddParameter(p, p->bufferLength)) return 0;
            p->state = kParameterName;
            return AppendByte(p, c);

        case kParameterName:
            if (c == ':') return EndPropertyName(p);
            if (c == ';') {
                p->state = kParameterStart;
                return AppendByte(p, 0);
            }
            if (c == '=') {
                p->state = kParameterValueStart;
                return AppendByte(p, 0);
            }
            if (c == kLF) {
                Reset(p);
                return 1;
            }
            if (IsSpace(c)) return 1;
            return AppendByte(p, c);

        case kParameterValueStart:
            if (c == ':' || c == ';') {
                Reset(p);
                return 0;  // empty parameter value
            }
            if (c == kLF) {
                Reset(p);
                return 1;
            }
            if (IsSpace(c)) return 1;
            // This offset cannot be 0, since the property name's zero byte always precedes it;
            // that leaves 0 free to mean a parameter without a value.
            p->parameters[p->parameterCount - 1].value = p->bufferLength;
            p->state = kParameterValue;
            p->escapePending = 0;
            p->inQuotes = 0;
            // The first character takes the same path as the rest because it may be a quotation
            // mark or a backslash.
            return ParameterValueChar(p, c);

        case kParameterValue:
            return ParameterValueChar(p, c);

        case kValue:
        default:
            return ValueChar(p, c);
    }
}

int ContentLineParser::ParameterValueChar(ContentLineParser* p, unsigned char c) {
    if (c == kLF) {
        Reset(p);  // the line ended inside its parameters: dropped
        return 1;
    }
    // CR is dropped before the escape check, so it does not use up a pending backslash.
    if (c == kCR) return 1;
    if (p->escapePending) {
        p->escapePending = 0;
        // A backslash does not protect the colon that ends the parameters.
        if (c == ':' && !p->inQuotes) {
            EndParameterValue(p);
            return EndPropertyName(p);
        }
        // The backslash itself is not stored, and c loses its special meaning: an escaped ';'
        // becomes part of the value instead of ending it.
        return AppendByte(p, c);
    }
    if (c == '\\') {
        p->escapePending = 1;
        return 1;
    }
    if (c == '"') {
        if (p->inQuotes) {
            p->inQuotes = 0;
        } else {
            // Quoting opens at the start of a value or of a comma-separated item.
            const int64_t start = p->parameters[p->parameterCount - 1].value;
            if (p->bufferLength == start || p->buffer[p->bufferLength - 1] == ',') p->inQuotes = 1;
        }
        // Quotation marks remain in the stored value, both the opening and the closing one.
        return AppendByte(p, c);
    }
    // Inside quotes ':' and ';' are plain text, so X="a:b" does not end at its first colon.
    if (p->inQuotes) return AppendByte(p, c);
    if (c == ':') {
        EndParameterValue(p);
        return EndPropertyName(p);
    }
    if (c == ';') {
        EndParameterValue(p);
        p->state = kParameterStart;
        return AppendByte(p, 0);
    }
    if (c == ' ' || c == '\t') return AppendByte(p, c);
    if (IsSpace(c)) return 1;
    return AppendByte(p, c);
}

// Trailing blanks of an unquoted parameter value are not part of it.
int ContentLineParser::EndParameterValue(ContentLineParser* p) {
    // The bound keeps the trimming from running back into the parameter's name. Blanks inside
    // quotes survive, because the closing quotation mark stops the loop.
    const int64_t start = p->parameters[p->parameterCount - 1].value;
    while (p->bufferLength > start &&
           (p->buffer[p->bufferLength - 1] == ' ' || p->buffer[p->bufferLength - 1] == '\t')) {
        --p->bufferLength;
    }
    return 1;
}

int ContentLineParser::EndPropertyName(ContentLineParser* p) {
    // Ends the last string. It has to come before base is taken, because appending can move the
    // buffer.
    if (!AppendByte(p, 0)) return 0;

    const char* base = reinterpret_cast<const char*>(p->buffer);
    for (int32_t i = 0; i < p->parameterCount; ++i) {
        const char* name = base + p->parameters[i].name;
        const char* value = p->parameters[i].value != 0 ? base + p->parameters[i].value : nullptr;
        p->parameterPointers[i].name = name;
        p->parameterPointers[i].value = value;
        // ENCODING=x names the encoding; so does a bare parameter such as QUOTED-PRINTABLE.
        const char* encoding = EqualsNoCase(name, "ENCODING") ? value : name;
        // ENCODING without a value selects nothing. When several parameters name an encoding, the
        // last recognised one wins.
        if (encoding == nullptr) continue;
        if (EqualsNoCase(encoding, "QUOTED-PRINTABLE")) {
            p->valueEncoding = kEncodingQuotedPrintable;
        } else if (EqualsNoCase(encoding, "BASE64")) {
            p->valueEncoding = kEncodingBase64;
        } else if (EqualsNoCase(encoding, "8BIT")) {
            p->valueEncoding = kEncoding8Bit;
        }
    }
    p->versionLine = EqualsNoCase(base, "VERSION") ? 1 : 0;

    if (p->propertyCallback != nullptr) {
        ContentLineParameter terminator{nullptr, nullptr};
        // As long as no parameter array was ever allocated, the terminator alone serves as the
        // list. Otherwise the entry at parameterCount exists even when the slots are full, since
        // AddParameter allocates one extra.
        if (p->parameterPointers != nullptr) {
            p->parameterPointers[p->parameterCount] = terminator;
            p->propertyCallback(p->userData, base, p->parameterPointers);
        } else {
            p->propertyCallback(p->userData, base, &terminator);
        }
    }
    // The value now overwrites the name and parameters, so the strings passed to the property
    // callback are valid only during that call.
    p->bufferLength = 0;
    p->state = kValue;
    return 1;
}

int ContentLineParser::ValueChar(ContentLineParser* p, unsigned char c) {
    // CR is dropped ahead of the decoding, so '=' CR LF is a soft line break just like '=' LF.
    if (c == kCR) return 1;
    if (c == kLF) {
        EndValue(p);
        return 1;
    }
    if (p->skipLeadingSpace && IsSpace(c)) return 1;
    p->skipLeadingSpace = 0;
    // A VERSION value is collected even without a callback, because EndValue derives the folding
    // rule from it.
    if (p->valueCallback == nullptr && !p->versionLine) return 1;

    switch (p->valueEncoding) {
        case kEncodingQuotedPrintable:
            // For =3D, the '=' sets qpEscapePending, '3' waits in decodeChars[0] and 'D' completes
            // 3 * 16 + 13 = 61, the character '='. In =4G the G is no hexadecimal digit, so all
            // three characters are kept.
            if (p->qpEscapePending) {
                if (p->decodeCount == 0) {
                    p->decodeChars[0] = c;
                    p->decodeCount = 1;
                    return 1;
                }
                const unsigned char first = p->decodeChars[0];
                p->qpEscapePending = 0;
                p->decodeCount = 0;
                p->decodeChars[0] = 0;
                const int high = HexValue(first);
                const int low = HexValue(c);
                if (high >= 0 && low >= 0) return AppendByte(p, static_cast<unsigned char>(high * 16 + low));
                // Not an escape: the characters stand for themselves.
                return AppendByte(p, '=') && AppendByte(p, first) && AppendByte(p, c);
            }
            if (c == '=') {
                p->qpEscapePending = 1;
                p->decodeCount = 0;
                p->decodeChars[0] = p->decodeChars[1] = p->decodeChars[2] = p->decodeChars[3] = 0;
                return 1;
            }
            return AppendByte(p, c);

        case kEncodingBase64:
            if (IsSpace(c)) return 1;
            // The group lives in the parser, so it can be filled across folded lines and separate
            // Feed calls.
            p->decodeChars[p->decodeCount++] = c;
            if (p->decodeCount == 4) return DecodeBase64Group(p);
            return 1;

        default:
            return AppendByte(p, c);
    }
}

// Turns four characters into one to three bytes. TWFu has the digit values 19, 22, 5 and 46,
// giving 19 * 4 + 1 = 77, 6 * 16 + 1 = 97 and 1 * 64 + 46 = 110, the text Man; TWE= gives only Ma.
// On a bad digit the bytes already appended stay. Within a value the failure makes Feed return 0,
// whereas EndValue only marks the value as having lost characters.
int ContentLineParser::DecodeBase64Group(ContentLineParser* p) {
    const unsigned char* g = p->decodeChars;
    const int v0 = Base64DigitValue(g[0]);
    const int v1 = Base64DigitValue(g[1]);
    int result = 1;
    if (v0 < 0 || v1 < 0) {
        result = 0;
    } else if (!AppendByte(p, static_cast<unsigned char>((v0 << 2) | (v1 >> 4)))) {
        result = 0;
    } else if (g[2] == '=') {
        // Padding ends the group: a fourth character other than padding is lost.
        if (g[3] != '=') p->valueLostCharacters = 1;
    } else {
        const int v2 = Base64DigitValue(g[2]);
        if (v2 < 0 || !AppendByte(p, static_cast<unsigned char>(((v1 & 0x0F) << 4) | (v2 >> 2)))) {
            result = 0;
        } else if (g[3] != '=') {
            const int v3 = Base64DigitValue(g[3]);
            if (v3 < 0 || !AppendByte(p, static_cast<unsigned char>(((v2 & 0x03) << 6) | v3))) result = 0;
        }
    }
    p->decodeChars[0] = p->decodeChars[1] = p->decodeChars[2] = p->decodeChars[3] = 0;
    p->decodeCount = 0;
    return result;
}

// Finishes what the decoder still holds, delivers the value and resets for the next line. A soft
// line break is the one path that returns without the reset, so the decoded bytes and the state
// carry over to the next line.
void ContentLineParser::EndValue(ContentLineParser* p) {
    if (p->valueCallback != nullptr || p->versionLine) {
        if (p->valueEncoding == kEncodingQuotedPrintable && p->qpEscapePending) {
            if (p->decodeCount == 0) {
                // Soft line break: the value goes on with the next line.
                p->qpEscapePending = 0;
                return;
            }
            // The value ended inside an escape, as in a final =4, so the characters read so far
            // stand for themselves.
            AppendByte(p, '=');
            AppendByte(p, p->decodeChars[0]);
        }
        if (p->valueEncoding == kEncodingBase64 && p->decodeCount > 0) {
            // An unfinished group: two or three characters are padded; a single one
            // carries no whole byte and is dropped, as is a group that does not decode.
            if (p->decodeCount >= 2) {
                while (p->decodeCount < 4) p->decodeChars[p->decodeCount++] = '=';
                if (!DecodeBase64Group(p)) p->valueLostCharacters = 1;
            } else {
                p->valueLostCharacters = 1;
            }
            p->decodeCount = 0;
        }
        // VERSION:2.1 and VERSION:1.0 make later folds keep their white space; any other version,
        // such as 3.0, turns that off. The length is compared first, so the three bytes exist when
        // they are read.
        if (p->versionLine) {
            int32_t n = p->bufferLength;
            while (n > 0 && IsSpace(p->buffer[n - 1])) --n;
            const bool legacy = n == 3 && p->buffer[1] == '.' &&
                                ((p->buffer[0] == '2' && p->buffer[2] == '1') ||
                                 (p->buffer[0] == '1' && p->buffer[2] == '0'));
            p->foldKeepsWhiteSpace = legacy ? 1 : 0;
        }
        if (p->valueCallback != nullptr) {
            // An empty value produces just the end call below, without a call for bytes.
            if (p->bufferLength > 0) {
                p->valueCallback(p->userData, reinterpret_cast<const char*>(p->buffer), p->bufferLength);
            }
            p->valueCallback(p->userData, nullptr, 0);
        }
    }
    // The reset has to follow the callbacks, which can still ask ValueLostCharacters about this
    // value.
    Reset(p);
}

// The capacity goes from 0 to 128 and then doubles, or becomes INT32_MAX where doubling would
// overflow. When memory runs out, the buffer is released and its length and capacity return to 0,
// so the fields still agree with each other.
int ContentLineParser::AppendByte(ContentLineParser* p, unsigned char c) {
    if (p->bufferLength >= p->bufferCapacity) {
        if (p->bufferCapacity == INT32_MAX) return 0;
        int32_t capacity = p->bufferCapacity == 0 ? kFirstBufferSize
                           : p->bufferCapacity > INT32_MAX / 2 ? INT32_MAX
                                                               : p->bufferCapacity * 2;
        unsigned char* grown = static_cast<unsigned char*>(std::realloc(p->buffer, static_cast<size_t>(capacity)));
        if (grown == nullptr) {
            std::free(p->buffer);
            p->buffer = nullptr;
            p->bufferCapacity = 0;
            p->bufferLength = 0;
            return 0;
        }
        p->buffer = grown;
        p->bufferCapacity = capacity;
    }
    p->buffer[p->bufferLength++] = c;
    return 1;
}

// Both arrays grow together, to 4, 8, 16 and so on. Each new pointer is stored at once because
// realloc has already given up the old block, but the capacity rises only after both succeeded; if
// the second fails, the old capacity is still true for both.
int ContentLineParser::AddParameter(ContentLineParser* p, int64_t nameOffset) {
    if (p->parameterCount >= p->parameterCapacity) {
        if (p->parameterCapacity > INT32_MAX / 4) return 0;
        const int32_t capacity = p->parameterCapacity == 0 ? kFirstParameterCapacity : p->parameterCapacity * 2;
        ParameterSlot* slots =
            static_cast<ParameterSlot*>(std::realloc(p->parameters, sizeof(ParameterSlot) * static_cast<size_t>(capacity)));
        if (slots == nullptr) return 0;
        p->parameters = slots;
        ContentLineParameter* pointers = static_cast<ContentLineParameter*>(
            std::realloc(p->parameterPointers, sizeof(ContentLineParameter) * (static_cast<size_t>(capacity) + 1)));
        if (pointers == nullptr) return 0;
        p->parameterPointers = pointers;
        p->parameterCapacity = capacity;
    }
    p->parameters[p->parameterCount].name = nameOffset;
    p->parameters[p->parameterCount].value = 0;
    ++p->parameterCount;
    return 1;
}
