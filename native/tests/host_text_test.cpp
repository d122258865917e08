/*
 * Pins the text helpers down on small strings: trimming and field splitting follow Unicode white
 * space rather than ASCII alone, line splitting takes both line endings, and UTF-8 repair replaces
 * invalid bytes while leaving the rest, zero bytes included.
 */
#include <gtest/gtest.h>

#include "host/text.hpp"

namespace mavrix {
namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  abc \t\r\n", "abc"},
        {"\u00A0abc\u00A0", "abc"},
        {"\u2003\u3000abc def\u2003", "abc def"},
        {"\u2028\u205Fx\u0085", "x"},
        {"\u200Babc\u200B", "\u200Babc\u200B"},  // zero-width space is not White_Space
        {"\u00A0\u3000", ""},
        {"", ""},
        {"é", "é"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(SplitLines, HandlesCrLfAndAFinalLineWithoutFeed) {
    EXPECT_EQ(split_lines("a\r\nb\nc"), (std::vector<std::string_view>{"a", "b", "c"}));
    // A feed ends a line: the last one opens no further line, while the empty line between two
    // feeds is kept.
    EXPECT_EQ(split_lines("a\n\nb\n"), (std::vector<std::string_view>{"a", "", "b"}));
    EXPECT_EQ(split_lines("only\r"), (std::vector<std::string_view>{"only"}));
    EXPECT_TRUE(split_lines("").empty());
    EXPECT_EQ(split_lines("\n"), (std::vector<std::string_view>{""}));
}

TEST(SplitFields, SplitsAtRunsOfAnyWhiteSpace) {
    EXPECT_EQ(split_fields(" V..... libx264 \u00A0 H.264 "),
              (std::vector<std::string_view>{"V.....", "libx264", "H.264"}));
    EXPECT_TRUE(split_fields(" \t ").empty());
}

TEST(Utf8, InvalidSequencesAreReplaced) {
    EXPECT_TRUE(is_valid_utf8("città"));
    EXPECT_FALSE(is_valid_utf8("a\xff" "b"));
    EXPECT_EQ(utf8_lossy("a\xff" "b"), "a\uFFFD" "b");
    std::string with_nul("a\0b", 3);
    EXPECT_TRUE(is_valid_utf8(with_nul));
    // Lengths are explicit because of the zero bytes: the expected 4 are one zero and the three
    // bytes of U+FFFD.
    EXPECT_EQ(utf8_lossy(std::string("\0\xff", 2)), std::string("\0\uFFFD", 4));
    EXPECT_EQ(path_to_text(std::filesystem::path("/tmp/\xc3(x")), "/tmp/\uFFFD(x");
}

}  // namespace
}  // namespace mavrix
