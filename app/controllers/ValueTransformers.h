#pragma once
// Value transformers of the folder tree: a byte count as a short text with a
// unit, and a rating number as a word.
#include <optional>
#include <string>

namespace menvara::controllers {

class FileSizeToStringTransformer {
public:
    // The shared instance, made on first use.
    static FileSizeToStringTransformer& GetSingleton();

    // None for none. The value x is divided by 1024 while it is above 1, with
    // one unit step each time, until it is below 1024: "%.0f BYTES" when it was
    // never divided, else "%.1f KB", "MB", "GB" or "TB". The division stops at
    // "TB", so 1024^5 bytes and more read as thousands of TB.
    std::optional<std::string> TransformedValue(std::optional<double> value) const;
    std::optional<double> ReverseTransformedValue(std::optional<double> value) const { return value; }
    static bool AllowsReverseTransformation() { return true; }
};

class RatingToTextTransformer {
public:
    // Below 2 "( Worse )", 2 "( Poor )", 3 "( Average )", 4 "( Good )", above
    // 4 "( Excellent )"; none for none.
    std::optional<std::string> TransformedValue(std::optional<long long> value) const;
    std::optional<long long> ReverseTransformedValue(std::optional<std::string>) const { return std::nullopt; }
    static bool AllowsReverseTransformation() { return false; }
};

}  // namespace menvara::controllers
