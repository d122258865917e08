#include <gtest/gtest.h>

#include "host/app_handle.hpp"
#include "host/json.hpp"
#include "support/fixtures.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::TempDir;

CapturedRun cli(const fs::path& binary, std::vector<std::string> args) {
    return test::ran(run_captured(ProcessCommand{binary.string(), std::move(args)}, true, true));
}


int exit_code(const CapturedRun& r) { return r.status.raw >> 8; }

TEST(Cli, PrintsTheAnswerAndExitsZero) {
    auto r = cli(test::built_cli(), {"ffmpeg_info"});
    EXPECT_EQ(exit_code(r), 0) << test::run_report(r);
    auto info = Json::parse(r.out);
    EXPECT_TRUE(info["available"].get<bool>());
    EXPECT_FALSE(info["encoders"].empty());
}

TEST(Cli, UsageForUnknownCommandsAndUnreadableJson) {
    for (auto args : std::vector<std::vector<std::string>>{{}, {"Start_conversion"}, {"probe_media", "{not json"},
                                                            {"ffmpeg_info", "{}", "extra"}}) {
        auto r = cli(test::built_cli(), args);
        EXPECT_EQ(exit_code(r), 2) << test::run_report(r);
        EXPECT_NE(r.err.find("Uso: mavrix-cli"), std::string::npos);
        EXPECT_TRUE(r.out.empty());
    }
}

TEST(Cli, FailuresGoToStandardErrorWithExitOne) {
    auto r = cli(test::built_cli(), {"probe_media", R"({"inputPath": 7})"});
    EXPECT_EQ(exit_code(r), 1) << test::run_report(r);
    EXPECT_EQ(r.err, "argomento \"inputPath\" non valido per il comando probe_media: atteso testo, ricevuto numero\n");
}

TEST(Cli, WithoutItsStagedToolsTheLookupFailsButTheReportUsesThePath) {
    TempDir dir;
    fs::copy_file(test::built_cli(), dir / "mavrix-cli");
    fs::permissions(dir / "mavrix-cli", fs::perms::owner_all);
    auto info = cli(dir / "mavrix-cli", {"ffmpeg_info"});
    EXPECT_EQ(exit_code(info), 0) << test::run_report(info);
    EXPECT_TRUE(Json::parse(info.out)["available"].get<bool>());
    auto probe = cli(dir / "mavrix-cli", {"probe_media", R"({"inputPath": "/x.mp4"})"});
    EXPECT_EQ(exit_code(probe), 1) << test::run_report(probe);
    EXPECT_EQ(probe.err,
              "FFmpeg non incluso nell'app (modalità offline). Ricompila: il build scarica e include FFmpeg "
              "automaticamente.\n");
}

}  // namespace
}  // namespace mavrix
