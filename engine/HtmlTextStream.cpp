// HTML to plain text while the document streams in: a tokenizer that keeps
// its state between chunks and a model of the tree builder.
#include "engine/BodyText.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/AsciiCase.h"
#include "common/HeldText.h"
#include "engine/HtmlElements.h"
#include "engine/HtmlReferences.h"

using namespace htmltext;

// ---------------------------------------------------------------------------
// Streaming HTML to text.
//
// A tokenizer that keeps its state between chunks feeds a model of the tree
// builder that keeps only the stack of open elements (OpenElements, capped at
// kMaxOpenElements like the nesting guard). The text is produced by the same
// rules as HtmlToText's walk of gumbo's tree, applied as nodes are inserted
// and closed instead of over the finished tree: when a node begins after one
// or more nodes were completed, a completed block ends the line and a space
// separates the texts.
// ---------------------------------------------------------------------------

namespace {

constexpr size_t kOutputBlock = 64 * 1024;
// The guard's depth decides which start tags are dropped; elements the tree
// builder adds on its own (table rows, reopened formatting) may take the model
// a little deeper, never past this.
constexpr size_t kMaxModelElements = 4 * kMaxOpenElements;
constexpr size_t kMaxTagName = 64;
constexpr size_t kMaxAttributeName = 16;   // longer than any name that matters here
constexpr size_t kMaxAttributeValue = 32;
constexpr size_t kMaxDoctype = 4096;  // a longer DOCTYPE is taken as one that sets quirks mode

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAsciiAlnum(char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c); }

}  // namespace

class HtmlTextStream::Impl {
public:
    explicit Impl(std::function<void(std::string_view)> sink) : m_sink(std::move(sink)) {
        m_open.SetPopHandler([this](const OpenElements::Open& e) { OnPop(e); });
        m_open.SetPushHandler([this](OpenElements::Open& e) {
            EnterElement(e.flags);
            e.id = ++m_lastId;
        });
        m_open.SetClearHandler([this] {
            while (!m_formatting.empty()) {
                const bool marker = m_formatting.back().id == 0;
                m_formatting.pop_back();
                if (marker) break;
            }
        });
        m_open.SetImpliedLimit(kMaxModelElements);
        m_out.reserve(kOutputBlock);
    }

    void Add(std::string_view bytes) {
        const char* at = bytes.data();
        const char* const end = at + bytes.size();
        while (at < end) {
            if (m_utfNeed == 0 && !m_afterCarriageReturn) {
                // Runs that need no state change of their own go in one step.
                const char* run = at;
                if (CanCopyText()) {
                    while (run < end && IsPlainTextByte(*run)) ++run;
                    if (run > at) {
                        m_depth.Text(false);
                        Put(std::string_view(at, static_cast<size_t>(run - at)));
                    }
                } else if (CanHoldSpace()) {
                    while (run < end && (*run == ' ' || *run == '\n' || *run == '\t' || *run == '\f')) ++run;
                    if (run > at) m_held.Append(std::string_view(at, static_cast<size_t>(run - at)));
                } else if (const char stop = SkippedUntil(); stop != 0) {
                    const void* found = std::memchr(at, stop, static_cast<size_t>(end - at));
                    run = found ? static_cast<const char*>(found) : end;
                }
                if (run > at) {
                    at = run;
                    continue;
                }
            }
            Decode(static_cast<unsigned char>(*at++));
        }
    }

    void Finish() {
        if (m_utfLength > 0) {
            m_utfLength = m_utfNeed = 0;
            Replacement();
        }
        EndOfInput();
        if (m_inBody) {
            FlushText();
            if (m_last != 0 && m_last != '\n') Put('\n');
        }
        FlushOutput();
    }

private:
    // ---- Input: UTF-8 checked (an ill-formed sequence becomes U+FFFD), line
    // ends made LF.

    // Control characters other than white space and NUL, and the Unicode
    // noncharacters, read as U+FFFD (as gumbo reads them).
    static bool IsReplacedAscii(unsigned char b) {
        return (b >= 0x01 && b <= 0x08) || b == 0x0B || (b >= 0x0E && b <= 0x1F) || b == 0x7F;
    }

    static bool IsReplacedCodePoint(uint32_t cp) {
        return (cp >= 0x80 && cp <= 0x9F) || (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
    }

    void Replacement() {
        for (char c : kReplacementCharacter) Normalize(c);
    }

    void Decode(unsigned char b) {
        if (m_utfNeed == 0) {
            if (b < 0x80) return IsReplacedAscii(b) ? Replacement() : Normalize(static_cast<char>(b));
            m_utfLow = 0x80;
            m_utfHigh = 0xBF;
            if (b >= 0xC2 && b <= 0xDF) m_utfNeed = 1;
            else if (b >= 0xE0 && b <= 0xEF) {
                m_utfNeed = 2;
                if (b == 0xE0) m_utfLow = 0xA0;
                if (b == 0xED) m_utfHigh = 0x9F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                m_utfNeed = 3;
                if (b == 0xF0) m_utfLow = 0x90;
                if (b == 0xF4) m_utfHigh = 0x8F;
            } else {
                return Replacement();
            }
            m_utfLength = 0;
            m_utf[m_utfLength++] = static_cast<char>(b);
            return;
        }
        if (b < m_utfLow || b > m_utfHigh) {
            m_utfNeed = m_utfLength = 0;
            Replacement();
            return Decode(b);
        }
        m_utfLow = 0x80;
        m_utfHigh = 0xBF;
        m_utf[m_utfLength++] = static_cast<char>(b);
        if (--m_utfNeed == 0) {
            const size_t length = m_utfLength;
            m_utfLength = 0;
            uint32_t cp = static_cast<unsigned char>(m_utf[0]) & (0x7F >> length);
            for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(m_utf[k]) & 0x3F);
            if (IsReplacedCodePoint(cp)) return Replacement();
            for (size_t k = 0; k < length; ++k) Normalize(m_utf[k]);
        }
    }

    // Text of a text node that already holds text, in body text: copied as
    // it stands, up to a byte that may mean more.
    bool CanCopyText() const {
        return m_state == State::Data && m_mode == TextMode::Data && m_textOpen && m_textHasText && m_hidden == 0 &&
               !m_ignoreLineFeed && m_afterBody == AfterBody::No &&
               (m_formatting.empty() || m_formatting.back().id == 0 || m_formatting.back().open);
    }

    // White space at the start of a text node in body text: held as it stands.
    bool CanHoldSpace() const {
        return m_state == State::Data && m_mode == TextMode::Data && m_textOpen && !m_textHasText && m_hidden == 0 &&
               !m_ignoreLineFeed &&
               (m_formatting.empty() || m_formatting.back().id == 0 || m_formatting.back().open);
    }

    static bool IsPlainTextByte(char c) {
        return (c >= 0x20 && c < 0x7F && c != '<' && c != '&') || c == ' ' || c == '\t' || c == '\n' || c == '\f';
    }

    // The byte up to which the input changes nothing here (an attribute value,
    // a comment, text that is not output), or 0. Line ends and UTF-8 there
    // need no care: all that matters is an ASCII delimiter.
    char SkippedUntil() const {
        switch (m_state) {
            case State::AttrValueDouble: return (m_encodingValue || m_typeValue) ? 0 : '"';
            case State::AttrValueSingle: return (m_encodingValue || m_typeValue) ? 0 : '\'';
            case State::Comment: return '-';
            case State::BogusComment: return '>';
            case State::Doctype: return m_doctype.empty() ? '>' : 0;
            case State::Data:
                if (m_mode == TextMode::RcData || m_mode == TextMode::RawText)
                    return (m_hidden > 0 || m_inHeadRawText) ? '<' : 0;
                return 0;
            default: return 0;
        }
    }

    void Normalize(char c) {
        if (c == '\r') {
            m_afterCarriageReturn = true;
            return Tokenize('\n');
        }
        const bool skip = c == '\n' && m_afterCarriageReturn;
        m_afterCarriageReturn = false;
        if (!skip) Tokenize(c);
    }

    // ---- Tokenizer.

    enum class State {
        Data, TagOpen, EndTagOpen, TagName, BeforeAttrName, AttrName, AfterAttrName, BeforeAttrValue,
        AttrValueDouble, AttrValueSingle, AttrValueUnquoted, AfterAttrValueQuoted, SelfClosingStartTag,
        MarkupDeclaration, CommentStart, CommentStartDash, Comment, CommentEndDash, CommentEnd, CommentEndBang,
        BogusComment, Doctype, CharacterReference, RawLessThan, RawEndTag, CData
    };
    enum class TextMode { Data, RcData, RawText, PlainText };

    void Tokenize(char c) {
        switch (m_state) {
            case State::Data:
                switch (m_mode) {
                    case TextMode::PlainText:
                        return c == '\0' ? TextChars(kReplacementCharacter) : TextChar(c);
                    case TextMode::RawText:
                        if (c == '<') { m_state = State::RawLessThan; return; }
                        return c == '\0' ? TextChars(kReplacementCharacter) : TextChar(c);
                    case TextMode::RcData:
                        if (c == '<') { m_state = State::RawLessThan; return; }
                        if (c == '&') return BeginReference();
                        return c == '\0' ? TextChars(kReplacementCharacter) : TextChar(c);
                    case TextMode::Data:
                        if (c == '<') { m_state = State::TagOpen; return; }
                        if (!IsHtmlSpace(c) && c != '\0') m_depth.Text(false);  // as the guard reads text between tags
                        if (c == '&') return BeginReference();
                        if (c == '\0') return;  // dropped by the tree builder
                        return TextChar(c);
                }
                return;
            case State::TagOpen:
                if (c == '!') {
                    m_look.clear();
                    m_state = State::MarkupDeclaration;
                } else if (c == '/') {
                    m_state = State::EndTagOpen;
                } else if (IsAsciiAlpha(c)) {
                    BeginTag(false, c);
                } else if (c == '?') {
                    m_state = State::BogusComment;
                } else {
                    m_depth.Text(false);
                    TextChar('<');
                    m_state = State::Data;
                    Tokenize(c);
                }
                return;
            case State::EndTagOpen:
                if (IsAsciiAlpha(c)) BeginTag(true, c);
                else if (c == '>') m_state = State::Data;
                else m_state = State::BogusComment;
                return;
            case State::TagName:
                if (IsHtmlSpace(c) || c == '/') m_bareTag = false;
                if (IsHtmlSpace(c)) m_state = State::BeforeAttrName;
                else if (c == '/') m_state = State::SelfClosingStartTag;
                else if (c == '>') EmitTag();
                else if (c == '\0') AppendTagName(kReplacementCharacter);
                else AppendTagName(std::string_view(&c, 1));
                return;
            case State::BeforeAttrName:
                if (IsHtmlSpace(c)) return;
                if (c == '/') m_state = State::SelfClosingStartTag;
                else if (c == '>') EmitTag();
                else StartAttributeName(c);
                return;
            case State::AttrName:
                if (IsHtmlSpace(c) || c == '/' || c == '=' || c == '>') FinishAttributeName();
                if (IsHtmlSpace(c)) m_state = State::AfterAttrName;
                else if (c == '/') m_state = State::SelfClosingStartTag;
                else if (c == '=') m_state = State::BeforeAttrValue;
                else if (c == '>') EmitTag();
                else if (m_attrName.size() < kMaxAttributeName) m_attrName.push_back(AsciiLower(c));
                return;
            case State::AfterAttrName:
                if (IsHtmlSpace(c)) return;
                if (c == '/') m_state = State::SelfClosingStartTag;
                else if (c == '=') m_state = State::BeforeAttrValue;
                else if (c == '>') EmitTag();
                else StartAttributeName(c);
                return;
            case State::BeforeAttrValue:
                if (IsHtmlSpace(c)) return;
                m_attrValue.clear();
                if (c == '"') m_state = State::AttrValueDouble;
                else if (c == '\'') m_state = State::AttrValueSingle;
                else if (c == '>') EmitTag();
                else {
                    m_state = State::AttrValueUnquoted;
                    ValueChar(c);
                }
                return;
            case State::AttrValueDouble:
                if (c == '"') EndAttributeValue(State::AfterAttrValueQuoted);
                else ValueChar(c);
                return;
            case State::AttrValueSingle:
                if (c == '\'') EndAttributeValue(State::AfterAttrValueQuoted);
                else ValueChar(c);
                return;
            case State::AttrValueUnquoted:
                if (IsHtmlSpace(c)) EndAttributeValue(State::BeforeAttrName);
                else if (c == '>') {
                    EndAttributeValue(State::Data);
                    EmitTag();
                } else {
                    ValueChar(c);
                }
                return;
            case State::AfterAttrValueQuoted:
                if (IsHtmlSpace(c)) m_state = State::BeforeAttrName;
                else if (c == '/') m_state = State::SelfClosingStartTag;
                else if (c == '>') EmitTag();
                else { m_state = State::BeforeAttrName; Tokenize(c); }
                return;
            case State::SelfClosingStartTag:
                if (c == '>') {
                    m_selfClosing = true;
                    EmitTag();
                } else {
                    m_state = State::BeforeAttrName;
                    Tokenize(c);
                }
                return;
            case State::MarkupDeclaration: {
                m_look.push_back(c);
                if (std::string_view("--").substr(0, m_look.size()) == m_look) {
                    if (m_look.size() == 2) m_state = State::CommentStart;
                    return;
                }
                // In SVG and MathML content, a CDATA section: text up to "]]>".
                if (m_look.size() <= 7 && std::string_view("[CDATA[").substr(0, m_look.size()) == m_look &&
                    InTree() && m_open.CurrentNodeForeign()) {
                    if (m_look.size() == 7) {
                        m_state = State::CData;
                        m_cdataBrackets = 0;
                    }
                    return;
                }
                if (m_look.size() <= 7 &&
                    DrovaneStringUtilities::EqualsNoCase(std::string_view("doctype").substr(0, m_look.size()), m_look)) {
                    if (m_look.size() == 7) {
                        m_state = State::Doctype;
                        // Before anything else it decides quirks mode.
                        m_doctype.clear();
                        if (!m_sawContent) m_doctype = "<!" + m_look;
                    }
                    return;
                }
                if (c == '>') EmitComment();
                else m_state = State::BogusComment;
                return;
            }
            case State::CommentStart:
                if (c == '-') m_state = State::CommentStartDash;
                else if (c == '>') EmitComment();
                else m_state = State::Comment;
                return;
            case State::CommentStartDash:
                if (c == '-') m_state = State::CommentEnd;
                else if (c == '>') EmitComment();
                else m_state = State::Comment;
                return;
            case State::Comment:
                if (c == '-') m_state = State::CommentEndDash;
                return;
            case State::CommentEndDash:
                m_state = c == '-' ? State::CommentEnd : State::Comment;
                return;
            case State::CommentEnd:
                if (c == '>') EmitComment();
                else if (c == '!') m_state = State::CommentEndBang;
                else if (c != '-') m_state = State::Comment;
                return;
            case State::CommentEndBang:
                if (c == '>') EmitComment();
                else m_state = c == '-' ? State::CommentEndDash : State::Comment;
                return;
            case State::BogusComment:
                if (c == '>') EmitComment();
                return;
            case State::Doctype:
                if (c == '>') {
                    m_state = State::Data;
                    if (!m_doctype.empty()) {
                        m_doctype.push_back(c);
                        const bool quirks = m_doctype.size() > kMaxDoctype || QuirksMode(m_doctype);
                        m_open.SetQuirks(quirks);
                        m_depth.SetQuirks(quirks);
                        m_doctype.clear();
                    }
                } else if (!m_doctype.empty() && m_doctype.size() <= kMaxDoctype) {
                    m_doctype.push_back(c);
                }
                return;
            case State::CharacterReference:
                return ContinueReference(c);
            case State::CData:
                if (c == ']' && m_cdataBrackets < 2) {
                    ++m_cdataBrackets;
                    return;
                }
                if (c == '>' && m_cdataBrackets == 2) {
                    m_state = State::Data;
                    return;
                }
                if (c == ']') return TextChar(']', true);  // "]]]": the first is text
                for (; m_cdataBrackets > 0; --m_cdataBrackets) TextChar(']', true);
                return c == '\0' ? TextChars(kReplacementCharacter) : TextChar(c, true);
            case State::RawLessThan:
                if (c == '/') {
                    m_rawHeld.clear();
                    m_state = State::RawEndTag;
                } else {
                    TextChar('<');
                    m_state = State::Data;
                    Tokenize(c);
                }
                return;
            case State::RawEndTag:
                if (m_rawHeld.size() < m_rawName.size()) {
                    if (AsciiLower(c) == m_rawName[m_rawHeld.size()]) {
                        m_rawHeld.push_back(c);
                        return;
                    }
                } else if (IsHtmlSpace(c) || c == '/' || c == '>') {
                    m_tagName = m_rawName;
                    m_endTag = true;
                    m_tagTooLong = m_selfClosing = false;
                    m_state = State::TagName;
                    return Tokenize(c);
                }
                TextChar('<');
                TextChar('/');
                TextChars(m_rawHeld);
                m_state = State::Data;
                return Tokenize(c);
        }
    }

    // What a state left open when the input ends becomes.
    void EndOfInput() {
        switch (m_state) {
            case State::TagOpen: TextChar('<'); break;
            case State::EndTagOpen: TextChars("</"); break;  // (text at the very end changes no drop)
            case State::RawLessThan: TextChar('<'); break;
            case State::RawEndTag:
                TextChars("</");
                TextChars(m_rawHeld);
                break;
            case State::CharacterReference: ResolveReference(); break;
            case State::CData:
                for (; m_cdataBrackets > 0; --m_cdataBrackets) TextChar(']', true);
                break;
            case State::MarkupDeclaration: case State::CommentStart: case State::CommentStartDash:
            case State::Comment: case State::CommentEndDash: case State::CommentEnd: case State::CommentEndBang:
            case State::BogusComment:
                EmitComment();
                break;
            default: break;  // a tag cut off by the end is dropped
        }
        m_state = State::Data;
    }

    void BeginTag(bool endTag, char first) {
        m_endTag = endTag;
        m_bareTag = true;
        m_selfClosing = m_tagTooLong = false;
        m_tagInfo = StartTagInfo{};
        m_encodingSeen = m_encodingValue = false;
        m_typeSeen = m_typeValue = false;
        m_tagName.assign(1, AsciiLower(first));
        m_state = State::TagName;
    }

    // ---- What of the attributes decides how the tree builder takes a tag:
    // a font's color, face or size, an annotation-xml's encoding.

    void StartAttributeName(char c) {
        m_state = State::AttrName;
        m_encodingValue = m_typeValue = false;
        m_attrName.assign(1, AsciiLower(c));
    }

    void FinishAttributeName() {
        if (IsPresentationalAttribute(m_attrName)) m_tagInfo.presentational = true;
        if (!m_encodingSeen && m_attrName == "encoding") m_encodingSeen = m_encodingValue = true;
        if (!m_typeSeen && m_attrName == "type") m_typeSeen = m_typeValue = true;
    }

    void ValueChar(char c) {
        if ((m_encodingValue || m_typeValue) && m_attrValue.size() < kMaxAttributeValue) m_attrValue.push_back(c);
    }

    void EndAttributeValue(State next) {
        if (m_encodingValue) m_tagInfo.htmlEncoding = IsHtmlEncoding(m_attrValue);
        if (m_typeValue) m_tagInfo.hiddenType = IsHiddenType(m_attrValue);
        m_encodingValue = m_typeValue = false;
        m_state = next;
    }

    void AppendTagName(std::string_view text) {
        for (char c : text) {
            if (m_tagName.size() >= kMaxTagName) {
                m_tagTooLong = true;
                return;
            }
            m_tagName.push_back(AsciiLower(c));
        }
    }

    void EmitTag() {
        m_state = State::Data;
        m_sawContent = true;
        if (m_tagTooLong) m_tagName.assign("\x01");  // an unknown element
        if (m_endTag) {
            // The nesting guard skips raw text with its end tag.
            const bool endsRawText = m_mode == TextMode::RawText || m_mode == TextMode::RcData;
            // An end tag with more than its name matches no SVG or MathML
            // element: their names hold nothing after it.
            const ForeignName foreignName = ForeignName::Of(m_tagName, m_tagName.size() + (m_bareTag ? 0 : 1));
            if (m_mode == TextMode::Data) m_depth.EndTag(m_tagName, foreignName);
            if (m_mode != TextMode::PlainText) m_mode = TextMode::Data;
            if (endsRawText && InTree() && !m_inHeadRawText) {
                // The element the raw text belongs to is the current node,
                // whatever else is open.
                m_ignoreLineFeed = false;
                m_afterBody = AfterBody::No;
                if (m_open.Size() > 0) m_open.PopTo(m_open.Size() - 1);
                return;
            }
            EndTag(m_tagName, foreignName);
        } else {
            // Start tags HtmlToText's nesting guard drops are dropped here too;
            // their content stays, and a block's line break (the guard puts a
            // line break element in its place, or an empty element of its
            // kind in SVG and MathML content).
            m_tagInfo.selfClosing = m_selfClosing;
            if (m_depth.StartTag(m_tagName, m_tagInfo) == NestingDepth::Start::Drop) {
                if (m_tagName == "table" && !m_depth.InForeignContent()) ++m_droppedTables;
                if (!(m_selfClosing && m_depth.InForeignContent())) NoteDropped(m_tagName);
                // A dropped element still parts the texts on either side.
                if (!(TagFlags(m_tagName) & kBlock)) return Separate();
                if (m_depth.InForeignContent()) {
                    StartTagInfo leaf;
                    leaf.selfClosing = true;
                    return StartTag(m_tagName, leaf);
                }
                return StartTag("br", StartTagInfo{});
            }
            StartTag(m_tagName, m_tagInfo);
        }
    }

    void EmitComment() {
        m_state = State::Data;
        m_ignoreLineFeed = false;
        if (!m_inBody) return;
        FlushText();
        // After the body a comment goes after it, or outside the html element:
        // it is walked after all the text, if at all, and adds nothing.
        if (m_afterBody != AfterBody::No) return;
        BeginNode();
        CompleteNode(false);
    }

    // ---- Character references.

    void BeginReference() {
        m_reference.clear();
        m_referenceValue = 0;
        m_referenceDigits = 0;
        m_state = State::CharacterReference;
    }

    void ContinueReference(char c) {
        if (m_reference.empty() && c == '#') {
            m_reference.push_back(c);
            return;
        }
        if (!m_reference.empty() && m_reference[0] == '#') {
            const bool hex = m_reference.size() > 1;
            if (m_reference.size() == 1 && m_referenceDigits == 0 && (c == 'x' || c == 'X')) {
                m_reference.push_back(c);
                return;
            }
            if (AddReferenceDigit(c, hex, m_referenceValue)) {
                ++m_referenceDigits;
                return;
            }
            const bool consumed = c == ';' && m_referenceDigits > 0;
            ResolveReference();
            if (!consumed) Tokenize(c);
            return;
        }
        if (IsAsciiAlnum(c) || c == ';') {
            m_reference.push_back(c);
            if (IsReferencePrefix(m_reference)) {
                if (c == ';') ResolveReference();
                return;
            }
            m_reference.pop_back();
        }
        ResolveReference();
        Tokenize(c);
    }

    void ResolveReference() {
        m_state = State::Data;
        if (!m_reference.empty() && m_reference[0] == '#') {
            if (m_referenceDigits == 0) {
                TextChar('&');
                TextChars(m_reference);
                return;
            }
            std::string utf8;
            AppendUtf8(NumericReferenceValue(m_referenceValue), utf8);
            return TextChars(utf8);
        }
        for (size_t length = m_reference.size(); length > 0; --length) {
            if (const char* value = FindReference(std::string_view(m_reference).substr(0, length))) {
                TextChars(value);
                TextChars(std::string_view(m_reference).substr(length));
                return;
            }
        }
        TextChar('&');
        TextChars(m_reference);
    }

    // ---- Tree builder.

    void TextChars(std::string_view text) {
        for (char c : text) TextChar(c);
    }

    // `asText`: a white space character that counts as text (in a CDATA
    // section it makes a text node of its own kind, which the walk keeps).
    void TextChar(char c, bool asText = false) {
        if (!IsHtmlSpace(c)) m_sawContent = true;
        if (m_ignoreLineFeed) {
            m_ignoreLineFeed = false;
            if (c == '\n') return;
        }
        if (!InTree()) {
            if (m_inHeadRawText || IsHtmlSpace(c)) return;
            StartBody();
        }
        if (!IsHtmlSpace(c)) m_afterBody = AfterBody::No;
        if (m_hidden > 0) return;
        if (m_mode == TextMode::Data) ReconstructFormatting();
        if (!m_textOpen) {
            BeginNode();
            m_textOpen = true;
            m_textHasText = false;
        }
        if (!m_textHasText) {
            if (IsHtmlSpace(c) && !asText) {
                m_held.Append(c);
                return;
            }
            m_textHasText = true;
            m_held.Release([this](std::string_view held) { Put(held); });
        }
        Put(c);
    }

    void StartBody() {
        m_inBody = true;
        m_open.BodyBegins();  // (the head is followed here)
        BeginNode();  // html and body; nothing is written before them
    }

    void StartTag(const std::string& name, const StartTagInfo& info) {
        m_ignoreLineFeed = false;
        const uint32_t flags = TagFlags(name);
        if (!InTree()) {
            if (name == "template") return StartHeadTemplate(info);
            if (name == "noscript" && !m_headEnded) {
                m_inHeadNoscript = true;
                return;
            }
            if (name == "html" || name == "head" || name == "frameset" || name == "base" || name == "basefont" || name == "bgsound" ||
                name == "link" || name == "meta")
                return;
            if (name == "title" || name == "style" || name == "script" || name == "noframes") {
                m_inHeadRawText = true;
                EnterRawText(name);
                return;
            }
            StartBody();
        }
        if (flags & kNotCounted || name == "frameset") return;
        m_afterBody = AfterBody::No;
        const bool breakout = (flags & kBreakout) || (name == "font" && info.presentational);
        const bool htmlRules = !m_open.ForeignRulesFor(name) || breakout;
        if (breakout && m_open.ForeignRulesFor(name)) m_open.LeaveForeignContent();  // before anything else
        const bool bodyRules = htmlRules && (name == "nobr" || name == "a") && m_open.ReachBodyRules();
        if (bodyRules && name == "a" && FindFormatting(name) >= 0) {
            // A new link ends the one still active.
            EndFormatting(name);
            if (long k = FindFormatting(name); k >= 0) m_formatting.erase(m_formatting.begin() + k);
        }
        if (bodyRules && name == "nobr") {
            // Formatting is re-created first; a nobr still in scope then ends
            // as if by its end tag.
            ReconstructFormatting();
            if (m_open.Find(name, OpenElements::DefaultScope) >= 0 && FindFormatting(name) >= 0) {
                EndFormatting(name);
                ReconstructFormatting();
            }
        }
        const OpenElements::Insertion insertion = m_open.StartTag(name, info);
        if (insertion.kind == OpenElements::Insertion::Ignored) {
            // The parts of a table whose start tag was dropped: the tree builder
            // would have made cells of them, each on a line of its own.
            if (m_droppedTables > 0 && htmlRules && (flags & kTableStructure)) InsertLeaf(kBlock);
            return;
        }
        if (insertion.reconstructs) ReconstructFormatting();
        if (insertion.kind == OpenElements::Insertion::Leaf) return InsertLeaf(insertion.flags);
        const bool rawText = insertion.kind == OpenElements::Insertion::RawText ||
                             insertion.kind == OpenElements::Insertion::PlainText;
        if (!rawText && m_open.Size() >= kMaxModelElements) {
            // Dropped; its content stays, parted from what stands around it.
            if (insertion.ns == Namespace::Html && name == "table") ++m_droppedTables;
            NoteDropped(name);
            return InsertLeaf(insertion.flags & kBlock);
        }
        m_open.Push(OpenElements::Element(name, insertion, info));
        if (insertion.flags & kHidden) ++m_hidden;
        const uint64_t id = m_open.At(m_open.Size() - 1).id;
        if (insertion.ns == Namespace::Html && (insertion.flags & kFormatting)) AddFormatting(name, id);
        if (insertion.ns == Namespace::Html && (insertion.flags & kMarker)) m_formatting.push_back(Formatting{});
        if (insertion.kind == OpenElements::Insertion::PlainText) m_mode = TextMode::PlainText;
        else if (rawText) EnterRawText(name);
        if (insertion.ns == Namespace::Html && (name == "pre" || name == "listing" || name == "textarea"))
            m_ignoreLineFeed = true;
    }

    // A template in the head: its content is followed like the body's, and
    // none of it is text.
    void StartHeadTemplate(const StartTagInfo& info) {
        const OpenElements::Insertion insertion = m_open.StartTag("template", info);
        if (insertion.kind != OpenElements::Insertion::Element) return;
        ++m_hidden;
        m_open.Push(OpenElements::Element("template", insertion, info));
        m_headTemplate = m_open.At(m_open.Size() - 1).id;
    }

    // Inside the body, or inside a template in the head.
    bool InTree() const { return m_inBody || m_headTemplate != 0; }

    // Where an element was dropped: the texts before and after it stay apart.
    void Separate() {
        if (!m_inBody) return;
        FlushText();
        BeginNode();
        CompleteNode(false);
    }

    // Dropped elements are counted by name (names that share a count may part
    // a little more text than the tree builder would): the end tag of one
    // parts the texts on either side of it as the element's end would.
    size_t& DroppedCount(std::string_view name) {
        return m_dropped[std::hash<std::string_view>{}(name) % m_dropped.size()];
    }

    void NoteDropped(const std::string& name) {
        if (!(TagFlags(name) & kVoid)) ++DroppedCount(name);
    }

    void EnterRawText(const std::string& name) {
        m_mode = (name == "title" || name == "textarea") ? TextMode::RcData : TextMode::RawText;
        m_rawName = name;
    }

    void EndTag(const std::string& name, const ForeignName& foreignName) {
        m_ignoreLineFeed = false;
        if (!InTree()) {
            if (m_inHeadRawText) {
                m_inHeadRawText = false;
                return;
            }
            if (name == "head") m_headEnded = true;
            if (m_inHeadNoscript) {
                if (name == "noscript") m_inHeadNoscript = false;
                if (name != "br") return;
            }
            // These end the head; the others are ignored there.
            if (name != "br" && name != "body" && name != "html") return;
            StartBody();
        }
        if (name == "br") return StartTag(name, StartTagInfo{});
        if (name == "body" || name == "html") {
            // (in a template the body is out of scope: ignored)
            if (!m_open.IsOpen("template")) m_afterBody = name == "body" ? AfterBody::Body : AfterBody::Html;
            return;
        }
        m_afterBody = AfterBody::No;
        const uint32_t flags = TagFlags(name);
        if (flags & kNotCounted) return;
        if (name == "table" && m_droppedTables > 0 && m_open.ForeignEndTagTarget(foreignName) < 0 &&
            m_open.Find("table", OpenElements::TableScope) < 0) {
            // The end of a table whose start tag was dropped.
            --m_droppedTables;
            return InsertLeaf(kBlock);
        }
        if (size_t& dropped = DroppedCount(name);
            dropped > 0 && !m_open.IsOpen(name) && m_open.ForeignEndTagTarget(foreignName) < 0) {
            --dropped;
            if (flags & kBlock) return InsertLeaf(kBlock);
            return Separate();
        }
        // An SVG or MathML element of the name closes; a select takes only
        // the end tags of its own elements.
        if (m_open.ForeignEndTagTarget(foreignName) < 0 && !m_open.InSelect()) {
            if (name == "form" && !m_open.IsOpen("template")) return EndForm();
            if (name == "p" && m_open.Find("p", OpenElements::ButtonScope) < 0) {
                InsertLeaf(flags);  // an empty paragraph
                return;
            }
            if ((flags & kFormatting) && FindFormatting(name) >= 0) return EndFormatting(name);
        }
        m_open.EndTag(name, foreignName);
    }

    // The tree builder takes the form off the stack: elements opened inside
    // it stay open, and text being built goes on (it lands after the form,
    // which is taken here as going on around it).
    void EndForm() {
        if (!m_open.TakeFormPointer() || m_open.Find("form", OpenElements::DefaultScope) < 0) return;
        for (;;) {  // the elements whose end tags are implied
            const OpenElements::Open& top = m_open.At(m_open.Size() - 1);
            if (top.foreign() || (top.name != "p" && top.name != "li" && top.name != "dd" && top.name != "dt" &&
                                  top.name != "option" && top.name != "optgroup" && top.name != "rb" &&
                                  top.name != "rp" && top.name != "rt" && top.name != "rtc"))
                break;
            m_open.PopTo(m_open.Size() - 1);
        }
        const OpenElements::Open& top = m_open.At(m_open.Size() - 1);
        if (!m_textOpen && top.name == "form" && !top.foreign()) return m_open.PopTo(m_open.Size() - 1);
        for (size_t k = m_open.Size(); k-- > 0;) {
            if (m_open.At(k).name == "form" && !m_open.At(k).foreign()) return m_open.RemoveAt(k);
        }
    }

    // ---- Formatting elements (b, i, font, ...) closed by the end of a block
    // are opened again, empty, before the next text or inline element, as the
    // tree builder does; an end tag that closes one across a block ends it
    // where it stands.

    struct Formatting {
        std::string name;
        uint64_t id = 0;  // 0: a marker (a table cell and the like begins)
        bool open = true;
    };

    // The last entry named `name` after the last marker, or -1.
    long FindFormatting(const std::string& name) const {
        for (size_t k = m_formatting.size(); k-- > 0;) {
            if (m_formatting[k].id == 0) return -1;
            if (m_formatting[k].name == name) return static_cast<long>(k);
        }
        return -1;
    }

    void AddFormatting(const std::string& name, uint64_t id) {
        // At most three of a kind after the last marker (attributes are not
        // kept, so elements of one name count as alike).
        size_t same = 0, earliest = 0;
        for (size_t k = m_formatting.size(); k-- > 0;) {
            if (m_formatting[k].id == 0) break;
            if (m_formatting[k].name == name) {
                ++same;
                earliest = k;
            }
        }
        if (same >= 3) m_formatting.erase(m_formatting.begin() + static_cast<long>(earliest));
        m_formatting.push_back(Formatting{name, id, true});
    }

    void ReconstructFormatting() {
        if (m_formatting.empty() || m_formatting.back().id == 0 || m_formatting.back().open) return;
        size_t first = m_formatting.size() - 1;
        while (first > 0 && m_formatting[first - 1].id != 0 && !m_formatting[first - 1].open) --first;
        for (size_t k = first; k < m_formatting.size(); ++k) {
            Formatting& entry = m_formatting[k];
            m_open.Push(OpenElements::Open{entry.name, TagFlags(entry.name), Namespace::Html, 0, {}});
            entry.id = m_lastId;
            entry.open = true;
        }
    }

    // The end tag of a formatting element that has an entry.
    void EndFormatting(const std::string& name) {
        const long entry = FindFormatting(name);
        const uint64_t id = m_formatting[entry].id;
        long index = -1;
        for (size_t k = m_open.Size(); k-- > 0;) {
            if (m_open.At(k).id == id) {
                index = static_cast<long>(k);
                break;
            }
            if (OpenElements::DefaultScope(m_open.At(k))) return;  // not in scope: ignored
        }
        if (index < 0) {
            m_formatting.erase(m_formatting.begin() + entry);
            return;
        }
        size_t furthestBlock = m_open.Size();
        for (size_t k = static_cast<size_t>(index) + 1; k < m_open.Size(); ++k) {
            if (m_open.At(k).flags & kSpecial) {
                furthestBlock = k;
                break;
            }
        }
        if (furthestBlock == m_open.Size()) {
            m_open.PopTo(static_cast<size_t>(index));
        } else {
            // The tree builder moves the block's content into a copy of the
            // element: that copy ends here.
            FlushText();
            CompleteNode(false);
            m_open.RemoveAt(static_cast<size_t>(index));
        }
        if (long k = FindFormatting(name); k >= 0 && m_formatting[k].id == id)
            m_formatting.erase(m_formatting.begin() + k);
    }

    void InsertLeaf(uint32_t flags) {
        EnterElement(flags);
        CompleteNode((flags & kBlock) != 0);
    }

    void EnterElement(uint32_t flags) {
        FlushText();
        BeginNode();
        if ((flags & kBlock) && m_hidden == 0 && m_last != 0 && m_last != '\n') Put('\n');
    }

    void OnPop(const OpenElements::Open& element) {
        FlushText();
        if (element.flags & kFormatting) {
            for (size_t k = m_formatting.size(); k-- > 0;)
                if (m_formatting[k].id == element.id) m_formatting[k].open = false;
        }
        if (element.flags & kHidden) --m_hidden;
        CompleteNode((element.flags & kBlock) != 0);
        if (element.id == m_headTemplate && m_headTemplate != 0) {
            --m_hidden;
            m_headTemplate = 0;
        }
    }

    // The text node being built ends.
    void FlushText() {
        if (!m_textOpen) return;
        m_textOpen = false;
        if (!m_textHasText) m_held.Clear();
        CompleteNode(false);
    }

    // ---- The separator rule of the walk.

    void BeginNode() {
        if (m_hidden > 0) return;
        if (m_completed && m_last != 0) {
            if (m_last != '\n' && m_blockCompleted) Put('\n');
            if (m_last != ' ' && m_last != '\t' && m_last != '\n') Put(' ');
        }
        m_completed = m_blockCompleted = false;
    }

    void CompleteNode(bool block) {
        if (m_hidden > 0) return;
        m_completed = true;
        m_blockCompleted = m_blockCompleted || block;
    }

    // ---- Output.

    void Put(char c) {
        m_out.push_back(c);
        m_last = c;
        if (m_out.size() >= kOutputBlock) FlushOutput();
    }

    void Put(std::string_view text) {
        while (!text.empty()) {
            const size_t n = std::min(text.size(), kOutputBlock - m_out.size());
            m_out.append(text.substr(0, n));
            m_last = m_out.back();
            text.remove_prefix(n);
            if (m_out.size() >= kOutputBlock) FlushOutput();
        }
    }

    void FlushOutput() {
        if (m_out.empty()) return;
        m_sink(m_out);
        m_out.clear();
    }

    std::function<void(std::string_view)> m_sink;

    // input
    char m_utf[4] = {};
    size_t m_utfLength = 0;
    int m_utfNeed = 0;
    unsigned char m_utfLow = 0x80;
    unsigned char m_utfHigh = 0xBF;
    bool m_afterCarriageReturn = false;

    // tokenizer
    State m_state = State::Data;
    TextMode m_mode = TextMode::Data;
    std::string m_tagName;  // at most kMaxTagName bytes
    bool m_tagTooLong = false;
    bool m_endTag = false;
    bool m_bareTag = true;      // the tag holds nothing after its name
    bool m_selfClosing = false;
    StartTagInfo m_tagInfo;       // of the start tag being read
    std::string m_attrName;       // of the attribute being read, at most kMaxAttributeName bytes
    std::string m_attrValue;      // of the encoding or type attribute, at most kMaxAttributeValue bytes
    bool m_encodingSeen = false;  // the tag's first encoding attribute was read
    bool m_encodingValue = false; // the value being read is that attribute's
    bool m_typeSeen = false;      // likewise the tag's first type attribute
    bool m_typeValue = false;
    int m_cdataBrackets = 0;      // "]" held in a CDATA section, that may end it
    std::string m_look;          // after "<!", up to 7 bytes
    std::string m_doctype;       // a DOCTYPE before anything else, at most kMaxDoctype bytes
    bool m_sawContent = false;   // a tag or text came
    std::string m_rawName;       // the element whose end tag ends raw text
    std::string m_rawHeld;       // "</" + this, while it may be that end tag
    std::string m_reference;     // after '&': at most the longest reference name
    uint32_t m_referenceValue = 0;
    size_t m_referenceDigits = 0;

    // tree
    NestingDepth m_depth;  // the nesting guard's depth, which decides the dropped start tags
    OpenElements m_open;
    bool m_inBody = false;
    enum class AfterBody { No, Body, Html } m_afterBody = AfterBody::No;  // after </body> or </html>
    std::vector<Formatting> m_formatting;  // the active formatting elements and markers
    uint64_t m_lastId = 0;
    bool m_inHeadRawText = false;
    bool m_headEnded = false;  // </head> was seen before the body
    bool m_inHeadNoscript = false;
    uint64_t m_headTemplate = 0;  // the id of the template open in the head, 0 for none
    size_t m_droppedTables = 0;   // tables whose start tags were dropped and whose end tags did not come
    std::array<size_t, 61> m_dropped{};  // elements dropped and not yet ended, by a hash of their names
    bool m_ignoreLineFeed = false;
    size_t m_hidden = 0;  // open elements whose content is not text
    bool m_textOpen = false;
    bool m_textHasText = false;
    HeldText m_held;  // leading white space of the text node being built

    // output
    bool m_completed = false;       // nodes were completed since the last one began
    bool m_blockCompleted = false;  // ... and one of them was a block
    char m_last = 0;                // last character written, 0 before any
    std::string m_out;
};

HtmlTextStream::HtmlTextStream(std::function<void(std::string_view)> sink)
    : m_impl(std::make_unique<Impl>(std::move(sink))) {}

HtmlTextStream::~HtmlTextStream() = default;

void HtmlTextStream::Add(std::string_view html) { m_impl->Add(html); }

void HtmlTextStream::Finish() { m_impl->Finish(); }
