/*
 * Pins down how key=value progress text becomes numbers, in three stages: raw chunks are cut into
 * lines, signed decimals are parsed strictly, and lines are gathered into progress records. The
 * stages are tested separately, so the reader here is given ready-made lines. The splitter and the
 * reader both keep state between calls, an unfinished line in one and the latest time and speed in
 * the other, so the order of feeding decides the result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "convert/running/progress_reader.hpp"

namespace mavrix {
namespace {

using Strings = std::vector<std::string>;

// One splitter takes all the chunks in turn, so a line cut by a chunk boundary is joined again:
// "a", "b", "\n" gives "ab".
Strings split_all(const std::vector<std::string>& chunks) {
    LineSplitter splitter;
    Strings lines;
    for (const auto& chunk : chunks)
        EXPECT_TRUE(splitter.push(chunk, [&](std::string_view l) {
            lines.emplace_back(l);
            return true;
        }));
    // Text with no closing line feed comes out only here. After "a\nb\n" nothing is left and no
    // extra empty line appears, while "tail\r" still loses its carriage return.
    if (auto last = splitter.finish()) lines.push_back(*last);
    return lines;
}

TEST(LineSplitter, LineFeedsCarriageReturnsAndChunkBoundaries) {
    struct Case {
        std::vector<std::string> chunks;
        Strings lines;
    } cases[] = {
        {{"a\nb\n"}, {"a", "b"}},
        {{"a\r\nb\r\n"}, {"a", "b"}},
        {{"a\r", "\nb"}, {"a", "b"}},
        {{"a", "b", "\n", "\n", "c"}, {"ab", "", "c"}},
        {{"x\ry\n"}, {"x\ry"}},          // only a carriage return before the line feed goes
        {{"x\r\r\n"}, {"x\r"}},
        {{"tail\r"}, {"tail"}},
        {{""}, {}},
        {{"\n"}, {""}},
        {{"\xff\xfe bad\n"}, {"\xff\xfe bad"}},  // raw bytes are handed on untouched
    };
    for (const auto& c : cases) EXPECT_EQ(split_all(c.chunks), c.lines);
}

TEST(LineSplitter, StopsWhenTheConsumerSaysSo) {
    LineSplitter splitter;
    Strings seen;
    bool more = splitter.push("a\nstop\nc\n", [&](std::string_view l) {
        seen.emplace_back(l);
        return l != "stop";
    });
    // push passes the consumer's refusal back to its caller, and the "c" already in the chunk is
    // not delivered.
    EXPECT_FALSE(more);
    EXPECT_EQ(seen, (Strings{"a", "stop"}));
}

// The whole text must be an optional sign and digits, within 64 bits. One past either limit gives
// no value rather than a wrapped or clamped one.
TEST(ParseSignedDecimal, SignDigitsAndRange) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"0", 0},
        {"30000000", 30000000},
        {"+42", 42},
        {"-42", -42},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"1.5", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"N/A", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_signed_decimal(c.text), c.value) << c.text;
}

// Feeds lines and collects (percent, out time, speed) of every emitted record.
struct Emitted {
    double percent;
    double out_time;
    std::optional<std::string> speed;
};

// The reader is taken by value and keeps its state for this call only. stopped is only ever set to
// true, so the caller must start it at false.
std::vector<Emitted> feed(ProgressReader reader, const Strings& lines, bool* stopped = nullptr) {
    std::vector<Emitted> out;
    for (const auto& line : lines) {
        auto step = reader.feed(line);
        // The record is taken before the stop is looked at because one step can carry both:
        // "progress=end" emits a last record and ends the reading.
        if (step.emit) out.push_back({step.emit->percent, step.emit->out_time_seconds, step.emit->speed});
        if (step.stop) {
            if (stopped) *stopped = true;
            break;
        }
    }
    return out;
}

// The share of this part is scaled by weight and added to offset: 30 s of 60 s is 50, times 0.5 is
// 25, plus 50 gives 75. With a missing, zero, negative or NaN duration only the offset remains.
TEST(ProgressReader, PercentOfTheWholeJobFromOffsetAndWeight) {
    struct Case {
        std::optional<double> duration;
        double offset, weight;
        double percent;
    } cases[] = {
        {60.0, 0, 1, 50.0},
        {60.0, 0, 0.5, 25.0},
        {60.0, 50, 0.5, 75.0},
        {std::nullopt, 0, 1, 0.0},
        {std::nullopt, 50, 0.5, 50.0},
        {0.0, 0, 1, 0.0},
        {-5.0, 0, 1, 0.0},
        {std::numeric_limits<double>::quiet_NaN(), 0, 1, 0.0},
        {20.0, 0, 1, 150.0},  // longer than expected: not clamped
    };
    for (const auto& c : cases) {
        // The value counts microseconds, so 30000000 is 30 seconds.
        auto got = feed(ProgressReader(c.duration, c.offset, c.weight), {"out_time_ms=30000000", "progress=continue"});
        ASSERT_EQ(got.size(), 1u);
        EXPECT_DOUBLE_EQ(got[0].percent, c.percent);
        EXPECT_DOUBLE_EQ(got[0].out_time, 30.0);
    }
}

TEST(ProgressReader, RecordsKeysValuesAndTheEnd) {
    bool stopped = false;
    auto got = feed(ProgressReader(10.0, 0, 1),
                    {
                        "frame=12",
                        "progress=continue",             // before any time or speed
                        "out_time_ms=2500000",
                        "speed=1.5x",
                        "  progress=continue \t",        // the line is trimmed
                        "out_time_ms=N/A",               // keeps the previous time
                        "speed=N/A",                     // any text, verbatim
                        "\xC2\xA0progress=continue\xE2\x80\x83",  // Unicode white space trimmed too
                        "out_time_ms= 7000000",          // the value is not trimmed: not a number
                        "Progress=continue",             // keys are case-sensitive
                        "progress =continue",            // key "progress " is another key
                        "no equals sign",
                        "",
                        "out_time_ms=-1000000",
                        "speed=a=b",                     // split at the first "="
                        "progress=continue",
                        "out_time_ms=+10000000",
                        "progress=end",
                        "out_time_ms=20000000",          // after the end: never read
                        "progress=continue",
                    },
                    &stopped);
    EXPECT_TRUE(stopped);
    ASSERT_EQ(got.size(), 5u);
    EXPECT_DOUBLE_EQ(got[0].percent, 0.0);
    EXPECT_FALSE(got[0].speed);
    EXPECT_DOUBLE_EQ(got[1].out_time, 2.5);
    EXPECT_DOUBLE_EQ(got[1].percent, 25.0);
    EXPECT_EQ(got[1].speed, "1.5x");
    EXPECT_DOUBLE_EQ(got[2].out_time, 2.5);
    EXPECT_EQ(got[2].speed, "N/A");
    EXPECT_DOUBLE_EQ(got[3].out_time, -1.0);
    // A negative time is passed through: -1 s of 10 s is -10 percent.
    EXPECT_DOUBLE_EQ(got[3].percent, -10.0);
    EXPECT_EQ(got[3].speed, "a=b");
    EXPECT_DOUBLE_EQ(got[4].out_time, 10.0);
    EXPECT_DOUBLE_EQ(got[4].percent, 100.0);
}

TEST(ProgressReader, OutTimeStartsAtZeroAndSurvivesBadNumbers) {
    // The second number has the right form but exceeds 64 bits; it is dropped like "abc", leaving
    // the starting time of zero.
    auto got = feed(ProgressReader(60.0, 0, 1),
                    {"out_time_ms=abc", "progress=continue", "out_time_ms=99999999999999999999", "progress=continue"});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].out_time, 0.0);
    EXPECT_EQ(got[1].out_time, 0.0);
}

}  // namespace
}  // namespace mavrix
