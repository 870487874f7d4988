#pragma once
// The nesting guard: before gumbo parses a document, a light scan that follows
// gumbo's tokenizer and tree builder far enough to tell whether gumbo can
// build its tree at a cost in proportion to the document (else the document
// is streamed), and that mends what gumbo would misread.
#include <cstdint>
#include <string>
#include <string_view>

namespace htmltext {

struct GuardScan {
    // The guard's model followed the document to its end, its tree nests no
    // deeper than kMaxTreeDepth, and building it stays within the step
    // budget (TreeStepBudget).
    bool fits = false;
    uint64_t steps = 0;      // foreseen, as far as the model went
    bool flattened = false;  // the document had to change: `flattened` holds it
    uint64_t work = 0;       // characters the scan read, copied and compared
    uint64_t formattingWork = 0;  // characters its model of the formatting elements copied and compared
};

// Scans `html`; when it fits and had to change, `flattened` holds the
// document to give gumbo.
GuardScan ScanWithGuard(std::string_view html, std::string& flattened);

}  // namespace htmltext
