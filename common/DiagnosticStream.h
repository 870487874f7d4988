#pragma once
// Levelled developer diagnostics on the standard error stream.
//
// A line with threshold T is written only when DiagnosticLevel <= T. Error lines
// use 500, the store-upgrade line 400, log lines 300 and the transfer library's
// verbose output 200. Each line is one fprintf call followed by a flush.
#include <cstdio>
#include <string>

extern const int DiagnosticLevel;

// The local time as "%F %r" (e.g. "2026-12-12 02:37:05 PM"); formatted per call.
std::string DiagnosticTimestamp();

constexpr int kDiagError = 500;
constexpr int kDiagUpgrade = 400;
constexpr int kDiagLog = 300;
constexpr int kDiagVerbose = 200;

#define DV_DIAG(threshold, fmt, ...)                                              \
    do {                                                                          \
        if (DiagnosticLevel <= (threshold)) {                                     \
            std::fprintf(stderr, "%s " fmt, DiagnosticTimestamp().c_str()         \
                         __VA_OPT__(, ) __VA_ARGS__);                             \
            std::fflush(stderr);                                                  \
        }                                                                         \
    } while (0)

// "<timestamp> ERROR: <message>"; the format supplies its own line end.
#define DV_ERROR(fmt, ...) DV_DIAG(kDiagError, "ERROR: " fmt __VA_OPT__(, ) __VA_ARGS__)
// "<timestamp> LOG: <message>"; not written at the fixed level.
#define DV_LOG(fmt, ...) DV_DIAG(kDiagLog, "LOG: " fmt __VA_OPT__(, ) __VA_ARGS__)
