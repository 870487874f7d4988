// The nesting guard: a light scan of a document before gumbo parses it.
#include "engine/HtmlNestingGuard.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/AsciiCase.h"
#include "engine/HtmlElements.h"
#include "engine/HtmlNestingDepth.h"
#include "engine/HtmlReferences.h"
#include "engine/HtmlToTextReport.h"

using namespace htmltext;
using namespace std::string_view_literals;

namespace {

// ---------------------------------------------------------------------------
// Nesting guard.
//
// gumbo's tree builder checks element scopes by walking the stack of open
// elements, and looks for the last active formatting element on it for each
// character of text: a document that nests tens of thousands of elements costs
// time quadratic in its size. Before parsing, the document is scanned with a
// light tokenizer that follows gumbo's tokenizer states closely enough to see
// the same tags, and keeps its own stack of open elements. It pops an element
// only where the HTML tree builder certainly pops it too, so its depth never
// falls far below gumbo's. The stack follows the active formatting elements
// too, as the tree builder re-creates and rebuilds them: that tells the depth,
// and whether the current node is an SVG or MathML element (where "<![CDATA["
// begins a CDATA section). A document the model cannot follow, or whose tree
// would nest deeper than kMaxTreeDepth, is not given to gumbo: it is streamed.
// gumbo is given every other document as it stands (but for the few mends
// below, none of which changes how its tree nests), so its text is that of
// gumbo's own tree, each word apart and in its order.
// ---------------------------------------------------------------------------

class NestingGuard {
public:
    explicit NestingGuard(std::string_view html) : m_html(html), m_depth(true, html.size()) {}

    // Scans the document; answers false when the model could not follow it,
    // or building its tree would take more than the step budget.
    bool Scan() {
        m_depth.SetQuirks(DocumentQuirks());
        ScanTags();
        return !Stopped();
    }

    // The characters the scan read, copied and compared (and Flatten, once
    // called): a fixed multiple of the document's length at most.
    uint64_t Work() const { return m_work; }
    uint64_t FormattingWork() const { return m_depth.FormattingWork(); }
    uint64_t Steps() const { return m_depth.Steps(); }

    // After a scan: true when references had to be mended, attributes given
    // values or comments put in, and then `flattened` holds the document so
    // changed.
    bool Flatten(std::string& flattened) {
        if (m_drops.empty()) return false;
        flattened.clear();
        flattened.reserve(m_html.size());
        size_t from = 0;
        for (const Drop& drop : m_drops) {
            flattened.append(m_html.substr(from, drop.begin - from));
            flattened.append(drop.replacement);
            from = drop.end;
        }
        flattened.append(m_html.substr(from));
        m_work += flattened.size();
        return true;
    }

private:
    bool Stopped() const { return m_readTooFar || m_depth.Lost(); }

    struct Tag {
        std::string name;
        size_t end = 0;  // position after '>'
        bool selfClosing = false;
        StartTagInfo info;  // its attributes: the text between the name and '>', trimmed
        std::span<const std::string_view> attributeNames;  // as written, repeated names included
        uint64_t attributeComparisons = 0;  // of names, as gumbo's tokenizer makes them
        // A start tag right after "</>": its foreign name runs back over
        // them, and is worked out only when the tag is kept.
        size_t ignoredBefore = 0;   // the "</>" right before it
        size_t textLength = 0;      // its text from '<' to before '>'
    };

    // Text of the document replaced (a reference), and what stands in its
    // place; or, where `begin` is `end`, text put in.
    struct Drop {
        size_t begin;
        size_t end;
        std::string_view replacement;
    };

    void ScanTags() {
        const size_t n = m_html.size();
        size_t i = 0;
        while (i < n && !Stopped()) {
            const void* found = std::memchr(m_html.data() + i, '<', n - i);
            const size_t lt = found ? static_cast<size_t>(static_cast<const char*>(found) - m_html.data()) : n;
            m_work += lt - i + 1;
            if (lt > i) Text(i, lt);
            if (lt + 1 >= n) {
                if (lt < n) Text(lt, n);  // a '<' that ends the document is text
                return;
            }
            const char c = m_html[lt + 1];
            if (c == '!') {
                if (m_html.compare(lt + 2, 2, "--") == 0) {
                    i = SkipComment(lt + 4);
                } else if (m_html.compare(lt + 2, 7, "[CDATA[") == 0 && m_depth.CurrentNodeForeign()) {
                    // In SVG and MathML content: text up to "]]>".
                    const size_t from = lt + 9;
                    const size_t end = m_html.find("]]>", from);
                    const size_t to = end == std::string_view::npos ? n : end;
                    m_work += to - from;
                    if (to > from) m_depth.Text(false);  // CDATA counts as text whatever it holds
                    CostScan(from, to);
                    // gumbo keeps a CDATA section's text pending; where text
                    // follows it at once at an integration point in a table's
                    // mode, gumbo's tree builder fails an assertion and aborts
                    // the process. Once a table (or a template, which may take
                    // a table's mode) has begun, an empty comment after the
                    // section has gumbo take the text first. (The text after
                    // it is then a text node of its own: a word that runs on
                    // from the section is split.)
                    if (end != std::string_view::npos && m_tableSeen)
                        m_drops.push_back(Drop{end + 3, end + 3, "<!---->"});
                    i = end == std::string_view::npos ? n : end + 3;
                } else {
                    i = SkipPast('>', lt + 2);
                }
            } else if (c == '?') {
                i = SkipPast('>', lt + 2);
            } else if (c == '/') {
                if (lt + 2 < n && IsAsciiAlpha(m_html[lt + 2])) {
                    Tag tag;
                    if (!ReadTag(lt + 2, tag)) return;
                    if (lt == m_rawTextEnd) {
                        // Ends the raw text; the element it closes was never counted.
                        KeepValuesGiven();
                        m_depth.Charge(tag.attributeComparisons);
                    } else {
                        KeepValuesGiven();
                        m_depth.Charge(tag.attributeComparisons);
                        m_depth.EndTag(tag.name, tag.info.foreignName);
                    }
                    i = tag.end;
                } else {
                    if (lt + 2 >= n) Text(lt, n);  // "</" that ends the document is text
                    if (lt + 2 < n && m_html[lt + 2] == '>') Ignored(lt, lt + 3);
                    i = SkipPast('>', lt + 2);
                }
            } else if (IsAsciiAlpha(c)) {
                Tag tag;
                if (!ReadTag(lt + 1, tag)) return;
                i = HandleStartTag(tag, lt);
            } else {
                Text(lt, lt + 1);  // a '<' that begins no tag is text
                i = lt + 1;
            }
        }
    }

    // Whether the tree builder takes the document in quirks mode: what its
    // DOCTYPE says, where one comes before anything but white space and
    // comments.
    bool DocumentQuirks() {
        const size_t n = m_html.size();
        size_t i = 0;
        for (;;) {
            while (i < n && IsHtmlSpace(m_html[i])) ++i;
            if (m_html.compare(i, 4, "<!--") == 0) {
                i = SkipComment(i + 4);
            } else if (i + 9 <= n && DrovaneStringUtilities::EqualsNoCase(m_html.substr(i, 9), "<!doctype")) {
                const size_t end = SkipPast('>', i + 9);
                m_work += end;
                return QuirksMode(m_html.substr(0, end));
            } else if (m_html.compare(i, 2, "<?") == 0 || (m_html.compare(i, 2, "<!") == 0)) {
                i = SkipPast('>', i + 2);
            } else {
                return true;
            }
        }
    }

    // Text between tags; white space alone (character references to it
    // included) is read otherwise in a table and before the body, and the
    // tree builder drops NUL characters from HTML text, though before the
    // body they begin it.
    void Text(size_t from, size_t to) {
        m_work += to - from;
        MendReferences(from, to);
        bool space = false, nul = false;
        for (size_t k = from; k < to; ++k) {
            const char c = m_html[k];
            if (c == '\0') {
                nul = true;
                continue;
            }
            if (c == '&') {
                if (const size_t length = SpaceReference(k, to); length > 0) {
                    space = true;
                    k += length - 1;
                    continue;
                }
            }
            if (!IsHtmlSpace(c)) {
                m_depth.Text(false);
                return;
            }
            space = true;
        }
        if (nul) m_depth.NulText();
        if (space) m_depth.Text(true);
    }

    // gumbo reads a numeric character reference's value into an int that
    // overflows: one whose value wraps past 2^31 gives a NUL character (which
    // cuts off the rest of its text), a control character, a lone byte that
    // is no UTF-8, or swallows the character after it. Every reference past
    // the last code point stands for U+FFFD: it is given to gumbo as such.
    void MendReferences(size_t from, size_t to) {
        m_work += to - from;
        for (size_t k = from; k < to;) {
            const void* found = std::memchr(m_html.data() + k, '&', to - k);
            if (!found) return;
            const size_t at = static_cast<size_t>(static_cast<const char*>(found) - m_html.data());
            k = at + 1;
            if (at + 2 >= to || m_html[at + 1] != '#') continue;
            const bool hex = m_html[at + 2] == 'x' || m_html[at + 2] == 'X';
            size_t digit = at + (hex ? 3 : 2);
            const size_t digitsFrom = digit;
            uint32_t value = 0;
            while (digit < to && AddReferenceDigit(m_html[digit], hex, value)) ++digit;
            k = digit;
            if (digit == digitsFrom || value <= 0x10FFFF) continue;
            const size_t end = digit < to && m_html[digit] == ';' ? digit + 1 : digit;
            m_drops.push_back(Drop{at, end, "&#xFFFD;"});
            k = end;
        }
    }

    // The length of the character reference at `at` (a '&') when it stands
    // for white space, or 0.
    size_t SpaceReference(size_t at, size_t to) const {
        const std::string_view text = m_html.substr(at, to - at);
        for (std::string_view name : {"&Tab;", "&NewLine;"})
            if (text.substr(0, name.size()) == name) return name.size();
        if (text.size() < 3 || text[1] != '#') return 0;
        const bool hex = text[2] == 'x' || text[2] == 'X';
        size_t k = hex ? 3 : 2;
        const size_t digitsFrom = k;
        uint32_t value = 0;
        while (k < text.size() && AddReferenceDigit(text[k], hex, value)) ++k;
        if (k == digitsFrom) return 0;
        const uint32_t codePoint = NumericReferenceValue(value);
        if (codePoint > 0x7F || !IsHtmlSpace(static_cast<char>(codePoint))) return 0;
        return k < text.size() && text[k] == ';' ? k + 1 : k;
    }

    size_t SkipPast(char c, size_t from) {
        if (from >= m_html.size()) return m_html.size();
        size_t pos = m_html.find(c, from);
        const size_t end = pos == std::string_view::npos ? m_html.size() : pos + 1;
        m_work += end - from;
        return end;
    }

    // `from` is just after "<!--". Comments end at "-->" or "--!>"; "<!-->" and
    // "<!--->" are complete empty comments.
    size_t SkipComment(size_t from) {
        const size_t end = CommentEnd(from);
        m_work += end - from + 2;
        return end;
    }

    size_t CommentEnd(size_t from) const {
        if (m_html.compare(from, 1, ">") == 0) return from + 1;
        if (m_html.compare(from, 2, "->") == 0) return from + 2;
        for (size_t pos = from;;) {
            pos = m_html.find("--", pos);
            if (pos == std::string_view::npos) return m_html.size();
            if (m_html.compare(pos + 2, 1, ">") == 0) return pos + 3;
            if (m_html.compare(pos + 2, 2, "!>") == 0) return pos + 4;
            ++pos;
        }
    }

    // Reads a tag from its name (at `from`) to its '>' following the HTML
    // tokenizer's attribute states. False when the document ends inside it.
    bool ReadTag(size_t from, Tag& tag) {
        enum State { Name, BeforeAttr, AttrName, AfterAttrName, BeforeValue, Double, Single, Unquoted, AfterQuoted,
                     SelfClosing };
        const size_t n = m_html.size();
        State state = Name;
        size_t nameEnd = from;
        size_t attributeStart = 0;
        size_t valueStart = 0;
        bool encodingSeen = false;   // the first "encoding" attribute counts; later ones are dropped
        bool encodingValue = false;  // the value being read is that attribute's
        bool typeSeen = false;       // likewise the first "type" attribute
        bool typeValue = false;
        tag.info = StartTagInfo{};
        m_attributeNames.clear();
        m_valuesToGive.clear();
        size_t valueless = std::string_view::npos;  // where a name without a value ended, if another follows
        for (size_t i = from; i < n; ++i) {
            if (state == Double || state == Single) {  // nothing but the closing quote counts
                const void* quote = std::memchr(m_html.data() + i, state == Double ? '"' : '\'', n - i);
                if (!quote) break;
                i = static_cast<size_t>(static_cast<const char*>(quote) - m_html.data());
            }
            const char c = m_html[i];
            if (state == AttrName && (IsHtmlSpace(c) || c == '/' || c == '=' || c == '>')) {
                const std::string_view name = m_html.substr(attributeStart, i - attributeStart);
                ++tag.info.attributeCount;
                m_attributeNames.push_back(name);
                if (IsPresentationalAttribute(name)) tag.info.presentational = true;
                encodingValue = typeValue = false;
                if (!encodingSeen && DrovaneStringUtilities::EqualsNoCase(name, "encoding"))
                    encodingSeen = encodingValue = true;
                if (!typeSeen && DrovaneStringUtilities::EqualsNoCase(name, "type")) typeSeen = typeValue = true;
            }
            if ((state == Double && c == '"') || (state == Single && c == '\'') ||
                (state == Unquoted && (IsHtmlSpace(c) || c == '>'))) {
                if (encodingValue) tag.info.htmlEncoding = IsHtmlEncoding(m_html.substr(valueStart, i - valueStart));
                if (typeValue) tag.info.hiddenType = IsHiddenType(m_html.substr(valueStart, i - valueStart));
                encodingValue = typeValue = false;
            }
            switch (state) {
                case Name:
                    if (IsHtmlSpace(c) || c == '/' || c == '>') nameEnd = i;
                    if (IsHtmlSpace(c)) state = BeforeAttr;
                    else if (c == '/') state = SelfClosing;
                    else if (c == '>') goto done;
                    break;
                case BeforeAttr:
                    if (IsHtmlSpace(c)) break;
                    if (c == '/') state = SelfClosing;
                    else if (c == '>') goto done;
                    else { state = AttrName; attributeStart = i; }
                    break;
                case AttrName:
                    if (IsHtmlSpace(c) || c == '/') valueless = i;
                    if (IsHtmlSpace(c)) state = AfterAttrName;
                    else if (c == '/') state = SelfClosing;
                    else if (c == '=') state = BeforeValue;
                    else if (c == '>') goto done;
                    break;
                case AfterAttrName:
                    if (IsHtmlSpace(c)) break;
                    if (c == '/') state = SelfClosing;
                    else if (c == '=') { state = BeforeValue; valueless = std::string_view::npos; }
                    else if (c == '>') goto done;
                    else {
                        GiveValue(valueless);
                        state = AttrName; attributeStart = i; encodingValue = typeValue = false;
                    }
                    break;
                case BeforeValue:
                    if (IsHtmlSpace(c)) break;
                    if (c == '"') { state = Double; valueStart = i + 1; }
                    else if (c == '\'') { state = Single; valueStart = i + 1; }
                    else if (c == '>') goto done;
                    else { state = Unquoted; valueStart = i; }
                    break;
                case Double:
                    if (c == '"') state = AfterQuoted;
                    break;
                case Single:
                    if (c == '\'') state = AfterQuoted;
                    break;
                case Unquoted:
                    if (IsHtmlSpace(c)) state = BeforeAttr;
                    else if (c == '>') goto done;
                    break;
                case AfterQuoted:
                    if (IsHtmlSpace(c)) state = BeforeAttr;
                    else if (c == '/') state = SelfClosing;
                    else if (c == '>') goto done;
                    else { state = BeforeAttr; --i; }
                    break;
                case SelfClosing:
                    if (c == '>') { tag.selfClosing = true; goto done; }
                    GiveValue(valueless);
                    state = BeforeAttr;
                    --i;
                    break;
            }
            continue;
        done:
            tag.end = i + 1;
            m_work += tag.end - from + (nameEnd - from);
            SetName(tag, from, nameEnd);
            tag.info.attributes = Trimmed(m_html.substr(nameEnd, i - nameEnd), tag.selfClosing);
            tag.attributeNames = m_attributeNames;
            tag.attributeComparisons = NameComparisons(m_attributeNames);
            tag.info.selfClosing = tag.selfClosing;
            const bool endTag = m_html[from - 1] == '/';
            const size_t open = from - (endTag ? 2 : 1);
            tag.textLength = i - open;
            tag.ignoredBefore = m_ignoredEnd == open ? m_ignored : 0;
            // An end tag is matched with SVG and MathML elements by all its
            // text, as gumbo is given it (with the values given); only where
            // the current node is one does the name matter.
            if (endTag && m_depth.CurrentNodeForeign()) {
                if (tag.ignoredBefore > 0) {
                    SetForeignNameAfterIgnored(tag, open, m_valuesToGive.size());
                } else {
                    const std::string_view text = m_html.substr(from, i - from);
                    tag.info.foreignName = ForeignName::Of(text, text.size() + 3 * m_valuesToGive.size());
                    m_work += text.size();
                }
            }
            return true;
        }
        m_work += n - from;
        return false;
    }

    // After "</>", gumbo reads the tag's text from there on as an end tag's:
    // its name is everything after that "</". Worked out once for a tag, and
    // only for one that is kept: the "</>" before it are not read again.
    void SetForeignNameAfterIgnored(Tag& tag, size_t open, size_t valuesGiven) {
        std::string text = ">";
        for (size_t k = 1; k < tag.ignoredBefore; ++k) text += "</>";
        text.append(m_html.substr(open, tag.textLength));
        tag.info.foreignName = ForeignName::Of(text, text.size() + 3 * valuesGiven);
        m_work += 2 * text.size();
        tag.ignoredBefore = 0;
    }

    // gumbo (with parse errors not recorded, as here) keeps the name of a
    // repeated attribute without a value and runs the next attribute's name
    // on from it: names grow, and comparing them costs the square of the
    // tag. An attribute without a value followed by another gets an empty
    // value in the document gumbo is given, which is what it stands for.
    void GiveValue(size_t& valueless) {
        if (valueless != std::string_view::npos) m_valuesToGive.push_back(valueless);
        valueless = std::string_view::npos;
    }

    // The empty values ReadTag gave the tag just read, in the document gumbo
    // is given.
    void KeepValuesGiven() {
        for (size_t at : m_valuesToGive) m_drops.push_back(Drop{at, at, "=\"\""});
        m_valuesToGive.clear();
    }

    // gumbo compares each attribute name of a tag with the distinct names
    // before it (a name met again is dropped), and a comparison reads the
    // names: the earlier one to its end, and as far as they agree where the
    // two are as long. Each comparison is charged the length of both names
    // and one, in one pass over the names: a name adds the comparisons with
    // the distinct names before it, their lengths and its own once for each.
    // Up to 64 names are taken as distinct (a repeated one costs no more);
    // beyond, the distinct ones are told apart by a set, each name hashed
    // once. A NUL character is three bytes in gumbo's name.
    uint64_t NameComparisons(const std::vector<std::string_view>& names) {
        uint64_t steps = 0, distinct = 0, distinctLength = 0;
        auto charge = [&](std::string_view name, bool isNew) {
            const uint64_t length = name.size() + 2 * static_cast<uint64_t>(std::count(name.begin(), name.end(), '\0'));
            m_work += name.size();
            steps += distinct * (length + 1) + distinctLength;
            if (!isNew) return;
            ++distinct;
            distinctLength += length;
        };
        if (names.size() <= 64) {
            for (std::string_view name : names) charge(name, true);
            return steps;
        }
        std::unordered_set<std::string_view> seen;
        for (std::string_view name : names) {
            m_work += name.size();
            charge(name, seen.insert(name).second);
        }
        return steps;
    }

    // A tag's attributes as written, without the white space and slashes
    // around them that change nothing. A slash at the end is part of an
    // unquoted value, unless it closed the tag (`selfClosing`).
    static std::string_view Trimmed(std::string_view text, bool selfClosing) {
        while (!text.empty() && (IsHtmlSpace(text.front()) || text.front() == '/')) text.remove_prefix(1);
        if (selfClosing && !text.empty() && text.back() == '/') text.remove_suffix(1);
        while (!text.empty() && IsHtmlSpace(text.back())) text.remove_suffix(1);
        return text;
    }

    void SetName(Tag& tag, size_t from, size_t end) {
        tag.name.assign(m_html.substr(from, end - from));
        for (char& ch : tag.name)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }

    // Whether `name` (any case) stands at `at`, followed by a delimiter of a tag
    // name (or the end).
    bool NameAt(size_t at, std::string_view name) {
        const size_t after = at + name.size();
        m_work += name.size() + 1;
        return after <= m_html.size() && DrovaneStringUtilities::EqualsNoCase(m_html.substr(at, name.size()), name) &&
               (after == m_html.size() || IsHtmlSpace(m_html[after]) || m_html[after] == '/' || m_html[after] == '>');
    }

    // Content of a raw-text element runs to "</name" followed by a delimiter.
    // A script's may hide such an end tag in an escaped "<!--<script>"
    // section, as the tokenizer reads it.
    size_t SkipRawText(size_t from, const std::string& name) {
        const size_t n = m_html.size();
        if (name == "script"sv) return SkipScriptData(from);
        for (size_t i = from; i < n;) {
            const size_t lt = m_html.find("</", i);
            m_work += (lt == std::string_view::npos ? n : lt + 2) - i;
            if (lt == std::string_view::npos) return n;
            if (NameAt(lt + 2, name)) return lt;
            i = lt + 2;
        }
        return n;
    }

    // Each search below starts where the last one of its kind left off or
    // after it, and one that found nothing is not made again: the script is
    // read a few times over at most, wherever its escaped text ends.
    size_t SkipScriptData(size_t from) {
        enum { Data, Escaped, DoubleEscaped } state = Data;
        const size_t n = m_html.size();
        size_t dashes = from;  // the next "-->" at or after the position read, once searched (n: none)
        bool dashesKnown = false;
        for (size_t i = from; i < n;) {
            if (state == Data) {
                const size_t lt = m_html.find('<', i);
                m_work += (lt == std::string_view::npos ? n : lt + 1) - i;
                if (lt == std::string_view::npos) return n;
                if (m_html.compare(lt + 1, 1, "/") == 0 && NameAt(lt + 2, "script")) return lt;
                if (m_html.compare(lt + 1, 3, "!--") == 0) {
                    // Escaped from the second dash on: "<!-->" leaves at once.
                    state = Escaped;
                    i = lt + 2;
                } else {
                    i = lt + 1;
                }
                continue;
            }
            // Escaped or doubly escaped: "-->" leaves both; an end tag of a
            // script ends the escaped text and the script, or the doubly
            // escaped text; a start tag of a script escapes it doubly.
            if (!dashesKnown || (dashes < i && dashes != n)) {
                const size_t start = std::max(i, dashes);
                const size_t found = m_html.find("-->", start);
                dashes = found == std::string_view::npos ? n : found;
                m_work += (dashes == n ? n : dashes + 3) - start;
                dashesKnown = true;
            }
            const size_t ltFound = m_html.find('<', i);
            const size_t lt = ltFound == std::string_view::npos ? n : ltFound;
            m_work += (lt == n ? n : lt + 1) - i;
            if (dashes == n && lt == n) return n;
            if (lt == n || dashes < lt) {
                state = Data;
                i = dashes + 3;
                continue;
            }
            if (m_html.compare(lt + 1, 1, "/") == 0 && NameAt(lt + 2, "script")) {
                if (state == Escaped) return lt;
                state = Escaped;
                i = lt + 8;
            } else if (state == Escaped && NameAt(lt + 1, "script")) {
                state = DoubleEscaped;
                i = lt + 7;
            } else {
                i = lt + 1;
            }
        }
        return n;
    }

    // "</>" between `from` and `to` (in the document or put in its place),
    // which the tokenizer drops whole; gumbo keeps it, and any such right
    // before it, as the start of the next tag's text.
    void Ignored(size_t from, size_t to) {
        if (m_ignoredEnd != from) m_ignored = 0;
        ++m_ignored;
        m_ignoredEnd = to;
    }

    // What gumbo's tree builder does with the attributes of a start tag: it
    // compares each name with those before it, and gives the html and body
    // elements the attributes of further html and body tags that they lack,
    // each looked for among those they have (such tags by the thousand, each
    // with new names, cost it the square of their number, in comparisons
    // that its arena does not see: nothing is allocated for them). As many
    // comparisons as gumbo could make are charged to the step budget, each
    // by the characters it may read.
    void ChargeAttributes(const Tag& tag) {
        m_depth.Charge(tag.attributeComparisons);
        if (tag.name != "html"sv && tag.name != "body"sv) return;
        std::unordered_set<std::string>& merged = tag.name == "html"sv ? m_htmlAttributes : m_bodyAttributes;
        // (a name compared with one of the element's reads at most its own
        // length and one)
        for (std::string_view name : tag.attributeNames) m_depth.Charge((name.size() + 1) * merged.size());
        for (std::string_view name : tag.attributeNames) {
            std::string lower(name);
            for (char& c : lower)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            merged.insert(std::move(lower));
            m_work += 3 * name.size();
        }
    }

    // Text that the guard does not read as markup (the content of raw-text
    // elements and CDATA sections) may hold tags for gumbo all the same,
    // where its reading of the document differs from the model's: what their
    // attributes would cost is charged all the same. A tag that starts there
    // is read to its end, wherever that is; reading far beyond the text more
    // than once would cost the square of the document, and such a document
    // is streamed.
    void CostScan(size_t from, size_t to) {
        const size_t n = m_html.size();
        for (size_t i = from; i < to && !Stopped();) {
            const void* found = std::memchr(m_html.data() + i, '<', to - i);
            if (!found) {
                m_work += to - i;
                return;
            }
            const size_t lt = static_cast<size_t>(static_cast<const char*>(found) - m_html.data());
            m_work += lt - i + 1;
            i = lt + 1;
            const bool endTag = lt + 2 < n && m_html[lt + 1] == '/' && IsAsciiAlpha(m_html[lt + 2]);
            if (!endTag && !(lt + 1 < n && IsAsciiAlpha(m_html[lt + 1]))) continue;
            Tag tag;
            const bool whole = ReadTag(lt + (endTag ? 2 : 1), tag);
            const size_t end = whole ? tag.end : n;
            if (end > to) {
                m_readBeyond += end - to;
                if (m_readBeyond > n) m_readTooFar = true;
            }
            if (!whole) return;
            if (endTag) m_depth.Charge(tag.attributeComparisons);
            else ChargeAttributes(tag);
            i = tag.end;
        }
    }

    size_t HandleStartTag(Tag& tag, size_t tagStart) {
        if (tag.name == "table"sv || tag.name == "template"sv) m_tableSeen = true;

        const size_t valuesGiven = m_valuesToGive.size();
        auto completeName = [&](StartTagInfo& info) {
            if (tag.ignoredBefore == 0) return;
            SetForeignNameAfterIgnored(tag, tagStart, valuesGiven);
            info.foreignName = tag.info.foreignName;
        };
        OpenElements::Insertion::Kind inserted = OpenElements::Insertion::Ignored;
        m_depth.StartTag(tag.name, tag.info, completeName, &inserted);
        completeName(tag.info);
        KeepValuesGiven();
        ChargeAttributes(tag);
        switch (inserted) {
            case OpenElements::Insertion::RawText: {
                const size_t end = SkipRawText(tag.end, tag.name);
                if (tag.name == "title"sv || tag.name == "textarea"sv) MendReferences(tag.end, end);
                CostScan(tag.end, end);
                m_rawTextEnd = end;
                return end;
            }
            case OpenElements::Insertion::PlainText:
                if (m_html.size() > tag.end) Text(tag.end, m_html.size());
                CostScan(tag.end, m_html.size());
                return m_html.size();
            default: return tag.end;
        }
    }

    std::string_view m_html;
    NestingDepth m_depth;
    uint64_t m_work = 0;                      // characters read, copied and compared
    size_t m_ignored = 0;                     // a run of so many "</>" the tokenizer drops, and where it ends
    size_t m_ignoredEnd = std::string_view::npos;
    bool m_tableSeen = false;                 // a table or template start tag was read
    std::vector<std::string_view> m_attributeNames;  // of the tag being read
    std::unordered_set<std::string> m_htmlAttributes;  // names given on html tags so far, in lower case
    std::unordered_set<std::string> m_bodyAttributes;  // names given on body tags so far
    size_t m_readBeyond = 0;  // bytes CostScan read beyond the text it was given
    bool m_readTooFar = false;
    std::vector<Drop> m_drops;                // references mended, values given, comments put in; in document order
    std::vector<size_t> m_valuesToGive;       // of the tag being read
    size_t m_rawTextEnd = std::string_view::npos;  // where the end tag of the last raw text stands
};

}  // namespace

namespace htmltext {

GuardScan ScanWithGuard(std::string_view html, std::string& flattened) {
    NestingGuard guard(html);
    GuardScan scan;
    scan.fits = guard.Scan();
    scan.steps = guard.Steps();
    if (scan.fits) scan.flattened = guard.Flatten(flattened);
    scan.work = guard.Work();
    scan.formattingWork = guard.FormattingWork();
    return scan;
}

}  // namespace htmltext
