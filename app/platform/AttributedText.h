#pragma once
// Text made of runs, each with its own font and colour; the interface draws it
// as plain text (never interpreting it as markup).
#include <optional>
#include <string>
#include <vector>

namespace menvara::platform {

struct Color {
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(const Color&) const = default;
};

struct TextStyle {
    enum class Font { System, BoldSystem };
    Font font = Font::System;
    double pointSize = 0;        // 0: the system font size
    std::optional<Color> color;  // none: the standard text colour
    bool operator==(const TextStyle&) const = default;
};

struct TextRun {
    std::string text;  // UTF-8
    TextStyle style;
    bool operator==(const TextRun&) const = default;
};

class AttributedText {
public:
    AttributedText() = default;
    AttributedText(std::string text, TextStyle style) { Append(std::move(text), style); }

    // Appends a run; an empty text adds nothing.
    void Append(std::string text, const TextStyle& style);
    const std::vector<TextRun>& Runs() const { return m_runs; }
    // The runs' texts joined.
    std::string PlainText() const;
    bool Empty() const { return m_runs.empty(); }
    bool operator==(const AttributedText&) const = default;

private:
    std::vector<TextRun> m_runs;
};

}  // namespace menvara::platform
