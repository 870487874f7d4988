#pragma once
// What tests look for in the export's report and on its screen.
#include <cstddef>
#include <string>

namespace menvara::test {

// How often `what` occurs in `text` (overlapping occurrences count).
inline size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The sentence that names an archive whose file ends at byte `end` without its
// central directory.
inline std::string IncompleteSentence(size_t end) {
    return "The archive is incomplete: it ends at byte " + std::to_string(end) +
           " without its central directory, so items after that point may be missing.";
}

}  // namespace menvara::test
