// The command line of the window: "--automation" and video paths, which reach the page as a
// drop (or the window already open, handed over); every other argument is ignored with a line
// on standard error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace {

using namespace mavrix::shell;

// Feeds launch arguments, file paths and environment values to the shell's functions and compares
// the results, with no window open. The parsing table passes its own current folder, so its
// results depend on nothing outside the test. A second test goes through read_launch_options,
// which uses the process's real current folder and standard error. The remaining tests check the
// JSON built for the page and the match between a launch and this window.
struct LaunchCase {
    const char* name;
    std::vector<std::string> args;
    const char* cwd;
    bool automation;
    // Absolute paths with dots resolved, in order of first appearance; a path that comes out the
    // same twice is kept once.
    std::vector<std::string> files;
    std::vector<std::string> ignored;
};

TEST(LaunchArguments, FilesBesidesAutomation) {
    // A leading dash decides what is ignored, unless the argument is exactly "--automation". So
    // "--automation=1" is ignored and leaves automation false, while "./-x.mp4" in "/v" becomes
    // "/v/-x.mp4".
    const std::vector<LaunchCase> cases = {
        {"nothing", {}, "/home/u", false, {}, {}},
        {"automation alone", {"--automation"}, "/home/u", true, {}, {}},
        {"absolute path", {"/v/clip.mp4"}, "/home/u", false, {"/v/clip.mp4"}, {}},
        {"relative path", {"clip.mp4"}, "/home/u", false, {"/home/u/clip.mp4"}, {}},
        {"dots and spaces", {"./sub/../clip con spazi.mov"}, "/home/u", false, {"/home/u/clip con spazi.mov"}, {}},
        {"parent folder", {"../v/clip.mkv"}, "/home/u", false, {"/home/v/clip.mkv"}, {}},
        {"file then automation", {"/v/a.mp4", "--automation"}, "/", true, {"/v/a.mp4"}, {}},
        {"automation then file", {"--automation", "/v/a.mp4"}, "/", true, {"/v/a.mp4"}, {}},
        {"several paths, one named twice", {"/v/a.mp4", "b.mp4", "/v/./a.mp4"}, "/home/u", false,
         {"/v/a.mp4", "/home/u/b.mp4"}, {}},
        {"unknown options", {"--verbose", "-x", "/v/a.mp4", "--automation=1"}, "/", false, {"/v/a.mp4"},
         {"--verbose", "-x", "--automation=1"}},
        {"lone dash and empty", {"-", ""}, "/", false, {}, {"-", ""}},
        {"dash file through its folder", {"./-x.mp4"}, "/v", false, {"/v/-x.mp4"}, {}},
        {"relative without a current folder", {"clip.mp4", "/v/a.mp4"}, "", false, {"/v/a.mp4"}, {"clip.mp4"}},
        {"bytes that are not UTF-8 stay", {"/v/\xff.mp4"}, "/", false, {"/v/\xff.mp4"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = parse_launch_arguments(c.args, c.cwd);
        EXPECT_EQ(options.automation, c.automation);
        EXPECT_EQ(options.files, c.files);
        EXPECT_EQ(options.ignored, c.ignored);
        // The raw list survives untouched: the row that names one path twice gives two files but
        // still three arguments.
        EXPECT_EQ(options.arguments, c.args);
    }
}

TEST(LaunchArguments, MainArgumentsAgainstTheCurrentFolder) {
    char app[] = "mavrix-video-converter", file[] = "clip.mp4", extra[] = "--fullscreen", other[] = "/v/b.mp4";
    char* argv[] = {app, file, extra, other, nullptr};
    testing::internal::CaptureStderr();
    // The count of 4 includes the program name, which must not turn up among the files.
    auto options = read_launch_options(4, argv);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(options.files,
              (std::vector<std::string>{(std::filesystem::current_path() / "clip.mp4").string(), "/v/b.mp4"}));
    EXPECT_EQ(err,
              "mavrix-video-converter: argomento ignorato: \"--fullscreen\" (si accettano solo --automation e file "
              "video)\n");
}

// A name that is not UTF-8 keeps its bytes, escaped (host/path_text.hpp), never repaired.
TEST(DropPayload, PathsAndPositionAsThePageReadsThem) {
    std::vector<std::string> paths = {"/v/clip con spazi.mp4", "/v/\xff.mkv"};
    // The byte 0xff is written as a NUL followed by its two hex digits, which keeps the JSON
    // valid. A real path cannot contain NUL, so the mark cannot be confused with a name.
    EXPECT_EQ(drop_payload(paths, 12, 34).dump(),
              "{\"paths\":[\"/v/clip con spazi.mp4\",\"/v/\\u0000ff.mkv\"],\"position\":{\"x\":12,\"y\":34}}");
    EXPECT_EQ(hand_over_payload(paths).dump(), "{\"paths\":[\"/v/clip con spazi.mp4\",\"/v/\\u0000ff.mkv\"]}");
}

// A launch belongs to this window when its data folder (its queue) is this window's.
TEST(SingleInstance, ALaunchOnTheSameDataFolderIsThisWindows) {
    const char* home = std::getenv("HOME");
    const char* data = std::getenv("XDG_DATA_HOME");
    // The map is captured by value because the lookup returns pointers into its strings; they stay
    // valid as long as the lookup does. An absent name gives null, as getenv does.
    auto env = [](std::map<std::string, std::string> vars) {
        return [vars](const char* name) -> const char* {
            auto it = vars.find(name);
            return it == vars.end() ? nullptr : it->second.c_str();
        };
    };
    ASSERT_TRUE(data);  // the test programs run on folders of their own
    // HOME differs here on purpose: when XDG_DATA_HOME is set, it alone decides.
    EXPECT_TRUE(same_instance(env({{"XDG_DATA_HOME", data}, {"HOME", "/elsewhere"}})));
    EXPECT_FALSE(same_instance(env({{"XDG_DATA_HOME", "/other/data"}})));
    EXPECT_FALSE(same_instance(env({{"HOME", home ? home : "/root"}})));
}

}  // namespace
