// What the window asks the engine so that it offers only what works: the container tables
// with their refusal texts, the input's audio, the hardware methods this machine can run, and
// where an output goes (whether it exists, its folder).
#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "convert/planning/container_rules.hpp"
#include "convert/hardware/hardware_methods.hpp"
#include "convert/running/output_place.hpp"
#include "support/fake_app.hpp"
#include "support/fixtures.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::FakeApp;
using test::TempDir;

const Json& row(const Json& rows, const char* key, const char* name) {
    for (const auto& r : rows)
        if (r[key] == name) return r;
    static const Json none;
    ADD_FAILURE() << "no row " << name;
    return none;
}

// The page gets the same texts the pre-flight refuses with, cell by cell.
TEST(PageRules, TheContainerTablesCarryTheEnginesRefusals) {
    auto app = std::make_shared<FakeApp>(std::nullopt, std::nullopt);
    auto out = dispatch(app, "container_rules", Json::object());
    ASSERT_EQ(out.kind, CommandOutcome::Kind::Value) << out.failure;
    const Json& rules = out.value;
    // [table, key, name, refused: container -> text]
    struct Case {
        const char* table;
        const char* key;
        const char* name;
        Json refused;
    };
    const std::vector<Case> cases = {
        {"video", "value", "h264", Json{{"webm", "Il contenitore WEBM non supporta il video H.264"}}},
        {"video", "value", "vp9", Json{{"mov", "Il contenitore MOV non supporta il video VP9"}}},
        {"audio", "value", "opus", Json{{"mov", "Il contenitore MOV non supporta l'audio Opus"}}},
        {"audio", "value", "aac", Json{{"webm", "Il contenitore WEBM non supporta l'audio AAC"}}},
        {"copy", "codec", "vorbis", Json::object()},
        {"copy", "codec", "aac",
         Json{{"webm", "Il contenitore WEBM non può copiare l'audio aac di questo file: scegli un audio da ricodificare"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(row(rules[c.table], c.key, c.name)["refused"], c.refused) << c.name;
    EXPECT_EQ(row(rules["video"], "value", "hevc")["label"], "H.265 / HEVC");
    EXPECT_EQ(rules["video"].size(), video_support_table().size());
    EXPECT_EQ(rules["copy"].size(), copy_support_table().size());
}

TEST(PageRules, TheSourceAudioIsWhatThePreflightLearns) {
    auto with_audio = test::make_clip("rules_audio", 0.3, "mp4", {}, "64x64");
    auto silent = test::make_clip("rules_silent", 0.3, "mkv", {"-an"}, "64x64");
    auto app = std::make_shared<FakeApp>();
    const std::vector<std::pair<fs::path, Json>> cases = {
        {with_audio, Json{{"audio", "present"}, {"codec", "aac"}}},
        {silent, Json{{"audio", "none"}, {"codec", nullptr}}},
    };
    for (const auto& [file, expected] : cases) {
        auto out = dispatch(app, "source_audio", Json{{"inputPath", file.string()}});
        ASSERT_EQ(out.kind, CommandOutcome::Kind::Value) << out.failure;
        EXPECT_EQ(out.value, expected) << file;
    }
}

// A method works when ffmpeg lists one of its encoders and that encoder passes the one-frame
// test; the others say why not.
TEST(PageRules, HardwareMethodsAreJudgedByTheirOneFrameTest) {
    TempDir dir;
    // Only the QSV H.264 test encode succeeds here.
    test::write_script(dir / "ffmpeg", "case \" $* \" in *\" -c:v h264_qsv \"*) exit 0;; esac\nexit 1");
    const std::vector<std::string> listed = {"h264_nvenc", "hevc_nvenc", "h264_qsv", "hevc_qsv", "libx264"};
    auto report = hardware_method_report((dir / "ffmpeg").string(), listed);
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_EQ(*report, (std::vector<MethodVerdict>{{"nvenc", false, kMethodNoDeviceText},
                                                    {"qsv", true, ""},
                                                    {"amf", false, kMethodNotInFfmpegText}}));
    EXPECT_EQ(to_json(*report),
              (Json{{"nvenc", {{"usable", false}, {"reason", kMethodNoDeviceText}}},
                    {"qsv", {{"usable", true}, {"reason", nullptr}}},
                    {"amf", {{"usable", false}, {"reason", kMethodNotInFfmpegText}}}}));
}

TEST(PageRules, AnOutputIsAskedAboutAndItsFolderShown) {
    TempDir dir;
    test::write_file(dir / "taken.mp4", "x");
    fs::create_symlink(dir / "nowhere", dir / "dangling.mp4");
    auto app = std::make_shared<FakeApp>(std::nullopt, std::nullopt);
    for (const auto& [name, exists] : std::vector<std::pair<std::string, bool>>{
             {"taken.mp4", true}, {"dangling.mp4", true}, {"free.mp4", false}}) {
        auto out = dispatch(app, "output_exists", Json{{"path", (dir / name).string()}});
        ASSERT_EQ(out.kind, CommandOutcome::Kind::Value) << out.failure;
        EXPECT_EQ(out.value, exists) << name;
    }
    // The folder, never the file, goes to the desktop; a folder that is gone is said so.
    auto shown = dispatch(app, "open_output_folder", Json{{"path", (dir / "taken.mp4").string()}});
    ASSERT_EQ(shown.kind, CommandOutcome::Kind::Value) << shown.failure;
    EXPECT_EQ(app->opened_folders(), std::vector<fs::path>{fs::canonical(dir.path())});
    auto missing = dispatch(app, "open_output_folder", Json{{"path", (dir / "gone" / "x.mp4").string()}});
    ASSERT_EQ(missing.kind, CommandOutcome::Kind::Failure);
    EXPECT_EQ(missing.failure, std::string(kFolderMissingPrefix) + (dir / "gone").string());
    // Without a desktop (mavrix-cli) the failure says so.
    auto bare = std::make_shared<FakeApp>(std::nullopt, std::nullopt);
    EXPECT_EQ(static_cast<AppHandle&>(*bare).AppHandle::open_folder(dir.path()).error(), kNoDesktopText);
}

}  // namespace
}  // namespace mavrix
