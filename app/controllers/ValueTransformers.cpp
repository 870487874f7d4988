/*
 * Turns optional numbers into display text, by repeated division for sizes and by fixed ranges for
 * ratings.
 */
#include "app/controllers/ValueTransformers.h"

#include <cstdio>

namespace menvara::controllers {

FileSizeToStringTransformer& FileSizeToStringTransformer::GetSingleton() {
    static FileSizeToStringTransformer instance;
    return instance;
}

std::optional<std::string> FileSizeToStringTransformer::TransformedValue(std::optional<double> value) const {
    if (!value) return std::nullopt;
    static const char* const kUnits[] = {"BYTES", "KB", "MB", "GB", "TB"};
    constexpr int kLastUnit = static_cast<int>(sizeof kUnits / sizeof kUnits[0]) - 1;
    double x = *value;
    int unit = 0;
    // 1 stays "1 BYTES", but 500 is divided once and reads "0.5 KB"; 1048576 becomes 1024 after
    // one step, is not yet below 1024, and ends as "1.0 MB".
    while (x > 1 && unit < kLastUnit) {
        x /= 1024;
        ++unit;
        if (x < 1024) break;
    }
    char text[64];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", x, kUnits[unit]);
    return std::string(text);
}

std::optional<std::string> RatingToTextTransformer::TransformedValue(std::optional<long long> value) const {
    if (!value) return std::nullopt;
    // Must come before the switch, whose default would otherwise call 0 or a negative rating
    // excellent.
    if (*value < 2) return "( Worse )";
    switch (*value) {
        case 2: return "( Poor )";
        case 3: return "( Average )";
        case 4: return "( Good )";
        default: return "( Excellent )";
    }
}

}  // namespace menvara::controllers
