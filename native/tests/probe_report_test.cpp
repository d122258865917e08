// The ffprobe report reader: hand-written reports for the member rules, and the real
// ffprobe's report of a generated clip.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "probe/ffprobe_report.hpp"
#include "probe/probe_result.hpp"
#include "support/fixtures.hpp"

namespace mavrix {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The three optionals are the values wanted after the report has been turned into a probe result;
// nullopt means the field must be empty, which is not the same as 0.
struct ReportCase {
    const char* name;
    std::string json;
    std::optional<double> duration;
    std::optional<std::uint64_t> size;
    std::optional<std::uint64_t> bitrate;
};

// Duration comes from format, or else from the first stream whose text parses. Size comes from
// format alone. A bit_rate that parses in format wins even when it is 0; otherwise the streams are
// summed, skipping those that do not parse: 128000 and 2000000 around an N/A give 2128000. A sum
// of 0 counts as absent, and one past 64 bits stays at the maximum. Without a format object the
// streams are not used at all.
TEST(FfprobeReport, DurationSizeAndBitrateRules) {
    const ReportCase cases[] = {
        {"format members", R"({"format":{"duration":"90.500000","size":"1000","bit_rate":"88"}})", 90.5, 1000, 88},
        {"N/A duration: the first stream that parses",
         R"({"streams":[{"duration":"N/A"},{"duration":"12.5"},{"duration":"99"}],"format":{"duration":"N/A"}})", 12.5,
         std::nullopt, std::nullopt},
        {"format bit_rate 0 is kept and streams not summed",
         R"({"format":{"bit_rate":"0"},"streams":[{"bit_rate":"128000"}]})", std::nullopt, std::nullopt, 0},
        {"stream bitrate sum", R"({"format":{},"streams":[{"bit_rate":"128000"},{"bit_rate":"N/A"},{"bit_rate":"2000000"}]})",
         std::nullopt, std::nullopt, 2128000},
        {"stream sum of 0 is absent", R"({"format":{},"streams":[{"bit_rate":"0"},{}]})", std::nullopt, std::nullopt,
         std::nullopt},
        {"stream sum saturates",
         R"({"format":{},"streams":[{"bit_rate":"18446744073709551615"},{"bit_rate":"2"}]})", std::nullopt, std::nullopt,
         kMax},
        {"empty streams", R"({"format":{"duration":"1"},"streams":[]})", 1.0, std::nullopt, std::nullopt},
        {"no format: all null, streams unused", R"({"streams":[{"duration":"5","bit_rate":"100"}]})", std::nullopt,
         std::nullopt, std::nullopt},
        {"format null counts as absent", R"({"format":null,"streams":[{"duration":"5"}]})", std::nullopt, std::nullopt,
         std::nullopt},
        {"null members count as absent", R"({"format":{"duration":null,"size":null,"bit_rate":null},"streams":[{"duration":"3","bit_rate":null}]})",
         3.0, std::nullopt, std::nullopt},
        {"streams null", R"({"format":{"duration":"2"},"streams":null})", 2.0, std::nullopt, std::nullopt},
        {"number rules: no spaces, unsigned size", R"({"format":{"duration":" 1","size":"-5","bit_rate":"+7"}})",
         std::nullopt, std::nullopt, 7},
        {"size with a fraction", R"({"format":{"size":"1.5"}})", std::nullopt, std::nullopt, std::nullopt},
        {"unlisted members of any type ignored",
         R"({"programs":[],"format":{"filename":"a.mp4","nb_streams":2,"tags":{"duration":5,"duration":6},"duration":"4"},"x":[[{"format":1}]],"x":null})",
         4.0, std::nullopt, std::nullopt},
        {"white space around the document", " \n\t{\"format\":{\"duration\":\"1.25\"}}\n\n ", 1.25, std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        // The report must be readable in every case here. Text that is no valid number, such as a
        // size of -5, leaves only its own field empty.
        auto report = read_ffprobe_report(c.json);
        ASSERT_TRUE(report.has_value()) << c.name;
        auto got = probe_result_from_report(*report);
        EXPECT_EQ(got.duration_seconds, c.duration) << c.name;
        EXPECT_EQ(got.size_bytes, c.size) << c.name;
        EXPECT_EQ(got.bitrate_bps, c.bitrate) << c.name;
    }
}

TEST(FfprobeReport, NanDurationBecomesNull) {
    auto report = read_ffprobe_report(R"({"format":{"duration":"nan","size":"10"}})");
    ASSERT_TRUE(report.has_value());
    auto got = probe_result_from_report(*report);
    ASSERT_TRUE(got.duration_seconds.has_value());
    // The NaN stays in the result and turns into null only in the JSON text, so code using the
    // struct directly has to expect it.
    EXPECT_TRUE(std::isnan(*got.duration_seconds));
    EXPECT_EQ(to_json(got).dump(), R"({"duration_seconds":null,"size_bytes":10,"bitrate_bps":null,"streams":null,"chapter_count":null})");
}

TEST(FfprobeReport, UnreadableReports) {
    // One wrong type or repeated member makes the whole report unreadable, unlike a string that
    // fails to parse as a number. A null still counts as an occurrence, so null followed by "2" is
    // a repeat. Unlisted members may have any type and may repeat, but they must still be valid
    // JSON with numbers in range, which is why 1e999 is refused.
    const std::pair<const char*, std::string> cases[] = {
        {"number instead of a string", R"({"format":{"duration":90.5}})"},
        {"integer instead of a string", R"({"format":{"size":1000}})"},
        {"bool instead of a string", R"({"streams":[{"bit_rate":true}]})"},
        {"object instead of a string", R"({"format":{"bit_rate":{}}})"},
        {"array instead of a string", R"({"streams":[{"duration":["1"]}]})"},
        {"repeated format member", R"({"format":{"duration":"1","duration":"2"}})"},
        {"repeated member, first null", R"({"format":{"size":null,"size":"2"}})"},
        {"repeated stream member", R"({"streams":[{"bit_rate":"1","bit_rate":"1"}]})"},
        {"repeated format", R"({"format":{},"format":{}})"},
        {"repeated streams", R"({"streams":[],"streams":null})"},
        {"format of the wrong type", R"({"format":"x"})"},
        {"format as a list", R"({"format":[]})"},
        {"streams as an object", R"({"streams":{}})"},
        {"a stream that is null", R"({"format":{},"streams":[null]})"},
        {"a stream that is a number", R"({"format":{},"streams":[{},1]})"},
        {"root is a list", R"([{"format":{}}])"},
        {"root is null", "null"},
        {"root is a string", R"("format")"},
        {"trailing garbage", R"({"format":{"duration":"1"}} x)"},
        {"two documents", R"({"format":{}}{"format":{}})"},
        {"truncated", R"({"format":{"duration":"1")"},
        {"empty", ""},
        {"white space only", "  \n"},
        {"number overflow in an unlisted member", R"({"format":{},"big":1e999})"},
        {"comment", R"({"format":{} /* no */})"},
    };
    for (const auto& [name, json] : cases) EXPECT_FALSE(read_ffprobe_report(json).has_value()) << name;
}

TEST(FfprobeReport, DeepUnlistedNestingIsHarmless) {
    // The junk member opens 100000 arrays inside each other. A parser that recursed once per level
    // could run out of stack here, so skipping unlisted members must not depend on their depth.
    std::string deep = R"({"format":{"duration":"2"},"junk":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    auto report = read_ffprobe_report(deep);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(probe_result_from_report(*report).duration_seconds, 2.0);
}

TEST(FfprobeReport, RealFfprobeReport) {
    auto clip = test::make_clip("report_clip", 1.0, "mkv");
    // Both options are needed: they make ffprobe print the format and streams members that the
    // assertions below dereference.
    const std::string printed = test::ffprobe_json(clip, {"-show_format", "-show_streams"});
    auto report = read_ffprobe_report(printed);
    ASSERT_TRUE(report.has_value()) << printed;
    ASSERT_TRUE(report->format.has_value());
    ASSERT_TRUE(report->streams.has_value());
    EXPECT_EQ(report->streams->size(), 2u);
    auto got = probe_result_from_report(*report);
    ASSERT_TRUE(got.duration_seconds.has_value());
    // The tolerance allows for a clip whose encoded length is not exactly the second asked for.
    EXPECT_NEAR(*got.duration_seconds, 1.0, 0.05);
    EXPECT_EQ(got.size_bytes, std::filesystem::file_size(clip));
    // The bitrate depends on the encoder, so only its presence is checked, while the size must
    // equal that of the file on disk.
    EXPECT_TRUE(got.bitrate_bps.has_value());
}

}  // namespace
}  // namespace mavrix
