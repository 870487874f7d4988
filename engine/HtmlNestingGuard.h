#pragma once
// The nesting guard: before gumbo parses a document, a light scan that follows
// gumbo's tokenizer, removes start tags nested too deep for the tree builder
// and foresees the tree builder's work (TreeCost).
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/HtmlTreeCost.h"

namespace htmltext {

struct GuardScan {
    bool fits = false;       // building the tree stays within the step budget
    uint64_t steps = 0;      // TreeCost's steps, as far as it went
    TreeCost::Foresight foreseen;
    bool flattened = false;  // the document had to change: `flattened` holds it
    uint64_t work = 0;       // characters the scan read, copied and compared
    uint64_t costWork = 0;   // characters TreeCost copied and compared
};

// Scans `html`; when it fits and had to change, `flattened` holds the
// document to give gumbo.
GuardScan ScanWithGuard(std::string_view html, uint64_t stepBudget, std::string& flattened);

}  // namespace htmltext
