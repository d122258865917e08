// The Range header of the local-file server, read against one file's size.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "shell/byte_range.hpp"

namespace {

using mavrix::shell::answer_range;
using mavrix::shell::content_range;
using Kind = mavrix::shell::RangeAnswer::Kind;

struct Case {
    std::optional<std::string> header;
    std::uint64_t size;
    Kind kind;
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

TEST(ByteRange, AnswersEachFormOfOneRange) {
    const Case cases[] = {
        // No header: the whole file.
        {std::nullopt, 1000, Kind::Whole},
        // first-last, inclusive; a last past the end is cut to the end.
        {"bytes=0-499", 1000, Kind::Partial, 0, 499},
        {"bytes=500-999", 1000, Kind::Partial, 500, 999},
        {"bytes=500-5000", 1000, Kind::Partial, 500, 999},
        {"bytes=999-999", 1000, Kind::Partial, 999, 999},
        {"bytes=0-0", 1, Kind::Partial, 0, 0},
        // first-: to the end (what the video element asks for when it seeks).
        {"bytes=0-", 1000, Kind::Partial, 0, 999},
        {"bytes=640-", 1000, Kind::Partial, 640, 999},
        // -suffix: the last bytes; a suffix longer than the file is the whole file.
        {"bytes=-100", 1000, Kind::Partial, 900, 999},
        {"bytes=-1000", 1000, Kind::Partial, 0, 999},
        {"bytes=-5000", 1000, Kind::Partial, 0, 999},
        // The unit is case-insensitive, spaces around the whole value are allowed.
        {"BYTES=1-2", 1000, Kind::Partial, 1, 2},
        {"  bytes=1-2 ", 1000, Kind::Partial, 1, 2},
        // Numbers past 64 bits saturate instead of wrapping.
        {"bytes=0-99999999999999999999999", 1000, Kind::Partial, 0, 999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header.value_or("(none)"));
        auto a = answer_range(c.header ? std::optional<std::string_view>(*c.header) : std::nullopt, c.size);
        EXPECT_EQ(a.kind, c.kind);
        if (c.kind == Kind::Partial) {
            EXPECT_EQ(a.first, c.first);
            EXPECT_EQ(a.last, c.last);
        }
    }
}

TEST(ByteRange, RangesOutsideTheFileAreUnsatisfiable) {
    const Case cases[] = {
        {"bytes=1000-", 1000, Kind::Unsatisfiable},
        {"bytes=1000-2000", 1000, Kind::Unsatisfiable},
        {"bytes=99999999999999999999999-", 1000, Kind::Unsatisfiable},
        {"bytes=-0", 1000, Kind::Unsatisfiable},
        {"bytes=0-", 0, Kind::Unsatisfiable},
        {"bytes=-10", 0, Kind::Unsatisfiable},
    };
    for (const auto& c : cases) EXPECT_EQ(answer_range(*c.header, c.size).kind, c.kind) << *c.header << " of " << c.size;
}

TEST(ByteRange, HeadersItDoesNotServeByRangeGiveTheWholeFile) {
    for (const char* header : {"", "bytes", "bytes=", "bytes=-", "bytes=abc-def", "bytes=5-2", "bytes=1-2-3",
                               "bytes=+1-2", "bytes=1 -2", "items=0-10", "bytes =0-10", "bytes=0-1,5-6",
                               "bytes=0x10-20", "bytes=-1-2"}) {
        EXPECT_EQ(answer_range(std::string_view(header), 1000).kind, Kind::Whole) << "\"" << header << "\"";
    }
}

TEST(ByteRange, ContentRangeNamesTheBytesOrTheSize) {
    EXPECT_EQ(content_range(answer_range("bytes=10-19", 1000), 1000), "bytes 10-19/1000");
    EXPECT_EQ(content_range(answer_range("bytes=-1", 1000), 1000), "bytes 999-999/1000");
    EXPECT_EQ(content_range(answer_range("bytes=2000-", 1000), 1000), "bytes */1000");
}

}  // namespace
