// The command line of the window: "--automation" and one video path, which reaches the
// page as a drop; every other argument is ignored with a line on standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace {

using namespace mavrix::shell;

struct LaunchCase {
    const char* name;
    std::vector<std::string> args;
    const char* cwd;
    bool automation;
    std::optional<std::string> file;
    std::vector<std::string> ignored;
};

TEST(LaunchArguments, OneFileBesidesAutomation) {
    const std::vector<LaunchCase> cases = {
        {"nothing", {}, "/home/u", false, std::nullopt, {}},
        {"automation alone", {"--automation"}, "/home/u", true, std::nullopt, {}},
        {"absolute path", {"/v/clip.mp4"}, "/home/u", false, "/v/clip.mp4", {}},
        {"relative path", {"clip.mp4"}, "/home/u", false, "/home/u/clip.mp4", {}},
        {"dots and spaces", {"./sub/../clip con spazi.mov"}, "/home/u", false, "/home/u/clip con spazi.mov", {}},
        {"parent folder", {"../v/clip.mkv"}, "/home/u", false, "/home/v/clip.mkv", {}},
        {"file then automation", {"/v/a.mp4", "--automation"}, "/", true, "/v/a.mp4", {}},
        {"automation then file", {"--automation", "/v/a.mp4"}, "/", true, "/v/a.mp4", {}},
        {"second path", {"/v/a.mp4", "b.mp4"}, "/home/u", false, "/v/a.mp4", {"b.mp4"}},
        {"unknown options", {"--verbose", "-x", "/v/a.mp4", "--automation=1"}, "/", false, "/v/a.mp4",
         {"--verbose", "-x", "--automation=1"}},
        {"lone dash and empty", {"-", ""}, "/", false, std::nullopt, {"-", ""}},
        {"dash file through its folder", {"./-x.mp4"}, "/v", false, "/v/-x.mp4", {}},
        {"relative without a current folder", {"clip.mp4", "/v/a.mp4"}, "", false, "/v/a.mp4", {"clip.mp4"}},
        {"bytes that are not UTF-8 stay", {"/v/\xff.mp4"}, "/", false, "/v/\xff.mp4", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = parse_launch_arguments(c.args, c.cwd);
        EXPECT_EQ(options.automation, c.automation);
        EXPECT_EQ(options.file, c.file);
        EXPECT_EQ(options.ignored, c.ignored);
    }
}

TEST(LaunchArguments, MainArgumentsAgainstTheCurrentFolder) {
    char app[] = "mavrix-video-converter", file[] = "clip.mp4", extra[] = "--fullscreen", other[] = "/v/b.mp4";
    char* argv[] = {app, file, extra, other, nullptr};
    testing::internal::CaptureStderr();
    auto options = read_launch_options(4, argv);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(options.file, (std::filesystem::current_path() / "clip.mp4").string());
    EXPECT_EQ(err,
              "mavrix-video-converter: argomento ignorato: \"--fullscreen\" (si accettano solo --automation e un file "
              "video)\n"
              "mavrix-video-converter: argomento ignorato: \"/v/b.mp4\" (si accettano solo --automation e un file "
              "video)\n");
}

TEST(DropPayload, PathsAndPositionAsThePageReadsThem) {
    std::vector<std::string> paths = {"/v/clip con spazi.mp4", "/v/\xff.mkv"};
    EXPECT_EQ(drop_payload(paths, 12, 34).dump(),
              "{\"paths\":[\"/v/clip con spazi.mp4\",\"/v/\xef\xbf\xbd.mkv\"],\"position\":{\"x\":12,\"y\":34}}");
}

}  // namespace
