/*
 * Builds styled text as a list of runs in which neighbours differ in style.
 */
#include "app/platform/AttributedText.h"

namespace menvara::platform {

void AttributedText::Append(std::string text, const TextStyle& style) {
    if (text.empty()) return;
    // Appending "a" and then "b" in one style gives a single run "ab", so equality does not depend
    // on how the text was split.
    if (!m_runs.empty() && m_runs.back().style == style) {
        m_runs.back().text += text;
        return;
    }
    m_runs.push_back(TextRun{std::move(text), style});
}

std::string AttributedText::PlainText() const {
    std::string text;
    for (const TextRun& run : m_runs) text += run.text;
    return text;
}

}  // namespace menvara::platform
