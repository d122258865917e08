// File names are bytes: the one escaped form that carries them through JSON, and the start
// identity that tells a live claim from a dead one.
#include <gtest/gtest.h>
#include <unistd.h>

#include "host/json.hpp"
#include "host/path_text.hpp"
#include "host/process_identity.hpp"

namespace mavrix {
namespace {

const std::string kZero(1, '\0');

TEST(PathText, BytesThatAreNotUtf8TravelEscapedAndComeBackUnchanged) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"/v/clip con spazi.mp4", "/v/clip con spazi.mp4"},
        {"/v/caffè ☕.mkv", "/v/caffè ☕.mkv"},                              // UTF-8 is its own text
        {"/v/\xff.mp4", "/v/" + kZero + "ff.mp4"},
        {"/v/vecchio \xe8 archivio", "/v/vecchio " + kZero + "e8 archivio"},  // Latin-1 è
        {"/v/\xe2\x82", "/v/" + kZero + "e2" + kZero + "82"},               // a cut sequence
        {"/v/\xc0\xaf", "/v/" + kZero + "c0" + kZero + "af"},               // an overlong '/'
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_to_json_text(c.bytes), c.text) << c.text;
        EXPECT_EQ(path_from_json_text(c.text).value(), c.bytes) << c.text;
        // JSON holds it, and gives it back.
        const std::string json = Json(path_to_json_text(c.bytes)).dump();
        EXPECT_EQ(path_from_json_text(Json::parse(json).get<std::string>()).value(), c.bytes);
    }
    // A zero that is no escape, or the escape of a zero byte, names no path.
    for (const std::string& bad : {"/v/a" + kZero, "/v/a" + kZero + "g1", "/v/a" + kZero + "00b", kZero + "f"})
        EXPECT_EQ(path_from_json_text(bad).error(), kPathHasZeroText);
    // Upper-case digits are read too.
    EXPECT_EQ(path_from_json_text("/v/" + kZero + "FF").value(), "/v/\xff");
}

TEST(PathText, RawBytesInAJsonSourceBecomeTheEscape) {
    const std::string typed = "{\"inputPath\":\"/v/\xff\xfe.mp4\"}";
    Json parsed = Json::parse(escape_invalid_utf8_in_json(typed));
    EXPECT_EQ(path_from_json_text(parsed["inputPath"].get<std::string>()).value(), "/v/\xff\xfe.mp4");
    EXPECT_EQ(escape_invalid_utf8_in_json("{\"a\":\"è\"}"), "{\"a\":\"è\"}");
}

TEST(ProcessIdentity, TheStartTimeOfALiveProcessAndNoneForAZombie) {
    const char* line = "4242 (odd ) name (x)) S 1 4242 4242 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987654 0 0";
    EXPECT_EQ(live_start_time(line), 987654u);
    EXPECT_FALSE(live_start_time("4242 (x) Z 1 4242 4242 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987654 0 0"));
    EXPECT_FALSE(live_start_time("4242 (x) S 1 2"));
    const ProcessIdentity self = self_identity();
    EXPECT_EQ(self.pid, ::getpid());
    EXPECT_TRUE(is_alive(self));
    ProcessIdentity reused = self;
    reused.start += 1;  // the same pid, another process
    EXPECT_FALSE(is_alive(reused));
    ProcessIdentity other_boot = self;
    other_boot.boot = "another boot";
    EXPECT_FALSE(is_alive(other_boot));
    EXPECT_EQ(identity_from_json(to_json(self)).value(), self);
    EXPECT_FALSE(identity_from_json(Json{{"pid", -3}, {"start", 1}, {"boot", "b"}}).ok());
}

}  // namespace
}  // namespace mavrix
