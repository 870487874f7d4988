/*
 * Sets the fixed level that lets error lines through but not lower thresholds, and formats each
 * line's timestamp.
 */
#include "common/DiagnosticStream.h"

#include <ctime>

const int DiagnosticLevel = 500;

std::string DiagnosticTimestamp() {
    char buffer[64];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    size_t n = std::strftime(buffer, sizeof buffer, "%F %r", &local);
    return std::string(buffer, n);
}
