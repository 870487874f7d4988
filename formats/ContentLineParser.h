#pragma once
// Tokenizer of iCalendar and vCard text into content lines.
//
// For every logical line the property callback receives the property name and its
// parameters, then the value callback receives the decoded value (once, when it is not
// empty) followed by an end call with a null pointer and length 0.
//
// Unfolding follows the format of the text: iCalendar and vCard 3.0/4.0 drop the line
// break and the one white-space character after it; vCard 2.1 and vCalendar 1.0 (a
// VERSION line with value 2.1 or 1.0 seen earlier in the text) keep that white-space
// character. Carriage returns are dropped. Parameter values keep inner spaces; a
// double-quoted parameter value may hold ":" and ";" (the quotes are delivered with the
// value); a backslash in a parameter value takes the next character literally. Values
// marked QUOTED-PRINTABLE or BASE64 (ENCODING=... or a bare parameter) are decoded.
// Base64 characters that carry no whole byte or do not decode at the end of a value are
// dropped; ValueLostCharacters tells the value's end call about them.
//
// Plain create / feed / free life cycle; no exceptions. One object per parse, one thread
// at a time.
#include <cstdint>

// One parameter as handed to the property callback: NUL-terminated name, and value or
// null when the parameter was written without "=".
struct ContentLineParameter {
    const char* name;
    const char* value;
};

class ContentLineParser {
public:
    // name: NUL-terminated property name; parameters: array ended by an entry whose name
    // is null. Both are valid only during the call.
    using PropertyCallback = void (*)(void* userData, const char* name, const ContentLineParameter* parameters);
    // bytes/length: the decoded value (not NUL-terminated); (nullptr, 0) ends the value.
    using ValueCallback = void (*)(void* userData, const char* bytes, int32_t length);

    // A new tokenizer, or null when memory is exhausted.
    static ContentLineParser* Create();
    static void SetUserData(ContentLineParser* parser, void* userData);
    static void SetPropertyCallback(ContentLineParser* parser, PropertyCallback callback);
    static void SetValueCallback(ContentLineParser* parser, ValueCallback callback);
    // Answers 1 when every byte was accepted, 0 at the first rejected one (the rest is not
    // looked at; the caller abandons the text). Text may come in pieces; with isFinal set
    // the last line is ended whether or not the text ends with a line break.
    static int Feed(ContentLineParser* parser, const char* bytes, int32_t length, int isFinal);
    // Forgets the line being read (end-of-line reset).
    static void Reset(ContentLineParser* parser);
    // 1 while the value callback ends a base64 value that lost characters: a last group
    // of a single character or one that does not decode, or characters after a group's
    // padding. What decoded before them is in the value. 0 otherwise.
    static int ValueLostCharacters(const ContentLineParser* parser);
    static void Free(ContentLineParser* parser);

private:
    struct ParameterSlot {
        int64_t name;
        int64_t value;  // 0: the parameter has no value
    };

    ContentLineParser() = default;

    static int PutChar(ContentLineParser* p, unsigned char c);
    static int EndLine(ContentLineParser* p);
    static int EndPropertyName(ContentLineParser* p);
    static int EndParameterValue(ContentLineParser* p);
    static int ParameterValueChar(ContentLineParser* p, unsigned char c);
    static int ValueChar(ContentLineParser* p, unsigned char c);
    static int DecodeBase64Group(ContentLineParser* p);
    static void EndValue(ContentLineParser* p);
    static int AppendByte(ContentLineParser* p, unsigned char c);
    static int AddParameter(ContentLineParser* p, int64_t nameOffset);

    int32_t lineEndPending = 0;     // an LF was read and not yet passed on
    int32_t foldPending = 0;        // white space followed the pending LF (a fold)
    unsigned char foldChar = 0;     // that white-space character
    int32_t foldKeepsWhiteSpace = 0;  // vCard 2.1 / vCalendar 1.0 unfolding
    unsigned char* buffer = nullptr;  // name, parameters, then the value of the line
    int32_t bufferCapacity = 0;
    int32_t bufferLength = 0;
    int32_t state = 0;               // 0 name, 1 parameter start, 2 parameter name,
                                     // 3 parameter value start, 4 parameter value, 5 value
    int32_t skipLeadingSpace = 0;
    ParameterSlot* parameters = nullptr;
    ContentLineParameter* parameterPointers = nullptr;  // parameterCapacity + 1 entries
    int32_t parameterCount = 0;
    int32_t parameterCapacity = 0;
    int32_t escapePending = 0;
    int32_t inQuotes = 0;            // inside a double-quoted parameter value
    int32_t valueEncoding = 0;       // 0 none, 1 quoted-printable, 2 base64, 3 8-bit
    int32_t qpEscapePending = 0;
    unsigned char decodeChars[4] = {0, 0, 0, 0};
    int32_t decodeCount = 0;
    int32_t valueLostCharacters = 0;  // base64 characters of this value were dropped
    int32_t versionLine = 0;         // the current line is a VERSION property
    void* userData = nullptr;
    PropertyCallback propertyCallback = nullptr;
    ValueCallback valueCallback = nullptr;
};
