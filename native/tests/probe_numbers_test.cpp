/*
 * Checks the two text-to-number rules, one for floating-point values and one for unsigned 64-bit
 * integers. Each is given spellings it must accept, with the exact value wanted, and spellings it
 * must refuse by returning an empty optional. The whole text has to match, so a space or a
 * trailing letter is enough for a refusal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "probe/number_rules.hpp"

namespace mavrix {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(FloatRule, AcceptsDecimalForms) {
    struct Case {
        std::string text;
        double want;
    };
    // Out-of-range exponents are not refused: 1e400 becomes infinity and 1e-400 becomes 0.
    const Case good[] = {
        {"0", 0.0},       {"90.5", 90.5},      {"+1.25", 1.25},        {"-3", -3.0},
        {".5", 0.5},      {"5.", 5.0},         {"1e3", 1000.0},        {"1E+3", 1000.0},
        {"2.5e-1", 0.25}, {"007.250", 7.25},   {"1e400", kInf},        {"-1e400", -kInf},
        {"1e-400", 0.0},  {"3.023281", 3.023281}, {"inf", kInf},        {"-Infinity", -kInf},
        {"+INF", kInf},   {"iNfInItY", kInf},
    };
    for (const auto& c : good) {
        auto got = parse_float_rule(c.text);
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(*got, c.want) << c.text;
    }
}

TEST(FloatRule, NotANumberSpellings) {
    for (const char* text : {"nan", "NaN", "NAN", "-nan", "+nan"}) {
        auto got = parse_float_rule(text);
        ASSERT_TRUE(got.has_value()) << text;
        // NaN is unequal to itself, so EXPECT_EQ could not check it.
        EXPECT_TRUE(std::isnan(*got)) << text;
    }
}

TEST(FloatRule, RejectsEverythingElse) {
    // The rule is narrower than strtod, which takes hexadecimal, nan(123) and leading spaces.
    for (const char* text : {"", "N/A", " 1", "1 ", "+", "-", ".", "e5", "1e", "1e+", "1.2.3", "0x10", "0x1p3",
                             "nan(123)", "infinit", "infinityy", "in", "1,5", "--1", "+-1", "1_000", "١", "1f"}) {
        EXPECT_FALSE(parse_float_rule(text).has_value()) << '"' << text << '"';
    }
}

TEST(UnsignedRule, AcceptsDigitsBelowTwoToTheSixtyFour) {
    struct Case {
        const char* text;
        std::uint64_t want;
    };
    const Case good[] = {
        {"0", 0}, {"+0", 0}, {"1500", 1500}, {"+1500", 1500}, {"000042", 42},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& c : good) {
        auto got = parse_unsigned_rule(c.text);
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(*got, c.want) << c.text;
    }
}

TEST(UnsignedRule, RejectsEverythingElse) {
    // A minus sign is refused even for zero, and 18446744073709551616 is 2^64, one past the
    // largest value.
    for (const char* text : {"", "+", "-1", "-0", "1.5", "1e3", "N/A", " 1", "1 ", "18446744073709551616",
                             "99999999999999999999999", "0x10", "++1", "12a"}) {
        EXPECT_FALSE(parse_unsigned_rule(text).has_value()) << '"' << text << '"';
    }
}

}  // namespace
}  // namespace mavrix
