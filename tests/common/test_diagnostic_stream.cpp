/*
 * Captures standard error around one DV_ERROR and one DV_LOG call and requires the stamped error
 * line to be the entire output.
 */
#include "common/DiagnosticStream.h"

#include <gtest/gtest.h>

#include <regex>

TEST(DiagnosticStream, ErrorLinesAppearWithTimestampAndLogLinesDoNot) {
    testing::internal::CaptureStderr();
    DV_ERROR("something failed: %d\n", 42);
    DV_LOG("quiet %s\n", "line");
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(out, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} (AM|PM) ERROR: something failed: 42\n)")))
        << out;
}
