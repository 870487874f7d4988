/*
 * Rewrites one terminal line with a carriage return and an erase sequence; `m_shown` tells whether
 * there is anything to erase.
 */
#include "app/CliProgressLine.h"

#include <unistd.h>

#include <cstdio>

#include "common/StringUtilities.h"

namespace menvara::cli {

ProgressLine::ProgressLine() : m_enabled(isatty(STDERR_FILENO) != 0) {}

ProgressLine::~ProgressLine() { Clear(); }

void ProgressLine::Show(const std::wstring& text, bool force) {
    if (!m_enabled) return;
    const auto now = std::chrono::steady_clock::now();
    // After a Clear `m_shown` is false, so the next text appears at once.
    if (!force && m_shown && now - m_last < std::chrono::milliseconds(100)) return;
    m_last = now;
    constexpr size_t kWidth = 78;
    // Names from the archive reach the terminal with their control characters escaped.
    const std::wstring shown = DrovaneStringUtilities::EscapeControlCharacters(text);
    // 100 characters become "..." and the last 75, 78 in all; a wrapped line could not be
    // rewritten by "\r".
    const std::wstring line = shown.size() > kWidth ? L"..." + shown.substr(shown.size() - (kWidth - 3)) : shown;
    std::fprintf(stderr, "\r\033[K%s", DrovaneStringUtilities::WStringToUTF8(line).c_str());
    std::fflush(stderr);
    m_shown = true;
}

void ProgressLine::Clear() {
    if (!m_shown) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    m_shown = false;
}

}  // namespace menvara::cli
