// Test entry point: pins ICU's default time zone and locale so that output that
// depends on the host is the same everywhere.
//
// With MENVARA_TEST_CLOCK=fast, every reading of the program's clock (CurrentTime)
// lies 1 day, 1 hour, 1 minute and 1 second after the one before, starting one
// second before a new year: a test whose result hangs on the moment something was
// made from the clock then fails every time rather than once in a while.
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/DVDate.h"

namespace {

constexpr time_t kFastClockStart = 1956527999;  // 2031-12-31 23:59:59 UTC
constexpr time_t kFastClockStep = 86400 + 3600 + 60 + 1;
std::atomic<int64_t> g_fastClockReadings{0};

time_t FastClock() {
    return kFastClockStart + static_cast<time_t>(g_fastClockReadings.fetch_add(1, std::memory_order_relaxed)) *
                                 kFastClockStep;
}

}  // namespace

int main(int argc, char** argv) {
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    if (const char* clock = std::getenv("MENVARA_TEST_CLOCK"); clock != nullptr && *clock != '\0') {
        if (std::strcmp(clock, "fast") != 0) {
            std::fprintf(stderr, "MENVARA_TEST_CLOCK=%s: the only clock known is \"fast\"\n", clock);
            return 2;
        }
        SetClock(FastClock);
        std::printf("clock: fast, each reading 1 day 1 h 1 min 1 s after the one before\n");
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
