#pragma once
// The progress line of the menvara-cli commands.
#include <chrono>
#include <string>

namespace menvara::cli {

// One line on standard error, rewritten in place; silent when standard error is
// not a terminal. Long texts keep their end.
class ProgressLine {
public:
    ProgressLine();
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool Enabled() const { return m_enabled; }
    // Shows `text` unless a text was shown less than a tenth of a second ago;
    // `force` shows it anyway.
    void Show(const std::wstring& text, bool force = false);
    // Erases the line if something is shown.
    void Clear();

private:
    const bool m_enabled;
    bool m_shown = false;
    std::chrono::steady_clock::time_point m_last{};
};

}  // namespace menvara::cli
