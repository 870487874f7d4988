#pragma once
// The nesting guard's view of a document: a model of the tree builder's stack
// of open elements that tells how deep gumbo's tree nests and what the current
// node is. Where the active formatting elements are followed (the guard's
// model), a tree that nests deeper than kMaxTreeDepth is not followed (Lost):
// the body is streamed. Without them (the streaming conversion's model), start
// tags that take the depth beyond kMaxTreeDepth are dropped (their content
// stays): below it, the stream nests as gumbo does.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/HtmlElements.h"
#include "engine/HtmlFormatting.h"
#include "engine/HtmlToTextReport.h"

namespace htmltext {

// Elements whose start tags a model of the stack dropped, that the tree
// builder keeps open above the elements the model holds. They are counted by
// a hash of their names (names that share a count may part a little more text
// than the tree builder would), in levels by the number of elements the model
// held when they were dropped: once the model's stack comes down below a
// level, the tree builder has closed the elements of that level too.
class DroppedElements {
public:
    // `name` was dropped while the model held `below` elements.
    void Add(std::string_view name, size_t below);
    // The model's stack is down to `size` elements.
    void StackDown(size_t size) {
        while (!m_levels.empty() && m_levels.back().below > size) RemoveLevel();
    }
    // An end tag of `name`: true where it is taken as the end of a dropped
    // element of its name (one stands above all the model holds, and the
    // innermost is what the end tag ends), which is counted off with the
    // levels dropped above its own.
    bool TakeEnd(std::string_view name);
    // Whether an end tag of `name`, of an element that is neither special nor
    // a formatting element, ends nothing: the tree builder looks for the
    // element from the current node down and gives up at a special element,
    // and one was dropped after the last of the name that it could end (as
    // far as the order is followed: in the last level, until a special
    // element of it ends).
    bool Blocks(std::string_view name) const;
    bool Empty() const { return m_levels.empty(); }
    // The model's size when the last of them was dropped (not Empty).
    size_t TopBelow() const { return m_levels.back().below; }
    // Whether one of the name (or of a name that shares its count) is open.
    bool Holds(std::string_view name) const { return m_totals[Bucket(name)] > 0; }
    // Whether one is open that ends the walk of a list item's start tag (a
    // special element but address, div and p), or that bounds button scope.
    bool HoldsItemBlock() const { return m_itemBlocks > 0; }
    bool HoldsButtonScopeBound() const { return m_scopeBounds > 0; }
    // The entries and counts visited: at most a few for each element added.
    uint64_t Work() const { return m_work; }

private:
    static constexpr size_t kBuckets = 61;  // (a bit each in Level::buckets)
    static_assert(kBuckets <= 64);
    static size_t Bucket(std::string_view name) { return std::hash<std::string_view>{}(name) % kBuckets; }
    struct Level {
        size_t below = 0;
        size_t total = 0;
        size_t itemBlocks = 0;
        size_t scopeBounds = 0;
        uint64_t buckets = 0;  // those counted here, a bit each
        uint64_t lastSpecial = 0;  // the number of the last special element added, 0 for none (or not followed)
        std::array<uint32_t, kBuckets> counts{};
        std::array<uint64_t, kBuckets> lastAdded{};  // the number of the last added of each bucket
    };
    static bool IsItemBlock(std::string_view name);
    static bool IsButtonScopeBound(std::string_view name);
    void RemoveLevel();

    std::vector<Level> m_levels;  // (at most one for each size of the model's stack)
    std::array<size_t, kBuckets> m_totals{};
    size_t m_itemBlocks = 0;
    size_t m_scopeBounds = 0;
    uint64_t m_work = 0;
    uint64_t m_added = 0;  // elements added, which numbers them
};

class NestingDepth {
public:
    // `followFormatting`: the active formatting elements are followed too (as
    // the tree builder re-creates and rebuilds them, which changes the depth
    // and the current node), within the limits for a document of `size`
    // bytes (ActiveFormatting).
    explicit NestingDepth(bool followFormatting = false, size_t size = 0);

    enum class Start {
        Keep,
        Drop,       // an element the caller follows as dropped (DroppedElements)
        DropTable,  // a table, or a part of one dropped: followed here (DropsEndTag)
    };

    Start StartTag(const std::string& name, const StartTagInfo& info) {
        StartTagInfo copy = info;
        return StartTag(name, copy, {});
    }
    // The same; `onKeep` is called with `info` when the start tag is kept
    // and before the element is taken in (to complete its foreign name).
    // `inserted`, when given, is set to what the tree builder inserts for a
    // start tag that is kept (so whether text or markup follows it).
    Start StartTag(const std::string& name, StartTagInfo& info, const std::function<void(StartTagInfo&)>& onKeep,
                   OpenElements::Insertion::Kind* inserted = nullptr);

    // Whether the end tag `name` belongs to a table whose start tag was
    // dropped (the table's own, a row's, a cell's, ...): it is dropped too,
    // as it would close parts of a table around it.
    bool DropsEndTag(const std::string& name, const ForeignName& foreignName);

    // Tables whose start tags were dropped are open.
    bool InDroppedTables() const { return !m_droppedTables.empty(); }
    // The caller's elements dropped (Start::Drop) that are open above the
    // model's, for the next start tag (OpenElements::SetCover).
    void SetCover(OpenElements::Cover cover) { m_cover = cover; }

    // What an end tag is taken as.
    enum class End {
        Model,         // the model's: it popped what the end tag closes
        DroppedTable,  // a part of a table whose start tag was dropped (DropsEndTag)
    };
    // Pops what an end tag closes, where it is the model's.
    End EndTag(const std::string& name, const ForeignName& foreignName);

    void Text(bool whitespaceOnly);

    // NUL characters only: nothing in the body, but before it they begin it.
    void NulText() { m_open.BodyBegins(); }

    void SetQuirks(bool quirks) { m_open.SetQuirks(quirks); }

    // Text at this point is SVG or MathML content (outside any integration
    // point).
    bool InForeignContent() const { return m_open.InForeignContent(); }
    // The current node is an SVG or MathML element: "<![CDATA[" begins a
    // CDATA section.
    bool CurrentNodeForeign() const { return m_open.CurrentNodeForeign(); }

    // True once the model can no longer follow the tree builder, or the tree
    // nests deeper than gumbo is let build it: the active formatting elements
    // grew too many or took too much work, an SVG or MathML element took a
    // mode the tree builder works out from names alone
    // (OpenElements::Unfollowable), or the stack grew past kMaxTreeDepth.
    // Only where formatting is followed.
    bool Lost() const {
        return m_formatting && (m_formatting->Lost() || m_open.Unfollowable() || m_open.Size() > kMaxTreeDepth);
    }
    // The work of following the formatting elements, and the steps foreseen.
    uint64_t FormattingWork() const { return m_formatting ? m_formatting->Work() : 0; }
    uint64_t Steps() const { return m_formatting ? m_formatting->Steps() : 0; }
    // Steps of the tree builder's that the caller foresees (where formatting
    // is followed).
    void Charge(uint64_t steps) {
        if (m_formatting) m_formatting->Charge(steps);
    }

private:
    // A table is kept only with room for the elements its text needs (a
    // body, a row and a cell): the tree builder moves text it finds outside
    // them before the table.
    static constexpr size_t kTableRoom = 4;

    // True while the tags read are those of a table whose start tag was
    // dropped: its rows, cells and captions are dropped with it.
    bool InDroppedTable();

    OpenElements m_open;
    std::unique_ptr<ActiveFormatting> m_formatting;
    // For each table dropped and not yet ended: the depth it would have been
    // opened at, and the tables open then (its end tag ends it there).
    struct DroppedTable {
        size_t depth;
        size_t tables;
    };
    std::vector<DroppedTable> m_droppedTables;
    OpenElements::Cover m_cover;
};

}  // namespace htmltext
