/*
 * Pins how decode_convert_request turns a JSON value, either an object keyed by member name or an
 * array read by position, into a request or an error text. The tests build the JSON, decode it,
 * and check ok() before reading the request's members or the error. The range cases and the
 * object-shaped failure cases start from one complete valid object and change or remove members,
 * so a refusal can be put down to that change. The track tests also send a decoded request through
 * to_json and back, so reading and writing must agree.
 */
#include <gtest/gtest.h>

#include "convert/planning/convert_request.hpp"

namespace mavrix {
namespace {

// Parses a fresh object on every call, so a caller may overwrite or erase members without touching
// other cases. All thirteen members must stay present and valid: cases that spoil one member rely
// on the rest decoding.
Json full_object() {
    return Json::parse(R"({
        "input_path": "/in/a b.mov", "output_path": "/out/a.mp4", "container": "mp4", "hw": "auto",
        "vcodec": "h264", "acodec": "aac", "video_bitrate_kbps": 2500, "audio_bitrate_kbps": 128,
        "rate_control": "cbr", "pass_count": 1, "framerate": "30000/1001",
        "trim_start_seconds": 1.5, "trim_end_seconds": 10
    })");
}

TEST(DecodeConvertRequest, ObjectFormReadsEveryMember) {
    auto r = decode_convert_request(full_object());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->input_path, "/in/a b.mov");
    EXPECT_EQ(r->output_path, "/out/a.mp4");
    EXPECT_EQ(r->container, "mp4");
    EXPECT_EQ(r->hw, "auto");
    EXPECT_EQ(r->vcodec, "h264");
    EXPECT_EQ(r->acodec, "aac");
    // An optional compares equal to a plain value only when it holds one, so from here on the
    // checks prove presence as well as value.
    EXPECT_EQ(r->video_bitrate_kbps, 2500u);
    EXPECT_EQ(r->audio_bitrate_kbps, 128u);
    EXPECT_EQ(r->rate_control, "cbr");
    EXPECT_EQ(r->pass_count, 1);
    EXPECT_EQ(r->framerate, "30000/1001");
    EXPECT_EQ(r->trim_start_seconds, 1.5);
    // The JSON holds the integer 10, so this also shows that a seconds member takes a number
    // written without a fraction.
    EXPECT_EQ(r->trim_end_seconds, 10.0);
}

// Position alone picks the member, and null holds the place of an optional without a value: the
// null at index 6 leaves video_bitrate_kbps empty, so the 96 at index 7 still lands in
// audio_bitrate_kbps. Moving an entry of the table breaks callers that send arrays.
TEST(DecodeConvertRequest, ArrayFormFollowsTheTableOrder) {
    auto r = decode_convert_request(Json::parse(
        R"(["i", "o", "webm", "none", "vp9", "opus", null, 96, null, 2, null, null, 12.25])"));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->input_path, "i");
    EXPECT_EQ(r->output_path, "o");
    EXPECT_EQ(r->container, "webm");
    EXPECT_EQ(r->hw, "none");
    EXPECT_EQ(r->vcodec, "vp9");
    EXPECT_EQ(r->acodec, "opus");
    EXPECT_FALSE(r->video_bitrate_kbps);
    EXPECT_EQ(r->audio_bitrate_kbps, 96u);
    EXPECT_FALSE(r->rate_control);
    EXPECT_EQ(r->pass_count, 2);
    EXPECT_FALSE(r->framerate);
    EXPECT_FALSE(r->trim_start_seconds);
    EXPECT_EQ(r->trim_end_seconds, 12.25);
}

TEST(DecodeConvertRequest, OptionalMembersMayBeMissingOrNullAndUnknownOnesAreIgnored) {
    // The near misses "inputPath" and "Video_bitrate_kbps" carry values of the wrong type, so
    // matching names loosely would make the decode fail here.
    Json v = Json::parse(R"({"input_path": "i", "output_path": "o", "container": "mkv", "hw": "nvenc",
                             "vcodec": "hevc", "acodec": "copy", "pass_count": null, "framerate": null,
                             "extra": {"x": 1}, "inputPath": 5, "Video_bitrate_kbps": "x"})");
    auto r = decode_convert_request(v);
    ASSERT_TRUE(r.ok()) << r.error();
    // Each operand is true when its optional holds anything, even 0, so a default filled in for a
    // missing member would be caught.
    EXPECT_FALSE(r->video_bitrate_kbps || r->audio_bitrate_kbps || r->rate_control || r->pass_count ||
                 r->framerate || r->trim_start_seconds || r->trim_end_seconds);
}

// The limits are tested on both sides: 4294967295 passes and 4294967296 fails for 32 bits, 255
// passes and 256 fails for 8 bits. Whole numbers count however they are written, so 1e3 is
// accepted as 1000. The decoder checks type and width only: a pass_count of 0 and a negative trim
// start both decode.
TEST(DecodeConvertRequest, RangesOfTheUnsignedMembers) {
    struct Case {
        const char* member;
        // JSON text, parsed in the loop, so that one table can hold integers, fractions,
        // exponents, quoted strings and booleans.
        const char* value;
        bool ok;
    } cases[] = {
        {"video_bitrate_kbps", "0", true},
        {"video_bitrate_kbps", "4294967295", true},
        {"video_bitrate_kbps", "2500.0", true},  // a whole number, written with a fraction part
        {"audio_bitrate_kbps", "1e3", true},
        {"pass_count", "255", true},
        {"pass_count", "0", true},
        {"video_bitrate_kbps", "4294967296", false},
        {"video_bitrate_kbps", "2500.5", false},
        {"video_bitrate_kbps", "-1", false},
        {"video_bitrate_kbps", "1e20", false},
        {"audio_bitrate_kbps", "-0.5", false},
        {"pass_count", "256", false},
        {"pass_count", "1.5", false},
        {"pass_count", "-2", false},
        {"video_bitrate_kbps", "\"2500\"", false},
        {"pass_count", "true", false},
        {"trim_start_seconds", "12", true},
        {"trim_start_seconds", "-3.5", true},
        {"trim_end_seconds", "\"12\"", false},
        {"rate_control", "3", false},
        {"framerate", "25", false},
    };
    for (const auto& c : cases) {
        Json v = full_object();
        v[c.member] = Json::parse(c.value);
        auto r = decode_convert_request(v);
        EXPECT_EQ(r.ok(), c.ok) << c.member << " = " << c.value;
        // Branches on the actual result, not on the expected one, so error() is read only after a
        // failure; a wrong success is already reported above.
        if (!r.ok()) {
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            // The full wording is pinned in FailureTexts.
            EXPECT_EQ(r.error().rfind(std::string("campo \"") + c.member + "\": atteso ", 0), 0u) << r.error();
        }
    }
}

TEST(DecodeConvertRequest, FailureTexts) {
    // Takes several names because removing more than one member shows which of them is reported
    // first.
    auto without = [](std::initializer_list<const char*> names) {
        Json v = full_object();
        for (auto n : names) v.erase(n);
        return v;
    };
    // Setting a member to null is not the same as erasing it: a null "hw" gives "atteso testo,
    // ricevuto null", an erased one gives "mancante".
    auto with = [](const char* member, Json value) {
        Json v = full_object();
        v[member] = std::move(value);
        return v;
    };
    struct Case {
        Json value;
        // The whole error text, compared exactly. For an unsigned member a number that does not
        // fit is quoted, as in "ricevuto 300", while a value of another type is named by its kind,
        // as in "ricevuto testo".
        const char* failure;
    } cases[] = {
        {with("video_bitrate_kbps", 2500.5),
         "campo \"video_bitrate_kbps\": atteso intero senza segno a 32 bit, ricevuto 2500.5"},
        {with("video_bitrate_kbps", -1), "campo \"video_bitrate_kbps\": atteso intero senza segno a 32 bit, ricevuto -1"},
        {with("video_bitrate_kbps", 4294967296ull),
         "campo \"video_bitrate_kbps\": atteso intero senza segno a 32 bit, ricevuto 4294967296"},
        {with("pass_count", 300), "campo \"pass_count\": atteso intero senza segno a 8 bit, ricevuto 300"},
        {with("pass_count", "2"), "campo \"pass_count\": atteso intero senza segno a 8 bit, ricevuto testo"},
        {with("container", 4), "campo \"container\": atteso testo, ricevuto numero"},
        {with("hw", nullptr), "campo \"hw\": atteso testo, ricevuto null"},
        {with("framerate", 25), "campo \"framerate\": atteso testo o null, ricevuto numero"},
        {with("trim_end_seconds", "10"), "campo \"trim_end_seconds\": atteso numero o null, ricevuto testo"},
        // Required members are looked at in table order.
        {without({"input_path", "output_path"}), "campo \"input_path\" mancante"},
        {without({"output_path", "acodec"}), "campo \"output_path\" mancante"},
        {without({"acodec", "vcodec", "hw"}), "campo \"hw\" mancante"},
        {without({"acodec"}), "campo \"acodec\" mancante"},
        {Json::parse(R"(["i","o","mp4","auto","h264","copy",null,null,null,null,null,null])"),
         "atteso un oggetto o un array di 13 valori, ricevuto array di 12 valori"},
        {Json::parse(R"(["i","o","mp4","auto","h264","copy",null,null,null,null,null,null,null,null])"),
         "atteso un oggetto o un array di 13 valori, ricevuto array di 14 valori"},
        {Json::parse(R"([null,"o","mp4","auto","h264","copy",null,null,null,null,null,null,null])"),
         "campo \"input_path\": atteso testo, ricevuto null"},
        {Json::parse(R"(["i","o","mp4","auto","h264","copy",null,null,null,2.5,null,null,null])"),
         "campo \"pass_count\": atteso intero senza segno a 8 bit, ricevuto 2.5"},
        {Json("request"), "atteso un oggetto o un array di 13 valori, ricevuto testo"},
        {Json(nullptr), "atteso un oggetto o un array di 13 valori, ricevuto null"},
        {Json(13), "atteso un oggetto o un array di 13 valori, ricevuto numero"},
    };
    for (const auto& c : cases) {
        auto r = decode_convert_request(c.value);
        // Ends the whole test at the first case that decodes, since there is then no error text to
        // compare.
        ASSERT_FALSE(r.ok()) << c.value.dump();
        EXPECT_EQ(r.error(), c.failure) << c.value.dump();
    }
}

}  // namespace
}  // namespace mavrix

namespace mavrix {
namespace {

// The track choice: three optional members after the thirteen; absent means everything.
TEST(DecodeConvertRequest, TrackChoiceMembers) {
    // Only the six required members, so whatever the track fields hold below comes from the lines
    // that set them.
    Json base = {{"input_path", "in.mkv"}, {"output_path", "out.mp4"}, {"container", "mp4"},
                 {"hw", "auto"},           {"vcodec", "h264"},          {"acodec", "aac"}};
    auto plain = decode_convert_request(base);
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_TRUE(plain->tracks.all());
    // A request of today is written back exactly as it was: no track member appears.
    EXPECT_FALSE(to_json(*plain).contains("audio_tracks"));

    // Works on a copy, because base is used again for the refused values further down.
    Json chosen = base;
    chosen["audio_tracks"] = Json::array({2, 1.0});
    chosen["subtitle_tracks"] = Json::array();
    chosen["keep_chapters_metadata"] = false;
    auto r = decode_convert_request(chosen);
    ASSERT_TRUE(r.ok()) << r.error();
    // The order given is kept, 2 before 1, and 1.0 is read as the index 1.
    EXPECT_EQ(r->tracks.audio_tracks, (std::vector<std::uint64_t>{2, 1}));
    // An empty array is a choice of its own: the optional holds an empty list, unlike the null in
    // the array form below, which leaves it unset.
    EXPECT_EQ(r->tracks.subtitle_tracks, std::vector<std::uint64_t>{});
    EXPECT_EQ(r->tracks.keep_chapters_metadata, false);
    // The round trip covers the values easiest to lose in writing: an empty list and a false flag
    // must not come back as absent.
    EXPECT_EQ(decode_convert_request(to_json(*r)).value(), *r);

    // The array form: sixteen values, the last three the choice.
    Json array = Json::array({"in.mkv", "out.mp4", "mp4", "auto", "h264", "aac", nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, Json::array({1}), nullptr, true});
    auto from_array = decode_convert_request(array);
    ASSERT_TRUE(from_array.ok()) << from_array.error();
    EXPECT_EQ(from_array->tracks.audio_tracks, std::vector<std::uint64_t>{1});
    EXPECT_FALSE(from_array->tracks.subtitle_tracks);
    EXPECT_EQ(from_array->tracks.keep_chapters_metadata, true);

    // The first two texts are complete; the third is only the opening, so the rest of the message
    // for a non-array value stays free to change.
    const std::pair<Json, std::string> bad[] = {
        {Json::array({-1}), "campo \"audio_tracks\": atteso un indice di traccia (intero da 0 in su), ricevuto -1"},
        {Json::array({1.5}), "campo \"audio_tracks\": atteso un indice di traccia (intero da 0 in su), ricevuto 1.5"},
        {"1,2", "campo \"audio_tracks\": "},
    };
    for (const auto& [value, text] : bad) {
        Json request = base;
        request["audio_tracks"] = value;
        auto failed = decode_convert_request(request);
        ASSERT_FALSE(failed.ok()) << value.dump();
        EXPECT_TRUE(failed.error().starts_with(text)) << failed.error();
    }
    Json flag = base;
    // The text "no" must be refused, not read as false.
    flag["keep_chapters_metadata"] = "no";
    auto failed = decode_convert_request(flag);
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().starts_with("campo \"keep_chapters_metadata\": ")) << failed.error();
}

}  // namespace
}  // namespace mavrix
