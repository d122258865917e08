/*
 * Checks how ffmpeg's answers about itself are read, from the text up to the ffmpeg_info command.
 * The parsers get fixed text, and run_and_capture_stdout gets small shell scripts that succeed or
 * fail in different ways. The FakeFfmpeg tests first install a script as the app's ffmpeg, then
 * call info() and compare the JSON and the logged calls. The last two tests run a real ffmpeg,
 * staged or found on the PATH.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "commands/dispatcher.hpp"
#include "support/fake_app.hpp"
#include "support/fixtures.hpp"
#include "tools/capabilities.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::FakeApp;
using test::TempDir;
using test::write_script;

TEST(CapabilityParsers, Hwaccels) {
    EXPECT_EQ(parse_hwaccels_output("Hardware acceleration methods:\n"), std::vector<std::string>{});
    // Carriage returns, blank lines and indentation go, a last line without a newline counts, and
    // a repeated name stays repeated.
    EXPECT_EQ(parse_hwaccels_output("Hardware acceleration methods:\r\nvdpau\r\n\r\n  cuda \nvdpau"),
              (std::vector<std::string>{"vdpau", "cuda", "vdpau"}));
    EXPECT_EQ(parse_hwaccels_output("two words\n"), std::vector<std::string>{"two words"});
}

TEST(CapabilityParsers, Encoders) {
    // The name is the second word, so the legend line yields "=" and lines of one word yield
    // nothing. The last line is dropped although it has two words. The no-break space and U+3000
    // must count as white space for aac to be found.
    std::string out =
        "Encoders:\n"
        " V..... = Video\n"
        " ------\n"
        " V....D libx264              libx264 H.264 / AVC\r\n"
        "lonely\n"
        "\u00A0A....D aac\u3000AAC (Advanced Audio Coding)\n"
        " -x not-this\n";
    EXPECT_EQ(parse_encoders_output(out), (std::vector<std::string>{"=", "libx264", "aac"}));
}

TEST(CapabilityParsers, VersionIsTheTrimmedFirstLine) {
    EXPECT_EQ(parse_version_output("ffmpeg version 5.1 \u2003\nconfiguration: x\n"), "ffmpeg version 5.1");
    // A blank first line gives an empty string, not the next line; only output with no text at all
    // gives nullopt. The availability of ffmpeg rests on this difference.
    EXPECT_EQ(parse_version_output("   \nsecond"), "");
    EXPECT_EQ(parse_version_output(""), std::nullopt);
}

TEST(RunAndCaptureStdout, TrimsAndRejectsFailuresAndInvalidUtf8) {
    TempDir dir;
    // The shell's printf decodes the octal escapes: \342\200\203 is U+2003 and \343\200\200 is
    // U+3000, both trimmed, while \377 can never occur in UTF-8. Success without output is an
    // empty string, not nullopt.
    struct Case {
        const char* body;
        std::optional<std::string> expected;
    } cases[] = {
        {"printf '\\342\\200\\203 out \\n\\343\\200\\200'", std::string("out")},
        {"echo out; echo err >&2", std::string("out")},
        {"echo out; exit 1", std::nullopt},
        {"printf 'bad \\377 bytes'", std::nullopt},
        {"echo out; kill -9 $$", std::nullopt},
        {"true", std::string("")},
    };
    int i = 0;
    for (const auto& c : cases) {
        fs::path script = dir / ("tool" + std::to_string(i++));
        write_script(script, c.body);
        EXPECT_EQ(run_and_capture_stdout(ProcessCommand{script.string(), {}}), c.expected) << c.body;
    }
    EXPECT_EQ(run_and_capture_stdout(ProcessCommand{(dir / "absent").string(), {}}), std::nullopt);
}

// An ffmpeg stand-in in the app's resource folder that logs its arguments.
class FakeFfmpeg : public ::testing::Test {
protected:
    // Must stay the first member: calls and app are initialised from it, and it is destroyed after
    // them.
    TempDir res;
    fs::path calls = res / "calls.log";
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>(res.path(), std::nullopt);

    // The logging line comes before the body, so a call is recorded even when the body exits at
    // once. It appends, since one test may run the script several times.
    void install(const std::string& body) {
        write_script(res / "ffmpeg" / "ffmpeg", "echo \"$*\" >> '" + calls.string() + "'\n" + body);
    }
    Json info() {
        auto outcome = dispatch(app, "ffmpeg_info", Json::object());
        EXPECT_EQ(outcome.kind, CommandOutcome::Kind::Value);
        return outcome.value;
    }
};

TEST_F(FakeFfmpeg, AVersionQueryThatFailsSkipsTheOtherQueries) {
    install("exit 1");
    EXPECT_EQ(info().dump(), R"({"available":false,"version":null,"hwaccels":[],"encoders":[]})");
    EXPECT_EQ(test::read_file(calls), "-version\n");
}

TEST_F(FakeFfmpeg, ABlankFirstLineStillCountsAsAvailable) {
    // The list queries have -hide_banner first, so their option is $2; -version is a lone argument
    // and falls to the last branch, which prints a blank first line.
    install(
        "case \"$2\" in\n"
        "  -hwaccels) echo 'Hardware acceleration methods:'; echo cuda ;;\n"
        "  -encoders) printf ' ------\\n V..... libx264 H.264\\nword\\n' ;;\n"
        "  *) printf '\\nffmpeg version x\\n' ;;\n"
        "esac");
    EXPECT_EQ(info().dump(), R"({"available":true,"version":"","hwaccels":["cuda"],"encoders":["libx264"]})");
    // The version first; the methods and the encoders are asked at the same time.
    std::string log = test::read_file(calls);
    EXPECT_TRUE(log == "-version\n-hide_banner -hwaccels\n-hide_banner -encoders\n" ||
                log == "-version\n-hide_banner -encoders\n-hide_banner -hwaccels\n")
        << log;
}

TEST_F(FakeFfmpeg, InvalidUtf8InAListQueryGivesAnEmptyList) {
    // One bad byte discards the whole list, not just its line, and a killed query gives an empty
    // list too; neither makes ffmpeg unavailable.
    install(
        "case \"$2\" in\n"
        "  -hwaccels) printf 'Hardware acceleration methods:\\ncu\\377da\\n' ;;\n"
        "  -encoders) kill -9 $$ ;;\n"
        "  *) echo 'ffmpeg version y' ;;\n"
        "esac");
    EXPECT_EQ(info().dump(), R"({"available":true,"version":"ffmpeg version y","hwaccels":[],"encoders":[]})");
}

TEST(FfmpegInfo, TheStagedFfmpegReportsItsCapabilities) {
    auto app = std::make_shared<FakeApp>();
    auto info = ffmpeg_info(*app, app->state().tool_paths).value();
    ASSERT_TRUE(info.available);
    EXPECT_EQ(info.version->rfind("ffmpeg version", 0), 0u) << *info.version;
    EXPECT_NE(std::find(info.encoders.begin(), info.encoders.end(), "libx264"), info.encoders.end());
    EXPECT_NE(std::find(info.encoders.begin(), info.encoders.end(), "aac"), info.encoders.end());
}

TEST(FfmpegInfo, FallsBackToTheFfmpegOnThePathWhenTheAppHasNone) {
    auto app = std::make_shared<FakeApp>(std::nullopt, std::nullopt);
    // Copied into a string because setenv may invalidate the pointer that getenv returned. The
    // first query needs an ffmpeg on the machine's own PATH.
    std::string saved = getenv("PATH") ? getenv("PATH") : "";
    auto on_path = ffmpeg_info(*app, app->state().tool_paths).value();
    setenv("PATH", "/nonexistent", 1);
    auto nowhere = ffmpeg_info(*app, app->state().tool_paths).value();
    setenv("PATH", saved.c_str(), 1);
    EXPECT_TRUE(on_path.available);
    EXPECT_FALSE(nowhere.available);
    EXPECT_FALSE(nowhere.version);
}

}  // namespace
}  // namespace mavrix
