// The probe of a file is made once while the file stays the same: the window's probe, the
// queue's add and the conversion pre-flight share it. Counted with the real ffprobe behind a
// wrapper that notes each of its runs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "commands/dispatcher.hpp"
#include "probe/probe_store.hpp"
#include "tools/process.hpp"
#include "host/events.hpp"
#include "queue/queue_store.hpp"
#include "support/fake_app.hpp"
#include "support/fixtures.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::FakeApp;
using test::TempDir;

// Each test gets its own folder, its own copy of the clip and an app rooted in that folder. The
// tests change the copy or the stored probe, start work through the dispatcher, and then compare
// the number of reports asked of ffprobe with the number expected. Members are initialised in the
// order they are declared, so dir has to stay ahead of the paths and the app made from it.
class ProbeReuse : public ::testing::Test {
protected:
    // The clip is encoded once for the whole suite; tests alter only their own copies of it.
    static void SetUpTestSuite() { clip_ = new fs::path(test::make_clip("probe-reuse", 0.4, "mp4", {}, "32x32")); }
    static void TearDownTestSuite() { delete clip_; }
    static fs::path* clip_;

    TempDir dir;
    const fs::path reports = dir / "reports.log";
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>(std::nullopt, dir.path());

    // The script pads its arguments with spaces so that "-show_format" matches as a whole word,
    // and other uses of ffprobe are not counted. It then replaces itself with the real ffprobe,
    // whose output and exit status reach the caller unchanged.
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
        // The log appears with the first report, so no file means no runs.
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
        // Events of earlier conversions stay in the app, so the wait is for the running total: the
        // second conversion ends when done and error events together make 2. Counting errors too
        // lets a failed conversion end the wait at once, and the check after it reports the
        // failure.
        ASSERT_TRUE(test::eventually([&] {
            return app->events_named(kEventDone).size() + app->events_named(kEventError).size() ==
                   static_cast<std::size_t>(conversions_);
        }));
        ASSERT_EQ(app->events_named(kEventError).size(), 0u);
        EXPECT_GT(test::ffprobe_duration(output), 0.2);
    }

    // Gives the file back the modification time it had, to the nanosecond.
    static void restore_mtime(const fs::path& path, const struct stat& before) {
        // utimensat takes the access time first and the modification time second.
        const timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    static struct stat stat_of(const fs::path& path) {
        struct stat st{};
        // A function that returns a value cannot use ASSERT, so a failed stat is noted and the
        // zeroed struct is returned.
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
             // The times are read before the append and put back after it, so the modification
             // time cannot give the change away and the size has to.
             const struct stat before = stat_of(input);
             std::ofstream(input, std::ios::app) << '\0';
             restore_mtime(input, before);
         }},
        {"another file of the same size and time under the name",
         [&] {
             // The twin exists beside the input before it is renamed over it, so it must have
             // another inode. Name, size and modification time are the same as before.
             const struct stat before = stat_of(input);
             const fs::path twin = dir / "twin.mp4";
             fs::copy_file(input, twin);
             fs::rename(twin, input);
             restore_mtime(input, before);
         }},
    };
    // The first probe counts as 1 and each of the three changes adds one, so the test ends at 4.
    int expected = 1;
    for (const auto& change : changes) {
        change.make();
        convert();
        // The conversion after a change must ask for exactly one new report, and the probe that
        // follows must ask for none.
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
    // Adding to the queue makes the only report; the conversion at the end of the test must still
    // find 1.
    EXPECT_EQ(report_runs(), 1);
    ASSERT_TRUE(added.value.at(0).contains("duration_seconds"));
    EXPECT_NEAR(added.value[0]["duration_seconds"].get<double>(), 0.4, 0.1);
    // Kept in the queue's file too.
    QueueStore reread(dir / "queue.json");
    ASSERT_EQ(reread.items().size(), 1u);
    // The comparison is exact: the duration must come back from the queue's file as the same
    // double that the command answered.
    EXPECT_EQ(reread.items()[0].duration_seconds, added.value[0]["duration_seconds"].get<double>());
    convert();
    EXPECT_EQ(report_runs(), 1);
}

// Two real mavrix-cli processes: the probe the first made is the second's pre-flight's.
TEST_F(ProbeReuse, AnotherProcessReusesTheProbeWhileTheFileIsUnchanged) {
    fs::copy_file(test::built_cli(), dir / "mavrix-cli");  // it finds the tools beside it
    auto cli = [&](const std::string& command, const Json& args) {
        auto run = run_captured(ProcessCommand{(dir / "mavrix-cli").string(), {command, args.dump()}}, true, true);
        // ASSERT leaves only this lambda, so the test itself goes on after a command that could
        // not be run.
        ASSERT_TRUE(run.ok()) << run.error();
        EXPECT_TRUE(run->status.success()) << command << ": " << run->err;
    };
    int outputs = 0;
    auto convert_in_a_process = [&] {
        const fs::path output = dir / ("cli" + std::to_string(++outputs) + ".mkv");
        cli("start_conversion", Json{{"request",
                                      {{"input_path", input.string()}, {"output_path", output.string()},
                                       {"container", "mkv"}, {"hw", "none"}, {"vcodec", "h264"}, {"acodec", "aac"}}}});
        EXPECT_TRUE(fs::exists(output));
    };
    const auto folder = probe_store_folder();
    ASSERT_TRUE(folder);
    const struct stat st = stat_of(input);
    // Entries are named by device and inode. None of the cases below replaces the input file, so
    // this path stays right for the whole test.
    const fs::path entry = *folder / (std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + ".json");

    cli("probe_media", Json{{"inputPath", input.string()}});
    ASSERT_EQ(report_runs(), 1);
    ASSERT_TRUE(fs::exists(entry));
    // Masked to the permission bits, the mode must be 0600: the owner may read and write, and
    // others may do nothing.
    EXPECT_EQ(fs::status(entry).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    convert_in_a_process();
    EXPECT_EQ(report_runs(), 1);

    // Each case is probed again once, and its new entry serves the next process.
    struct Case {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"a changed file", [&] { test::set_mtime(input, 2'000'000); }},
        {"a damaged entry", [&] { test::write_file(entry, "{\"version\":1,\"key\""); }},
        {"an entry for other tools",
         [&] {
             // Only the tool path in the key is altered, so the file still matches and the entry
             // must be turned down for the tool alone.
             Json j = Json::parse(test::read_file(entry));
             j["key"]["ffprobe_path"] = "/usr/bin/ffprobe-other";
             test::write_file(entry, j.dump());
         }},
        {"a report that is not one",
         [&] {
             Json j = Json::parse(test::read_file(entry));
             // The entry stays readable JSON with a matching key; only the report inside it is an
             // array where a report is an object.
             j["report"] = "[]";
             test::write_file(entry, j.dump());
         }},
    };
    // Four cases add one report each, so the count ends at 5. The second conversion of each case
    // runs in a new process, which can know the probe only from the entry the first one left.
    int expected = 1;
    for (const auto& c : cases) {
        c.make();
        convert_in_a_process();
        EXPECT_EQ(report_runs(), ++expected) << c.what;
        convert_in_a_process();
        EXPECT_EQ(report_runs(), expected) << c.what;
    }
}

}  // namespace
}  // namespace mavrix
