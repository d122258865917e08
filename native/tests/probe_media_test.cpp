// probe_media end to end through the dispatcher: with both staged tools, with only
// ffmpeg, and with stand-in ffprobe scripts for the failures the real one cannot show.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "commands/dispatcher.hpp"
#include "host/text.hpp"
#include "probe/ffmpeg_probe.hpp"
#include "support/fake_app.hpp"
#include "support/fixtures.hpp"
#include "tools/capabilities.hpp"
#include "tools/tool_locator.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::FakeApp;
using test::make_clip;
using test::TempDir;
using test::write_file;
using test::write_script;

CommandOutcome probe(const std::shared_ptr<FakeApp>& app, const Json& args) { return dispatch(app, "probe_media", args); }

// Probes one path and returns the answer. The check is an EXPECT because a function with a return
// value cannot use ASSERT, so after a failure the caller still gets the outcome's value.
Json probe_path(const std::shared_ptr<FakeApp>& app, const fs::path& path) {
    Json args = Json::object();
    args["inputPath"] = path.string();
    auto out = probe(app, args);
    EXPECT_EQ(out.kind, CommandOutcome::Kind::Value) << out.failure;
    return out.value;
}

// A root holding the staged ffmpeg and, when given, a stand-in ffprobe script.
struct ToolRoot {
    // The folder is removed together with this object, so a ToolRoot must outlive the work of the
    // apps made from it.
    TempDir dir;
    // An empty ffprobe body leaves ffprobe out altogether, while an empty ffmpeg body links the
    // real ffmpeg.
    explicit ToolRoot(const std::string& ffprobe_body = "", const std::string& ffmpeg_body = "") {
        fs::create_directories(dir / "ffmpeg");
        if (ffmpeg_body.empty())
            fs::create_symlink(test::staged_ffmpeg(), dir / "ffmpeg" / "ffmpeg");
        else
            write_script(dir / "ffmpeg" / "ffmpeg", ffmpeg_body);
        if (!ffprobe_body.empty()) write_script(dir / "ffmpeg" / "ffprobe", ffprobe_body);
    }
    std::shared_ptr<FakeApp> app() const { return std::make_shared<FakeApp>(std::nullopt, dir.path()); }
};

TEST(ProbeMedia, StagedToolsMatchFfprobe) {
    auto app = std::make_shared<FakeApp>();
    for (const auto& clip : {make_clip("media_mp4", 1.5, "mp4"), make_clip("media_mkv", 1.5, "mkv")}) {
        Json got = probe_path(app, clip);
        ASSERT_TRUE(got.is_object());
        // The members keep their order in the answer, and the duration comes first.
        EXPECT_EQ(got.begin().key(), "duration_seconds");
        ASSERT_TRUE(got["duration_seconds"].is_number()) << got.dump();
        EXPECT_NEAR(got["duration_seconds"].get<double>(), test::ffprobe_duration(clip), 0.0005) << clip;
        EXPECT_EQ(got["size_bytes"].get<std::uint64_t>(), fs::file_size(clip));
        EXPECT_GT(got["bitrate_bps"].get<std::uint64_t>(), 0u);
    }
}

TEST(ProbeMedia, OnlyFfmpegStagedFallsBack) {
    ToolRoot root;
    auto app = root.app();
    // MP4 and QuickTime are read directly: to the millisecond, derived bitrate.
    for (const auto& clip : {make_clip("media_mp4", 1.5, "mp4"), make_clip("media_mov", 1.5, "mov")}) {
        Json got = probe_path(app, clip);
        EXPECT_NEAR(got["duration_seconds"].get<double>(), test::ffprobe_duration(clip), 0.001) << clip;
        EXPECT_EQ(got["size_bytes"].get<std::uint64_t>(), fs::file_size(clip));
        // The expected bitrate is worked out from the file's size and the duration just answered,
        // so this checks that the two figures fit together, not the duration itself.
        EXPECT_EQ(got["bitrate_bps"].get<std::uint64_t>(),
                  derived_bitrate(fs::file_size(clip), got["duration_seconds"].get<double>()));
    }
    // Others come from ffmpeg's summary line, which carries hundredths.
    auto mkv = make_clip("media_mkv", 1.5, "mkv");
    Json got = probe_path(app, mkv);
    // Rounding to hundredths moves a value by up to 0.005 s; the tolerance leaves a little more
    // than that.
    EXPECT_NEAR(got["duration_seconds"].get<double>(), test::ffprobe_duration(mkv), 0.0051);
    // The summary line gives the bitrate in whole kb/s, so in bits per second it is a multiple of
    // 1000.
    EXPECT_EQ(got["bitrate_bps"].get<std::uint64_t>() % 1000, 0u);
}

TEST(ProbeMedia, BadInputsGiveNullMembers) {
    TempDir dir;
    write_file(dir / "empty.mp4", "");
    write_file(dir / "notes.mp4", "these are not the frames you are looking for\n");
    // An MP4 box whose size field is 1 has its real size in the 64 bits after the type. Here that
    // is 2^63, far beyond the 116 bytes of the file (16 of header and 100 zeros), so a reader that
    // believed it would run past the end.
    write_file(dir / "hostile.mp4", std::string("\0\0\0\x01moov\x80\0\0\0\0\0\0\0", 16) + std::string(100, '\0'));
    auto staged = std::make_shared<FakeApp>();
    ToolRoot only_ffmpeg;
    // Every file is probed once with both tools and once with ffmpeg alone, and both ways must
    // give the same answer.
    for (const auto& app : {staged, only_ffmpeg.app()}) {
        struct Case {
            const char* name;
            // Null stands for a size that is not known, as for the missing file; the empty file
            // has a known size of 0.
            Json size;
            bool opened = false;  // ffmpeg opened it and found no stream
        };
        for (const Case& c : {Case{"missing.mp4", nullptr}, Case{"empty.mp4", 0}, Case{"notes.mp4", 45},
                              Case{"hostile.mp4", 116, true}}) {
            Json got = probe_path(app, dir / c.name);
            Json want = Json::object();
            want["duration_seconds"] = nullptr;
            // ffprobe fails on all of these; the fallback knows the size of regular files only.
            want["size_bytes"] = c.size;
            want["bitrate_bps"] = nullptr;
            want["streams"] = c.opened ? Json::array() : Json(nullptr);  // ffmpeg could not read them either
            want["chapter_count"] = c.opened ? Json(0) : Json(nullptr);
            // Whole objects are compared, so an extra or absent member fails as well as a wrong
            // value.
            EXPECT_EQ(got, want) << c.name;
        }
    }
}

// What is not a regular file would keep a tool waiting (a pipe without writer) or reading
// without end (a device): refused before any tool runs, by the probe and by the snapshot.
TEST(StrangeInput, IsRefusedBeforeAnyToolRuns) {
    TempDir dir;
    fs::create_directories(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    // The link has the name of a video, so only following it shows that it leads to a folder.
    fs::create_symlink(dir / "folder", dir / "link-to-folder.mp4");
    fs::path ran = dir / "a-tool-ran";
    const std::string touch = "touch '" + ran.string() + "'\nexec sleep 600";
    ToolRoot root(touch, touch);
    for (const fs::path& input : {dir / "folder", dir / "pipe", fs::path("/dev/zero"), dir / "link-to-folder.mp4"}) {
        Json path_only = Json{{"inputPath", input.string()}};
        Json with_time = Json{{"inputPath", input.string()}, {"timestampSeconds", 1}};
        // Both commands must refuse each input with the same text; only the snapshot also takes a
        // time.
        for (const auto& [command, args] : {std::pair{"probe_media", path_only}, std::pair{"trim_snapshot", with_time}}) {
            auto outcome = dispatch(root.app(), command, args);
            EXPECT_EQ(outcome.kind, CommandOutcome::Kind::Failure) << command << " " << input;
            EXPECT_EQ(outcome.failure, "File di input non valido") << command << " " << input;
        }
    }
    EXPECT_FALSE(fs::exists(ran));
}

TEST(ProbeMedia, ArgumentAndToolFailures) {
    auto app = std::make_shared<FakeApp>();
    auto missing = probe(app, Json::object());
    EXPECT_EQ(missing.kind, CommandOutcome::Kind::Failure);
    // The text must name the argument, whether it is absent, as here, or of the wrong type, as in
    // the next case.
    EXPECT_NE(missing.failure.find("inputPath"), std::string::npos) << missing.failure;
    Json numeric = Json::object();
    numeric["inputPath"] = 12;
    auto wrong = probe(app, numeric);
    EXPECT_EQ(wrong.kind, CommandOutcome::Kind::Failure);
    EXPECT_NE(wrong.failure.find("inputPath"), std::string::npos) << wrong.failure;

    TempDir empty_root;
    // The input does not exist either, yet the answer must be about the missing tools.
    auto no_tools = probe(std::make_shared<FakeApp>(std::nullopt, empty_root.path()), Json{{"inputPath", "x.mp4"}});
    EXPECT_EQ(no_tools.kind, CommandOutcome::Kind::Failure);
    EXPECT_EQ(no_tools.failure, kToolsMissingText);
}

// Stand-in ffprobes: what ffprobe hands back decides between its report and the fallback.
TEST(ProbeMedia, FfprobeFailuresFallBackSilently) {
    auto mkv = make_clip("media_mkv", 1.5, "mkv");
    const double real = test::ffprobe_duration(mkv);
    // A clip of 1.5 s cannot last 42 s or be 7 bytes long, so these figures show whether the
    // answer came from the report or from the fallback.
    const std::string good = R"({"format":{"duration":"42.000000","size":"7","bit_rate":"9"}})";
    struct Case {
        const char* name;
        std::string body;
        bool report_used;
    };
    const Case cases[] = {
        {"good report", "printf '%s' '" + good + "'", true},
        {"exit status 1", "printf '%s' '" + good + "'\nexit 1", false},
        {"killed by a signal", "printf '%s' '" + good + "'\nkill -9 $$", false},
        {"invalid UTF-8", "printf '{\"format\":{\"duration\":\"42\",\"x\":\"\\377\"}}'", false},
        {"duration as a number", R"(printf '{"format":{"duration":42}}')", false},
        {"repeated member", R"(printf '{"format":{"duration":"42","duration":"42"}}')", false},
        {"trailing garbage", "printf '%s;' '" + good + "'", false},
        {"not executable", "", false},
    };
    for (const auto& c : cases) {
        // An empty body would leave ffprobe out, so a harmless script is written first and then
        // loses its execute permission: the file is there but cannot be run.
        ToolRoot root(c.body.empty() ? "true" : c.body);
        if (c.body.empty()) fs::permissions(root.dir / "ffmpeg" / "ffprobe", fs::perms::owner_read | fs::perms::owner_write);
        Json got = probe_path(root.app(), mkv);
        if (c.report_used) {
            // The report's texts become numbers in the answer. It lists neither streams nor
            // chapters, so both stay null rather than empty.
            EXPECT_EQ(got.dump(), R"({"duration_seconds":42.0,"size_bytes":7,"bitrate_bps":9,"streams":null,"chapter_count":null})")
                << c.name;
        } else {
            ASSERT_TRUE(got["duration_seconds"].is_number()) << c.name << ": " << got.dump();
            // The fallback reads a Matroska file through ffmpeg's summary line, hence the
            // tolerance for hundredths.
            EXPECT_NEAR(got["duration_seconds"].get<double>(), real, 0.0051) << c.name;
            EXPECT_EQ(got["size_bytes"].get<std::uint64_t>(), fs::file_size(mkv)) << c.name;
        }
    }
}

TEST(ProbeMedia, ReportWithoutFormatAnswersNullsWithoutFallback) {
    TempDir marks;
    fs::path ran = marks / "ffmpeg-ran";
    ToolRoot root(R"(printf '{"streams":[{"duration":"5.0","bit_rate":"100"}]}')", "touch '" + ran.string() + "'");
    auto clip = make_clip("media_mp4", 1.5, "mp4");
    Json got = probe_path(root.app(), clip);
    // The streams are listed as the report gives them; the three figures stay null.
    MediaStream listed;
    // Everything but the bitrate keeps its default in the expected stream. The stream's duration
    // of 5.0 must not be taken for the file's, which stays null.
    listed.bitrate_bps = 100;
    EXPECT_EQ(got.dump(), R"({"duration_seconds":null,"size_bytes":null,"bitrate_bps":null,"streams":[)" +
                              to_json(listed).dump() + R"(],"chapter_count":null})");
    // The report could be read, so the lack of a format section is an answer in itself and ffmpeg
    // is not asked.
    EXPECT_FALSE(fs::exists(ran));
}

TEST(ProbeMedia, FfprobeArgumentVectorAndDashPaths) {
    TempDir marks;
    fs::path args_file = marks / "args";
    // Writes each argument on a line of its own, then prints an empty format section, which is
    // enough to count as a report.
    ToolRoot root("for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + args_file.string() + "'; done\nprintf '{\"format\":{}}'");
    probe_path(root.app(), "-v.mp4");
    // The "./" put before the name keeps ffprobe from taking a path with a leading dash for an
    // option.
    EXPECT_EQ(test::read_file(args_file), "-v\nerror\n-print_format\njson\n-show_format\n-show_streams\n-show_chapters\n./-v.mp4\n");

    // The real tools on a relative file named like an option.
    TempDir work;
    auto clip = make_clip("media_mkv", 1.5, "mkv");
    fs::copy_file(clip, work / "-i.mkv");
    // The working folder belongs to the whole process, so it is kept here and put back before the
    // checks and before the temporary folder is removed.
    auto previous = fs::current_path();
    fs::current_path(work.path());
    Json with_ffprobe = probe_path(std::make_shared<FakeApp>(), "-i.mkv");
    ToolRoot only_ffmpeg;
    Json with_ffmpeg = probe_path(only_ffmpeg.app(), "-i.mkv");
    fs::current_path(previous);
    EXPECT_NEAR(with_ffprobe["duration_seconds"].get<double>(), test::ffprobe_duration(clip), 0.0005);
    // The same clip is held to a wider tolerance here, because without ffprobe the duration comes
    // in hundredths.
    EXPECT_NEAR(with_ffmpeg["duration_seconds"].get<double>(), test::ffprobe_duration(clip), 0.0051);
}

}  // namespace
}  // namespace mavrix
