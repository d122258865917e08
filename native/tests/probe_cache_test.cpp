// The probe of a file is made once while the file stays the same: the window's probe, the
// queue's add and the conversion pre-flight share it. Counted with the real ffprobe behind a
// wrapper that notes each of its runs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "commands/dispatcher.hpp"
#include "host/events.hpp"
#include "queue/queue_store.hpp"
#include "support/fake_app.hpp"
#include "support/fixtures.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::FakeApp;
using test::TempDir;

class ProbeReuse : public ::testing::Test {
protected:
    static void SetUpTestSuite() { clip_ = new fs::path(test::make_clip("probe-reuse", 0.4, "mp4", {}, "32x32")); }
    static void TearDownTestSuite() { delete clip_; }
    static fs::path* clip_;

    TempDir dir;
    const fs::path reports = dir / "reports.log";
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>(std::nullopt, dir.path());

    void SetUp() override {
        // The real tools; ffprobe notes each report it is asked for.
        test::write_script(dir / "ffmpeg" / "ffprobe",
                           "case \" $* \" in *' -show_format '*) echo report >> '" + reports.string() + "';; esac\n"
                           "exec '" + test::staged_ffprobe().string() + "' \"$@\"");
        fs::create_symlink(test::staged_ffmpeg(), dir / "ffmpeg" / "ffmpeg");
        fs::copy_file(*clip_, input);
    }

    const fs::path input = dir / "in.mp4";

    int report_runs() const {
        if (!fs::exists(reports)) return 0;
        std::ifstream in(reports);
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }

    CommandOutcome probe() { return dispatch(app, "probe_media", Json{{"inputPath", input.string()}}); }

    // A whole conversion of the input; each one's output is new.
    void convert() {
        const fs::path output = dir / ("out" + std::to_string(++conversions_) + ".mkv");
        auto answer = dispatch(app, "start_conversion",
                               Json{{"request",
                                     {{"input_path", input.string()}, {"output_path", output.string()},
                                      {"container", "mkv"}, {"hw", "none"}, {"vcodec", "h264"}, {"acodec", "aac"}}}});
        ASSERT_EQ(answer.kind, CommandOutcome::Kind::Value) << answer.failure;
        ASSERT_TRUE(test::eventually([&] {
            return app->events_named(kEventDone).size() + app->events_named(kEventError).size() ==
                   static_cast<std::size_t>(conversions_);
        }));
        ASSERT_EQ(app->events_named(kEventError).size(), 0u);
        EXPECT_GT(test::ffprobe_duration(output), 0.2);
    }

    // Gives the file back the modification time it had, to the nanosecond.
    static void restore_mtime(const fs::path& path, const struct stat& before) {
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    static struct stat stat_of(const fs::path& path) {
        struct stat st{};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return st;
    }

private:
    int conversions_ = 0;
};

fs::path* ProbeReuse::clip_ = nullptr;

TEST_F(ProbeReuse, ThePreflightReusesTheProbeOfAnUnchangedFileAndProbesAChangedOneAgain) {
    // The window's probe, then two conversions of the same file: one report in all.
    ASSERT_EQ(probe().kind, CommandOutcome::Kind::Value);
    ASSERT_EQ(report_runs(), 1);
    convert();
    convert();
    EXPECT_EQ(report_runs(), 1);

    // Each change of what tells a file apart is probed afresh, once.
    struct Change {
        const char* what;
        std::function<void()> make;
    } changes[] = {
        {"modification time", [&] { test::set_mtime(input, 1'000'000); }},
        {"size, same modification time",
         [&] {
             const struct stat before = stat_of(input);
             std::ofstream(input, std::ios::app) << '\0';
             restore_mtime(input, before);
         }},
        {"another file of the same size and time under the name",
         [&] {
             const struct stat before = stat_of(input);
             const fs::path twin = dir / "twin.mp4";
             fs::copy_file(input, twin);
             fs::rename(twin, input);
             restore_mtime(input, before);
         }},
    };
    int expected = 1;
    for (const auto& change : changes) {
        change.make();
        convert();
        EXPECT_EQ(report_runs(), ++expected) << change.what;
        // And kept again for the next start.
        ASSERT_EQ(probe().kind, CommandOutcome::Kind::Value);
        EXPECT_EQ(report_runs(), expected) << change.what;
    }
}

TEST_F(ProbeReuse, TheQueuesAddProbesOnceForThePreflightAndKeepsTheDuration) {
    app->use_queue(dir / "queue.json");
    auto added = dispatch(app, "queue_add",
                          Json{{"requests", Json::array({{{"input_path", input.string()},
                                                          {"output_path", (dir / "queued.mkv").string()},
                                                          {"container", "mkv"}, {"hw", "none"}, {"vcodec", "h264"},
                                                          {"acodec", "aac"}}})}});
    ASSERT_EQ(added.kind, CommandOutcome::Kind::Value) << added.failure;
    EXPECT_EQ(report_runs(), 1);
    ASSERT_TRUE(added.value.at(0).contains("duration_seconds"));
    EXPECT_NEAR(added.value[0]["duration_seconds"].get<double>(), 0.4, 0.1);
    // Kept in the queue's file too.
    QueueStore reread(dir / "queue.json");
    ASSERT_EQ(reread.items().size(), 1u);
    EXPECT_EQ(reread.items()[0].duration_seconds, added.value[0]["duration_seconds"].get<double>());
    convert();
    EXPECT_EQ(report_runs(), 1);
}

}  // namespace
}  // namespace mavrix
