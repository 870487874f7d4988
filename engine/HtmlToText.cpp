// HTML to plain text over gumbo's tree, with a guard that flattens nesting
// deep enough to make the tree builder slow and foresees the tree builder's
// work, and with gumbo's memory taken from an arena of limited size.
#include "engine/BodyText.h"

#include <gumbo.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/AsciiCase.h"
#include "engine/HtmlElements.h"
#include "engine/HtmlTreeCost.h"

using namespace htmltext;

namespace {

// ---------------------------------------------------------------------------
// Nesting guard.
//
// gumbo's tree builder checks element scopes by walking the stack of open
// elements, so a document that nests tens of thousands of elements costs time
// quadratic in its size, and gumbo frees its tree recursively. Before parsing,
// the document is scanned with a light tokenizer that follows gumbo's
// tokenizer states closely enough to see the same tags, and keeps its own
// stack of open elements. It pops an element only where the HTML tree builder
// certainly pops it too, so its depth never falls far below gumbo's. Start
// tags that would take that depth beyond kMaxOpenElements are removed from the
// document; their content stays, so no text is lost.
//
// The same scan gives the tags that gumbo will see to TreeCost, which adds up
// the work that building the tree would take; past its budget the scan stops
// and the document is not given to gumbo.
// ---------------------------------------------------------------------------

class NestingGuard {
public:
    NestingGuard(std::string_view html, uint64_t stepBudget) : m_html(html), m_cost(stepBudget) {}

    // Scans the document; answers false when building its tree would take
    // more than the step budget.
    bool Scan() {
        ScanTags();
        return !m_cost.OverBudget();
    }

    uint64_t Steps() const { return m_cost.Steps(); }

    // After a scan: true when start tags had to be removed, and then
    // `flattened` holds the document without them.
    bool Flatten(std::string& flattened) const {
        if (m_drops.empty()) return false;
        flattened.clear();
        flattened.reserve(m_html.size());
        size_t from = 0;
        for (const auto& [begin, end] : m_drops) {
            flattened.append(m_html.substr(from, begin - from));
            from = end;
        }
        flattened.append(m_html.substr(from));
        return true;
    }

private:
    struct Tag {
        std::string name;
        size_t end = 0;  // position after '>'
        bool selfClosing = false;
        std::string_view attributes;  // the text between the name and '>', trimmed
        std::span<const std::string_view> attributeNames;
        uint64_t attributeComparisons = 0;

        TreeCost::Tag ForCost() const {
            return TreeCost::Tag{name, attributes, attributeNames, attributeComparisons, selfClosing};
        }
    };

    void ScanTags() {
        const size_t n = m_html.size();
        size_t i = 0;
        while (i < n && !m_cost.OverBudget()) {
            const void* found = std::memchr(m_html.data() + i, '<', n - i);
            const size_t lt = found ? static_cast<size_t>(static_cast<const char*>(found) - m_html.data()) : n;
            if (lt > i) m_cost.Text();
            if (lt + 1 >= n) return;
            const char c = m_html[lt + 1];
            if (c == '!') {
                i = (m_html.compare(lt + 2, 2, "--") == 0) ? SkipComment(lt + 4) : SkipPast('>', lt + 2);
            } else if (c == '?') {
                i = SkipPast('>', lt + 2);
            } else if (c == '/') {
                if (lt + 2 < n && IsAsciiAlpha(m_html[lt + 2])) {
                    Tag tag;
                    if (!ReadTag(lt + 2, tag)) return;
                    m_depth.EndTag(tag.name);
                    m_cost.EndTag(tag.ForCost());
                    i = tag.end;
                } else {
                    i = SkipPast('>', lt + 2);
                }
            } else if (IsAsciiAlpha(c)) {
                Tag tag;
                if (!ReadTag(lt + 1, tag)) return;
                i = HandleStartTag(tag, lt);
            } else {
                i = lt + 1;
            }
        }
    }

    size_t SkipPast(char c, size_t from) const {
        if (from >= m_html.size()) return m_html.size();
        size_t pos = m_html.find(c, from);
        return pos == std::string_view::npos ? m_html.size() : pos + 1;
    }

    // `from` is just after "<!--". Comments end at "-->" or "--!>"; "<!-->" and
    // "<!--->" are complete empty comments.
    size_t SkipComment(size_t from) const {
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
        std::vector<std::string_view>& attributeNames = m_attributeNames;
        attributeNames.clear();
        for (size_t i = from; i < n; ++i) {
            const char c = m_html[i];
            if (state == AttrName && (IsHtmlSpace(c) || c == '/' || c == '=' || c == '>'))
                attributeNames.push_back(m_html.substr(attributeStart, i - attributeStart));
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
                    if (IsHtmlSpace(c)) state = AfterAttrName;
                    else if (c == '/') state = SelfClosing;
                    else if (c == '=') state = BeforeValue;
                    else if (c == '>') goto done;
                    break;
                case AfterAttrName:
                    if (IsHtmlSpace(c)) break;
                    if (c == '/') state = SelfClosing;
                    else if (c == '=') state = BeforeValue;
                    else if (c == '>') goto done;
                    else { state = AttrName; attributeStart = i; }
                    break;
                case BeforeValue:
                    if (IsHtmlSpace(c)) break;
                    if (c == '"') state = Double;
                    else if (c == '\'') state = Single;
                    else if (c == '>') goto done;
                    else state = Unquoted;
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
                    state = BeforeAttr;
                    --i;
                    break;
            }
            continue;
        done:
            tag.end = i + 1;
            SetName(tag, from, nameEnd);
            tag.attributes = Trimmed(m_html.substr(nameEnd, i - nameEnd));
            tag.attributeNames = attributeNames;
            tag.attributeComparisons = NameComparisons(attributeNames);
            return true;
        }
        return false;
    }

    // gumbo compares each attribute name of a tag with the distinct names
    // before it (a name met again is dropped).
    static uint64_t NameComparisons(const std::vector<std::string_view>& names) {
        const uint64_t count = names.size();
        if (count <= 64) return count < 2 ? 0 : count * (count - 1) / 2;
        std::unordered_set<std::string_view> distinct;
        uint64_t comparisons = 0;
        for (std::string_view name : names) {
            comparisons += distinct.size();
            distinct.insert(name);
        }
        return comparisons;
    }

    static std::string_view Trimmed(std::string_view text) {
        while (!text.empty() && (IsHtmlSpace(text.front()) || text.front() == '/')) text.remove_prefix(1);
        while (!text.empty() && (IsHtmlSpace(text.back()) || text.back() == '/')) text.remove_suffix(1);
        return text;
    }

    void SetName(Tag& tag, size_t from, size_t end) const {
        tag.name.assign(m_html.substr(from, end - from));
        for (char& ch : tag.name)
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }

    // Content of a raw-text element runs to "</name" followed by a delimiter.
    size_t SkipRawText(size_t from, const std::string& name) const {
        const size_t n = m_html.size();
        size_t i = from;
        while (i < n) {
            size_t lt = m_html.find("</", i);
            if (lt == std::string_view::npos) return n;
            size_t after = lt + 2 + name.size();
            if (after <= n && DrovaneStringUtilities::EqualsNoCase(m_html.substr(lt + 2, name.size()), name) &&
                (after == n || IsHtmlSpace(m_html[after]) || m_html[after] == '/' || m_html[after] == '>'))
                return lt;
            i = lt + 2;
        }
        return n;
    }

    size_t HandleStartTag(const Tag& tag, size_t tagStart) {
        const NestingDepth::Start start = m_depth.StartTag(tag.name, tag.selfClosing);
        if (start == NestingDepth::Start::Drop) {
            m_drops.emplace_back(tagStart, tag.end);  // gumbo never sees it
            return tag.end;
        }
        m_cost.StartTag(tag.ForCost());
        switch (start) {
            case NestingDepth::Start::RawText: return SkipRawText(tag.end, tag.name);
            case NestingDepth::Start::PlainText: return m_html.size();
            default: return tag.end;
        }
    }

    std::string_view m_html;
    NestingDepth m_depth;
    TreeCost m_cost;
    std::vector<std::string_view> m_attributeNames;  // of the tag being read
    std::vector<std::pair<size_t, size_t>> m_drops;
};

// ---------------------------------------------------------------------------
// HTML tree walk.
// ---------------------------------------------------------------------------

bool IsBlockElement(const GumboNode* node) {
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return false;
    switch (node->v.element.tag) {
        case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_TEMPLATE: case GUMBO_TAG_BODY: case GUMBO_TAG_ARTICLE:
        case GUMBO_TAG_SECTION: case GUMBO_TAG_NAV: case GUMBO_TAG_ASIDE: case GUMBO_TAG_H1: case GUMBO_TAG_H2:
        case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_HGROUP:
        case GUMBO_TAG_HEADER: case GUMBO_TAG_FOOTER: case GUMBO_TAG_ADDRESS: case GUMBO_TAG_P: case GUMBO_TAG_HR:
        case GUMBO_TAG_PRE: case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_OL: case GUMBO_TAG_UL: case GUMBO_TAG_LI:
        case GUMBO_TAG_DL: case GUMBO_TAG_DT: case GUMBO_TAG_DD: case GUMBO_TAG_FIGURE:
        case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_MAIN: case GUMBO_TAG_DIV: case GUMBO_TAG_BR:
        case GUMBO_TAG_TABLE: case GUMBO_TAG_THEAD: case GUMBO_TAG_TD: case GUMBO_TAG_FORM:
            return true;
        default:
            return false;
    }
}

bool IsElementNode(const GumboNode* node) {
    return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

bool EndsWithLineFeed(const std::string& text) { return !text.empty() && text.back() == '\n'; }

void WalkTree(GumboNode* root, std::string& text) {
    std::vector<GumboNode*> stack{root};
    while (!stack.empty()) {
        GumboNode* node = stack.back();
        stack.pop_back();
        if (IsElementNode(node)) {
            const GumboTag tag = node->v.element.tag;
            if (tag != GUMBO_TAG_HEAD && tag != GUMBO_TAG_STYLE && tag != GUMBO_TAG_SCRIPT) {
                if (IsBlockElement(node) && !text.empty() && !EndsWithLineFeed(text)) text.push_back('\n');
                const GumboVector& children = node->v.element.children;
                for (unsigned k = children.length; k-- > 0;) stack.push_back(static_cast<GumboNode*>(children.data[k]));
            }
        } else if (node->type == GUMBO_NODE_TEXT) {
            text.append(node->v.text.text);
        }

        if (text.empty()) continue;
        GumboNode* next = stack.empty() ? nullptr : stack.back();
        if (next && next->parent == node) continue;  // descending into this node's children
        // Leaving this node (and perhaps some of its ancestors): a block among
        // them ends the line.
        if (!EndsWithLineFeed(text)) {
            GumboNode* stopAt = next ? next->parent : nullptr;
            for (GumboNode* n = node; n && n != stopAt; n = n->parent) {
                if (IsBlockElement(n)) {
                    text.push_back('\n');
                    break;
                }
            }
        }
        if (next) {
            const char last = text.back();
            if (last != ' ' && last != '\t' && last != '\n') text.push_back(' ');
        }
    }
}

// ---------------------------------------------------------------------------
// gumbo's memory.
//
// gumbo takes what it asks for from an arena that is freed at once when the
// conversion ends (gumbo frees nothing on its own; its tree is not walked a
// second time to free it). gumbo does not check its allocations, so the arena
// never answers one with nothing: past its limit, or when no memory is left,
// it ends the parse by a jump back to the caller, and the document is
// converted by the streaming conversion instead.
// ---------------------------------------------------------------------------

// The memory gumbo may take for a document of `size` bytes: ordinary mail
// takes 4 to 90 bytes of tree for each byte of HTML, and the copies the tree
// builder may make within its step budget about as much again.
size_t ParserByteLimit(size_t size) {
    constexpr size_t kMost = size_t{128} << 20;
    return std::min(kMost, (size_t{8} << 20) + std::min(size, kMost) * 256);
}

class ParserArena {
public:
    explicit ParserArena(size_t limit) : m_limit(limit & ~(kAlign - 1)) {}
    ~ParserArena() {
        while (m_blocks) {
            Block* next = m_blocks->next;
            std::free(m_blocks);
            m_blocks = next;
        }
    }
    ParserArena(const ParserArena&) = delete;
    ParserArena& operator=(const ParserArena&) = delete;

    static void* Allocate(void* arena, size_t size) { return static_cast<ParserArena*>(arena)->Take(size); }
    static void Release(void*, void*) {}

    size_t Allocated() const { return m_allocated; }
    bool Stopped() const { return m_stopped; }

    // gumbo's parse of `html` with `options` (whose allocator is this arena's),
    // or nothing when the arena stopped it. Nothing here has a destructor for
    // the jump to pass over.
    GumboOutput* Parse(const GumboOptions& options, std::string_view html) {
        if (setjmp(m_stop) != 0) return nullptr;
        return gumbo_parse_with_options(&options, html.data(), html.size());
    }

private:
    struct alignas(16) Block {
        Block* next;
    };
    static constexpr size_t kAlign = 16;
    static constexpr size_t kSmallestBlock = size_t{64} << 10;
    static constexpr size_t kLargestBlock = size_t{1} << 20;

    void* Take(size_t size) {
        // The limit and what is taken are whole units of kAlign, so a size
        // within the limit stays within it when rounded up.
        if (size > m_limit - m_allocated) Stop();
        size = (size + kAlign - 1) & ~(kAlign - 1);
        m_allocated += size;
        if (size > kLargestBlock / 4) return NewBlock(size);  // a block of its own
        if (size > m_left) {
            const size_t blockSize = std::clamp(m_allocated, kSmallestBlock, kLargestBlock);
            m_next = static_cast<char*>(NewBlock(blockSize));
            m_left = blockSize;
        }
        void* taken = m_next;
        m_next += size;
        m_left -= size;
        return taken;
    }

    void* NewBlock(size_t size) {
        auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
        if (!block) Stop();
        block->next = m_blocks;
        m_blocks = block;
        return block + 1;
    }

    [[noreturn]] void Stop() {
        m_stopped = true;
        std::longjmp(m_stop, 1);
    }

    std::jmp_buf m_stop;
    size_t m_limit;
    size_t m_allocated = 0;
    bool m_stopped = false;
    Block* m_blocks = nullptr;
    char* m_next = nullptr;
    size_t m_left = 0;
};

bool StreamText(std::string_view html, std::string& text) {
    const size_t before = text.size();
    try {
        HtmlTextStream stream([&text](std::string_view piece) { text.append(piece); });
        stream.Add(html);
        stream.Finish();
    } catch (const std::exception&) {
        text.resize(before);
        return false;
    }
    return true;
}

}  // namespace

namespace htmltext {

bool HtmlToTextReporting(std::string_view html, std::string& text, HtmlToTextReport& report, size_t parserByteLimit) {
    report = HtmlToTextReport{};
    NestingGuard guard(html, TreeStepBudget(html.size()));
    const bool fits = guard.Scan();
    report.foreseenSteps = guard.Steps();
    if (fits) {
        std::string flattened;
        const std::string_view document = guard.Flatten(flattened) ? std::string_view(flattened) : html;
        ParserArena arena(parserByteLimit ? parserByteLimit : ParserByteLimit(html.size()));
        // Parse errors are not used; recording them copies the stack of open
        // elements for each one, which a broken document could make very
        // costly. The tree gumbo builds does not depend on it.
        GumboOptions options = kGumboDefaultOptions;
        options.max_errors = 0;
        options.allocator = &ParserArena::Allocate;
        options.deallocator = &ParserArena::Release;
        options.userdata = &arena;
        const GumboOutput* output = arena.Parse(options, document);
        report.parserBytes = arena.Allocated();
        report.parserStopped = arena.Stopped();
        if (output) {
            if (output->root) WalkTree(output->root, text);
            return true;
        }
    }
    report.streamed = true;
    return StreamText(html, text);
}

}  // namespace htmltext

bool HtmlToText(std::string_view html, std::string& text, bool /*reserved*/) {
    HtmlToTextReport report;
    return HtmlToTextReporting(html, text, report);
}
