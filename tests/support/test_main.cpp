// Test entry point: pins ICU's default time zone and locale so that output that
// depends on the host is the same everywhere.
#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

int main(int argc, char** argv) {
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
