#pragma once
// The state of the streaming HTML-to-text conversion (HtmlTextStream in
// BodyText.h), shared by its sources only: HtmlTextStream.cpp (input, the
// model of the tree builder and the text) and HtmlTextStreamTokenizer.cpp.
#include "engine/BodyText.h"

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
#include "engine/HtmlNestingDepth.h"
#include "engine/HtmlReferences.h"

using namespace htmltext;

// ---------------------------------------------------------------------------
// Streaming HTML to text.
//
// A tokenizer that keeps its state between chunks feeds a model of the tree
// builder that keeps only the stack of open elements (OpenElements; start tags
// past kMaxTreeDepth, the deepest gumbo is let build a tree, are dropped). The
// text is produced by the same rules as HtmlToText's walk of gumbo's tree,
// applied as nodes are inserted and closed instead of over the finished tree:
// when a node begins after one or more nodes were completed, a completed block
// ends the line and a space separates the texts.
// ---------------------------------------------------------------------------

namespace {

constexpr size_t kOutputBlock = 64 * 1024;
// The depth of NestingDepth's model decides which start tags are dropped;
// elements the tree builder adds on its own (table rows, reopened formatting,
// up to kMaxFormattingEntries at a time) may take the model deeper, never
// past this.
constexpr size_t kMaxModelElements = 4 * kMaxTreeDepth;
constexpr size_t kMaxFormattingEntries = 24;  // after the last marker
constexpr size_t kAdoptionRounds = 8;  // the blocks the tree builder moves a misnested formatting element past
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

    void Add(std::string_view bytes);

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

    uint64_t Work() const { return m_work + m_dropped.Work(); }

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

    void Decode(unsigned char b);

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
                    return (m_hidden > 0 || m_inHeadRawText) && m_escape == Escape::None ? '<' : 0;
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

    // ---- Tokenizer (HtmlTextStreamTokenizer.cpp).

    enum class State {
        Data, TagOpen, EndTagOpen, TagName, BeforeAttrName, AttrName, AfterAttrName, BeforeAttrValue,
        AttrValueDouble, AttrValueSingle, AttrValueUnquoted, AfterAttrValueQuoted, SelfClosingStartTag,
        MarkupDeclaration, CommentStart, CommentStartDash, Comment, CommentEndDash, CommentEnd, CommentEndBang,
        BogusComment, Doctype, CharacterReference, RawLessThan, RawEndTag, CData
    };
    enum class TextMode { Data, RcData, RawText, PlainText };

    void Tokenize(char c);
    void EndOfInput();
    void BeginTag(bool endTag, char first);
    void StartAttributeName(char c);
    void FinishAttributeName();
    void ValueChar(char c);
    // The attributes of the start tag being read, as written (names in
    // lower case), told apart by a hash. Line ends and bytes other than
    // printable ASCII leave it as it is: it must not depend on where the
    // input is cut into chunks (runs of a quoted value are skipped whole).
    void HashAttributeByte(unsigned char b) { m_attributesHash = (m_attributesHash ^ b) * 0x100000001b3ull; }
    void HashAttributeText(char c) {
        if ((c >= 0x20 && c < 0x7F) || c == '\t' || c == '\f') HashAttributeByte(static_cast<unsigned char>(c));
    }
    void HashValueText(std::string_view text) {
        if (text.empty()) return;
        if (!m_valueHashed) HashAttributeByte(0x02);
        m_valueHashed = true;
        for (char c : text) HashAttributeText(c);
    }
    void EndAttributeValue(State next);
    void AppendTagName(std::string_view text);
    void EmitTag();
    void EmitComment();
    void BeginReference();
    void ScriptData(char c);
    bool ScriptLessThan(char c);
    void ContinueReference(char c);
    void ResolveReference();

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
        // (text ends a column group before anything else; the rest of a text
        // node can no longer be in one)
        if ((!m_textOpen || !m_textHasText) && !IsHtmlSpace(c)) m_open.Text(false);
        if (m_mode == TextMode::Data && FormattingToReconstruct() && !TextGoesInAsItIs(c)) ReconstructFormatting();
        if (!m_textOpen) {
            BeginNode();
            m_textOpen = true;
            m_textHasText = false;
        }
        if (!m_textHasText) {
            if (IsHtmlSpace(c) && !asText) {
                Hold(std::string_view(&c, 1));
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

    void StartTag(const std::string& name, const StartTagInfo& info);

    // A template in the head: its content is followed like the body's, and
    // none of it is text.
    void StartHeadTemplate(const StartTagInfo& info);

    // Inside the body, or inside a template in the head.
    bool InTree() const { return m_inBody || m_headTemplate != 0; }

    // Where an element was dropped: the texts before and after it stay apart.
    void Separate() {
        if (!m_inBody) return;
        FlushText();
        BeginNode();
        CompleteNode(false);
    }

    // What an end tag does to the dropped elements.
    enum class DroppedEnd {
        None,     // it reaches the models
        Ended,    // it ends a dropped element (counted off)
        Ignored,  // a dropped special element stands in its way
    };
    DroppedEnd EndOfDropped(const std::string& name, const ForeignName& foreignName) {
        // (a line break's end tag is a line break; those of html and body
        // end nothing; a form's ends the form the tree builder points at)
        if (m_dropped.Empty() || !InTree() || name == "br" || name == "form" || (TagFlags(name) & kNotCounted) ||
            m_depth.DropsEndTag(name, foreignName) || m_open.ForeignEndTagTarget(foreignName) >= 0)
            return DroppedEnd::None;
        const uint32_t flags = TagFlags(name);
        if (!(flags & (kSpecial | kFormatting)) && Covered() && m_dropped.Blocks(name)) return DroppedEnd::Ignored;
        return m_dropped.TakeEnd(name) ? DroppedEnd::Ended : DroppedEnd::None;
    }

    // Dropped elements are open above all the model holds, and the current
    // node is one of them.
    bool Covered() const { return !m_dropped.Empty() && m_open.Size() <= m_dropped.TopBelow(); }

    // What the start tag `name` decides among the dropped elements above the
    // models. What it ends there stays counted: the order of the dropped
    // elements is not kept, and the end tag of one taken for ended would
    // then reach the models, where an element of its name may be out of
    // scope (words run together); one taken for open parts a little more
    // text than the tree builder would.
    OpenElements::Cover CoverFor(const std::string& name) const {
        OpenElements::Cover cover;
        cover.current = m_depth.InDroppedTables();
        if (!Covered() || m_open.ForeignRulesFor(name) || m_open.InSelect()) return cover;
        cover.current = true;
        if (name == "li") cover.listItem = m_dropped.Holds("li") || m_dropped.HoldsItemBlock();
        if (name == "dd" || name == "dt")
            cover.listItem = m_dropped.Holds("dd") || m_dropped.Holds("dt") || m_dropped.HoldsItemBlock();
        if (TagFlags(name) & kClosesP) cover.paragraph = m_dropped.Holds("p") || m_dropped.HoldsButtonScopeBound();
        return cover;
    }

    // The end tag of a dropped element parts the texts on either side of it
    // as the element's end would.
    void EndDropped(uint32_t flags) {
        if (flags & kBlock) return InsertLeaf(kBlock);
        Separate();
    }

    void EnterRawText(const std::string& name) {
        m_mode = (name == "title" || name == "textarea") ? TextMode::RcData : TextMode::RawText;
        m_rawName = name;
        m_escape = Escape::None;
    }

    // `end`: what the model that drops start tags took it as.
    void EndTag(const std::string& name, const ForeignName& foreignName, NestingDepth::End end);

    // The tree builder takes the form off the stack: elements opened inside
    // it stay open, and text being built goes on (it lands after the form,
    // which is taken here as going on around it).
    void EndForm();

    // ---- Formatting elements (b, i, font, ...) closed by the end of a block
    // are opened again, empty, before the next text or inline element, as the
    // tree builder does; an end tag that closes one across a block ends it
    // where it stands.

    struct Formatting {
        std::string name;
        uint64_t id = 0;  // 0: a marker (a table cell and the like begins)
        bool open = true;
        uint64_t attributes = 0;  // m_attributesHash of its start tag
    };

    // The last entry named `name` after the last marker, or -1.
    long FindFormatting(const std::string& name);

    void AddFormatting(const std::string& name, uint64_t id, uint64_t attributes);

    void ReconstructFormatting();

    // The end tag of a formatting element that has an entry.
    void EndFormatting(const std::string& name);

    // The entry of the element numbered `id`, from `from` on, or -1.
    long EntryAfter(size_t from, uint64_t id);

    void EraseFormatting(size_t k) {
        m_work += m_formatting.size() - k;
        m_formatting.erase(m_formatting.begin() + static_cast<long>(k));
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

    void OnPop(const OpenElements::Open& element);

    // Formatting elements closed by a block wait to be opened again.
    bool FormattingToReconstruct() const {
        return !m_formatting.empty() && m_formatting.back().id != 0 && !m_formatting.back().open;
    }

    // Text that the tree builder puts in without opening formatting elements
    // again first: in a select, in SVG and MathML content, and white space in
    // a table's modes (where text that is not all white space opens them
    // before its first character that is not).
    bool TextGoesInAsItIs(char c) const {
        return m_open.InSelect() || m_open.InForeignContent() || m_open.TextGoesInAsItIs(IsHtmlSpace(c));
    }

    // In a table's modes (text outside its cells, even in an element placed
    // before the table) the tree builder gathers text apart and puts it in at
    // the next token of any other kind, whether that token then changes
    // anything or is ignored: the text after it is a node of its own.
    void EndTableText() {
        if (m_textOpen && m_open.TextGoesInAsItIs(true) && !m_open.InForeignContent()) FlushText();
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

    void Hold(std::string_view space) {
        m_work += space.size();
        m_held.Append(space);
    }

    void Put(char c) {
        ++m_work;
        m_out.push_back(c);
        m_last = c;
        if (m_out.size() >= kOutputBlock) FlushOutput();
    }

    void Put(std::string_view text) {
        m_work += text.size();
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
    uint64_t m_work = 0;  // characters read, copied and compared, and entries and elements visited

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
    uint64_t m_attributesHash = 0;  // of the attributes read so far (HashAttributeByte)
    bool m_valueHashed = false;     // the value being read has begun
    int m_cdataBrackets = 0;      // "]" held in a CDATA section, that may end it
    std::string m_look;          // after "<!", up to 7 bytes
    std::string m_doctype;       // a DOCTYPE before anything else, at most kMaxDoctype bytes
    bool m_sawContent = false;   // a tag or text came
    std::string m_rawName;       // the element whose end tag ends raw text
    std::string m_rawHeld;       // "</" + this, while it may be that end tag
    // Where script text stands: in an escaped part ("<!--" ... "-->") or a
    // doubly escaped one ("<script" within it), and after which characters.
    enum class Escape : uint8_t {
        None, Start, StartDash, Escaped, Dash, DashDash, DoubleStart, Double, DoubleDash, DoubleDashDash,
        DoubleLessThan, DoubleEnd
    } m_escape = Escape::None;
    std::string m_escapeName;    // the name after "<" or "</" there, up to 6 letters
    std::string m_reference;     // after '&': at most the longest reference name
    uint32_t m_referenceValue = 0;
    size_t m_referenceDigits = 0;

    // tree
    NestingDepth m_depth;  // the depth that decides the dropped start tags (past kMaxTreeDepth)
    OpenElements m_open;
    bool m_inBody = false;
    enum class AfterBody { No, Body, Html } m_afterBody = AfterBody::No;  // after </body> or </html>
    std::vector<Formatting> m_formatting;  // the active formatting elements and markers
    uint64_t m_lastId = 0;
    bool m_inHeadRawText = false;
    bool m_headEnded = false;  // </head> was seen before the body
    bool m_inHeadNoscript = false;
    uint64_t m_headTemplate = 0;  // the id of the template open in the head, 0 for none
    // Elements dropped past the depth, and where re-created formatting
    // elements and the elements the tree builder implies fill the model (but
    // tables m_depth drops, which it follows), by the model's size when they
    // were dropped.
    DroppedElements m_dropped;
    OpenElements::Cover m_cover;  // for the start tag being taken (CoverFor)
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
