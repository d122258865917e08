/*
 * Checks how a text becomes the factor that shrinks timeouts: the whole text must read as a number
 * above 0 and at most 1, and anything else, null included, gives 1.0.
 */
#include <gtest/gtest.h>

#include "host/test_timeouts.hpp"

namespace mavrix {
namespace {

TEST(TestTimeoutScale, OnlyAFactorAboveZeroAndAtMostOneShrinksTheTimeouts) {
    const std::pair<const char*, double> cases[] = {
        {nullptr, 1.0}, {"", 1.0},     {"0.05", 0.05}, {"1", 1.0},    {"0.5", 0.5}, {"0", 1.0},
        {"-0.1", 1.0},  {"1.5", 1.0},  {"abc", 1.0},   {"0.1s", 1.0}, {" 0.1", 1.0}, {"nan", 1.0},
        {"inf", 1.0},   {"1e-2", 0.01},
    };
    for (const auto& [text, scale] : cases) EXPECT_DOUBLE_EQ(parse_test_timeout_scale(text), scale) << (text ? text : "null");
}

TEST(TestTimeoutScale, UnsetLeavesEveryTimeoutAsItIs) {
    // The native suite never sets the variable.
    ASSERT_EQ(test_timeout_scale(), 1.0);
    // A factor of 1.0 must hand back the same sixty seconds.
    EXPECT_EQ(scaled_timeout(std::chrono::seconds(60)), std::chrono::seconds(60));
}

}  // namespace
}  // namespace mavrix
