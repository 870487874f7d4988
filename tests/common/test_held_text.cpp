#include "common/HeldText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Released(HeldText& held) {
    std::string out;
    held.Release([&](std::string_view piece) { out.append(piece); });
    return out;
}

// Held text comes back whole and in order, whether it stayed in memory or went to
// the temporary file part way, and the holder is empty and reusable afterwards.
TEST(HeldTextTest, ReleasesWhatWasHeldInMemoryOrSpilled) {
    for (size_t limit : {size_t{1}, size_t{7}, size_t{1000}}) {
        HeldText held(limit);
        std::string expected;
        for (int k = 0; k < 300; ++k) {
            const std::string piece = std::string(k % 5, ' ') + (k % 2 ? "\r\n" : "\t");
            held.Append(piece);
            expected += piece;
        }
        EXPECT_EQ(held.Size(), expected.size());
        EXPECT_EQ(Released(held), expected) << "limit " << limit;
        EXPECT_TRUE(held.Empty());
        held.Append("again");
        EXPECT_EQ(Released(held), "again");
        held.Append(std::string(5000, ' '));
        held.Clear();
        EXPECT_TRUE(held.Empty());
        EXPECT_EQ(Released(held), "");
    }
}

}  // namespace
