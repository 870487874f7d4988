#pragma once
// What HtmlToText did with a document, and the bounds on the work of each
// pass over it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/HtmlFormatting.h"

namespace htmltext {

// The work gumbo may do for a document of `size` bytes, as the parser's
// allocations show it (see ParserArena in HtmlParserArena.h); a parse past it
// is stopped and the document streamed.
constexpr uint64_t ParserWorkBudget(size_t size) { return (uint64_t{4} << 20) + 512 * static_cast<uint64_t>(size); }

// The deepest the nesting guard lets gumbo build a tree: a body whose stack
// of open elements the guard's model sees grow deeper is streamed. gumbo's
// arena bounds the work of the parse, but not all of it: the tree builder
// looks for the last active formatting element on its stack for each
// character of text, which costs the depth of the tree for every byte.
constexpr size_t kMaxTreeDepth = 512;

// The characters the nesting guard may read, copy and compare for a
// document of `size` bytes are at most kMaxGuardWorkPerByte * size +
// kGuardWorkAllowance (the tests and the fuzz target hold it to that). Its
// model of the active formatting elements gives up at FormattingWorkLimit,
// one step beyond at most (HtmlFormatting.h).
constexpr uint64_t kMaxGuardWorkPerByte = 32;
constexpr uint64_t kGuardWorkAllowance = uint64_t{1} << 17;
constexpr uint64_t FormattingWorkBound(size_t size) { return FormattingWorkLimit(size) + kFormattingStepWork; }

// What HtmlToText did with one document (for tests and benchmarks).
struct HtmlToTextReport {
    // The characters each pass over the document read, copied and compared:
    // the nesting guard's scan, and its model of the formatting elements.
    uint64_t guardWork = 0;
    uint64_t formattingWork = 0;
    uint64_t foreseenSteps = 0;  // of the tree builder's, as far as the guard's model went (TreeStepBudget)
    bool streamed = false;       // the text came from the streaming conversion
    bool parserStopped = false;  // gumbo was stopped: at its memory limit, or past its work budget
    bool parserStoppedByWork = false;  // ... past its work budget or its depth
    size_t parserBytes = 0;      // bytes gumbo asked for
    uint64_t parserWork = 0;     // the work measured inside the parse
    size_t parserDepth = 0;      // the deepest gumbo placed a node (the document is at 0)
    uint64_t parserBookkeeping = 0;  // steps of the arena's own measuring
    uint64_t walkSteps = 0;      // nodes, parents and bytes the walk of gumbo's tree went through
};

// HtmlToText, telling what it did; `parserByteLimit` and `parserWorkBudget`
// replace the limits on the memory gumbo may take and the work it may do
// (0: the usual limit).
bool HtmlToTextReporting(std::string_view html, std::string& text, HtmlToTextReport& report,
                         size_t parserByteLimit = 0, uint64_t parserWorkBudget = 0);

}  // namespace htmltext
