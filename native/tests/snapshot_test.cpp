// The trim_snapshot command: input checks, the private folder, the cache, and the frame
// the real ffmpeg writes. TMPDIR points into a fresh folder for every test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/snapshot/snapshot_naming.hpp"
#include "convert/snapshot/trim_snapshot.hpp"
#include "commands/dispatcher.hpp"
#include "support/fake_app.hpp"
#include "support/fixtures.hpp"
#include "host/text.hpp"
#include "tools/private_dir.hpp"
#include "tools/tool_locator.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::FakeApp;
using test::TempDir;

// A fake ffmpeg that logs each run's arguments (one per line, runs separated by "---")
// and writes a few bytes to its last argument.
constexpr const char* kRecordingFfmpeg = R"(log="$(dirname "$0")/runs.log"
printf '%s\n' "$@" >> "$log"
echo --- >> "$log"
for last; do :; done
printf 'not really a jpeg' > "$last")";

// Runs the trim_snapshot command from its input checks to the JPEG on disk. A request passes the
// tool lookup, the input test, the private folder check and the look at an existing frame before
// ffmpeg starts, and tests pin this order by seeing which error wins and what was left untouched.
// The fixture sends TMPDIR to a fresh folder and works out the expected path by itself from the
// naming functions. Most tests put a script in place of ffmpeg and count its runs, which tells a
// cached answer from a new frame; the others use the real program and read the picture's size or
// bytes.
struct JpegSize {
    unsigned width = 0;
    unsigned height = 0;
    bool operator==(const JpegSize&) const = default;
};

// The frame size from the first start-of-frame marker.
std::optional<JpegSize> jpeg_size(const std::string& bytes) {
    // char may be signed, and then 0xFF would widen to a negative number and match none of the
    // markers. Going through unsigned char keeps bytes in 0 to 255.
    auto byte = [&](std::size_t i) -> unsigned { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return std::nullopt;
    std::size_t pos = 2;
    // The frame header is read up to pos + 8, so this bound keeps each access inside the data, and
    // a cut-off file ends the loop.
    while (pos + 9 < bytes.size()) {
        if (byte(pos) != 0xFF) return std::nullopt;
        const unsigned marker = byte(pos + 1);
        // The length is big-endian and counts its own two bytes but not the two of the marker.
        const std::size_t length = (byte(pos + 2) << 8) | byte(pos + 3);
        // C0 to CF are start-of-frame markers apart from three: C4 holds Huffman tables, C8 is
        // reserved and CC sets arithmetic coding.
        const bool start_of_frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // Height is stored before width: 02 1C at pos + 5 is 540, and 03 C0 at pos + 7 is 960.
        if (start_of_frame)
            return JpegSize{(byte(pos + 7) << 8) | byte(pos + 8), (byte(pos + 5) << 8) | byte(pos + 6)};
        // Skips the marker and its segment: a segment at 2 with length 16 puts the next marker at
        // 20.
        pos += 2 + length;
    }
    return std::nullopt;
}

std::vector<fs::path> entries_of(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error code, a folder that can't be opened gives an empty list instead of an
    // exception. An empty result therefore doesn't prove that the folder exists.
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename());
    // Directory order is unspecified, so the names are sorted to make lists comparable.
    std::sort(out.begin(), out.end());
    return out;
}

class SnapshotTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The optional keeps "was not set" apart from "was set to an empty text", so that the
        // restore can unset the variable again.
        if (const char* old = std::getenv("TMPDIR")) saved_tmpdir_ = old;
        ::setenv("TMPDIR", tmp_.path().c_str(), 1);
        // The script in place of ffmpeg never decodes its input, so any regular file will do.
        write_file(input_, "some input bytes");
    }
    // The environment belongs to the whole process, so without this later tests would inherit a
    // folder that belonged to this one.
    void TearDown() override { restore_tmpdir(); }

    void restore_tmpdir() {
        if (saved_tmpdir_)
            ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    // Clips live in the shared per-process media folder, made under the real TMPDIR.
    fs::path clip(const std::string& name, double seconds, const std::string& size) {
        // The variable is switched back before returning, so a command run after this call sees
        // the test's own folder again.
        restore_tmpdir();
        fs::path made = test::make_clip(name, seconds, "mp4", {"-preset", "ultrafast"}, size);
        ::setenv("TMPDIR", tmp_.path().c_str(), 1);
        return made;
    }

    // Worked out here instead of asking private_temp_dir(), which creates the folder. That lets a
    // test check that it is absent, or plant something in its place first.
    fs::path private_dir() const { return tmp_.path() / ("mavrix-" + std::to_string(::geteuid())); }

    // Applies the same rounding as the command, so 12.3 and 12.5 give the same path.
    fs::path snapshot_path(const std::string& input, double seconds) const {
        return private_dir() /
               snapshot_file_name(snapshot_cache_key(input), snapshot_milliseconds(quantise_snapshot_time(seconds)));
    }

    // An app whose only tool is the given fake ffmpeg script.
    std::unique_ptr<FakeApp> fake_ffmpeg_app(const std::string& body) {
        // The script always goes to the same place, so a second call replaces it, while runs.log
        // stays and the count goes on.
        test::write_script(tools_.path() / "ffmpeg", body);
        return std::make_unique<FakeApp>(tools_.path(), std::nullopt);
    }

    int fake_runs() const {
        const std::string log = test::read_file(tools_.path() / "runs.log");
        int runs = 0;
        // Each run ends its block with a "---" line, so counting those lines counts the runs. The
        // search steps on by one character to get past the match just found.
        for (std::size_t at = log.find("---\n"); at != std::string::npos; at = log.find("---\n", at + 1)) ++runs;
        return runs;
    }

    static void write_file(const fs::path& path, const std::string& content) { test::write_file(path, content); }

    TempDir tmp_;    // the system temporary directory for the command
    TempDir tools_;  // the fake ffmpeg's folder
    TempDir work_;   // inputs and things outside the private folder
    // Members are initialised in order of declaration, so this has to stay below work_.
    fs::path input_ = work_ / "input.mp4";
    std::optional<std::string> saved_tmpdir_;
};

TEST_F(SnapshotTest, RealFfmpegWritesOneFrameAtMost960PixelsWide) {
    struct Case {
        std::string size;
        JpegSize expected;
    };
    // The wide clip is halved to 960x540, while the narrow one keeps its size and is not enlarged.
    const std::vector<Case> cases{{"1920x1080", {960, 540}}, {"320x240", {320, 240}}};
    FakeApp app;
    for (const auto& c : cases) {
        const std::string input = clip("snap_" + c.size, 1, c.size).string();
        auto answer = trim_snapshot(app, app.state(), input, 0.3);
        ASSERT_TRUE(answer.ok()) << answer.error();
        // 0.3 s is 0.6 halves, which rounds to one, so the frame is taken at 0.5 s and the name
        // ends in _500.
        EXPECT_EQ(*answer, snapshot_path(input, 0.5).string());
        EXPECT_TRUE(answer->ends_with("_500.jpg")) << *answer;
        EXPECT_EQ(jpeg_size(test::read_file(*answer)), c.expected) << c.size;
    }
    struct stat st {};
    // lstat looks at the entry itself, so a link to a folder with the right mode would not pass
    // for the folder. The mask also covers the setuid, setgid and sticky bits.
    ASSERT_EQ(::lstat(private_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(SnapshotTest, ASecondRequestInTheSameHalfSecondIsAnsweredFromTheCache) {
    auto app = fake_ffmpeg_app(kRecordingFfmpeg);
    const std::string input = input_.string();

    auto first = trim_snapshot(*app, app->state(), input, 12.3);
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(*first, snapshot_path(input, 12.3).string());
    EXPECT_TRUE(first->ends_with("_12500.jpg")) << *first;
    ASSERT_EQ(fake_runs(), 1);
    std::string expected_log;
    // Comparing the whole log fixes the number, order and text of the arguments. It shows that
    // ffmpeg is given the rounded 12.5, not the requested 12.3, and writes to the very path that
    // is answered.
    for (const auto& arg : snapshot_ffmpeg_args(input, 12.5, *first)) expected_log += arg + "\n";
    EXPECT_EQ(test::read_file(tools_.path() / "runs.log"), expected_log + "---\n");

    // 12.4 s is 24.8 halves and rounds to 25, the same as 12.3 with 24.6, so the count stays at
    // one.
    auto second = trim_snapshot(*app, app->state(), input, 12.4);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(fake_runs(), 1);

    // 12.8 s is 25.6 halves and rounds to 26, so this is a different frame at 13 s.
    auto next = trim_snapshot(*app, app->state(), input, 12.8);
    ASSERT_TRUE(next.ok()) << next.error();
    EXPECT_TRUE(next->ends_with("_13000.jpg")) << *next;
    EXPECT_EQ(fake_runs(), 2);
}

TEST_F(SnapshotTest, TheDispatcherRoutesTheCommandAndTakesAnIntegerTime) {
    std::shared_ptr<FakeApp> app = fake_ffmpeg_app(kRecordingFfmpeg);
    // The 12 is stored as a JSON integer, so a reader that took floating-point numbers alone would
    // refuse it.
    auto outcome = dispatch(app, "trim_snapshot", Json{{"inputPath", input_.string()}, {"timestampSeconds", 12}});
    ASSERT_EQ(outcome.kind, CommandOutcome::Kind::Value) << outcome.failure;
    EXPECT_EQ(outcome.value, Json(snapshot_path(input_.string(), 12).string()));
    EXPECT_TRUE(fs::is_regular_file(snapshot_path(input_.string(), 12)));
}

TEST_F(SnapshotTest, FfmpegFailuresAnswerItsTrimmedTextOrAPlainFailure) {
    struct Case {
        std::string script;
        std::string expected;
    };
    // Blank output counts as no text, and death by a signal is handled like a failing exit. The
    // byte \377 can't occur in UTF-8 and comes back as the replacement character, EF BF BD, which
    // keeps the answer valid text.
    const std::vector<Case> cases{
        {"exit 1", "ffmpeg fallito"},
        {R"(printf ' \n\t \n' >&2; exit 1)", "ffmpeg fallito"},
        {"kill -9 $$", "ffmpeg fallito"},
        {R"(printf '\n  errore: \377 rotto \n' >&2; exit 3)", "errore: \xEF\xBF\xBD rotto"},
        // A zero exit with nothing written, as ffmpeg does for a time past the end.
        {"exit 0", "Nessun fotogramma estratto a 12.500 s: il tempo supera probabilmente la fine del video"},
    };
    for (const auto& c : cases) {
        auto app = fake_ffmpeg_app(c.script);
        auto answer = trim_snapshot(*app, app->state(), input_.string(), 12.3);
        ASSERT_FALSE(answer.ok()) << c.script;
        EXPECT_EQ(answer.error(), c.expected) << c.script;
        // All cases ask for the same input and time, so a file left behind by one could be taken
        // for a cached frame by the next.
        EXPECT_EQ(entries_of(private_dir()), std::vector<fs::path>{}) << c.script;
    }
}

TEST_F(SnapshotTest, AnFfmpegThatCannotStartIsNamedWithTheSystemsReason) {
    // The file exists but can't be executed, so the lookup succeeds and the start itself is what
    // fails.
    write_file(tools_.path() / "ffmpeg", "not executable");
    ::chmod((tools_.path() / "ffmpeg").c_str(), 0644);
    FakeApp app(tools_.path(), std::nullopt);
    auto answer = trim_snapshot(app, app.state(), input_.string(), 1);
    ASSERT_FALSE(answer.ok());
    const std::string prefix = "Impossibile avviare ffmpeg: ";
    EXPECT_TRUE(answer.error().starts_with(prefix)) << answer.error();
    // Asks for some reason after the prefix without fixing its wording, which comes from the
    // system.
    EXPECT_GT(answer.error().size(), prefix.size());
}

TEST_F(SnapshotTest, TheToolLookupComesBeforeTheInputTest) {
    TempDir empty;
    FakeApp app(empty.path(), empty.path());
    // The input is a folder and would be refused as well, so getting the tools text shows which
    // check runs first.
    auto answer = trim_snapshot(app, app.state(), work_.path().string(), 1);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), kToolsMissingText);
}

TEST_F(SnapshotTest, AnInputThatIsNotARegularFileIsRefusedBeforeAnythingIsWritten) {
    fs::create_directory_symlink(work_.path(), work_ / "folder-link");
    fs::create_symlink(work_ / "missing.mp4", work_ / "dangling-link");
    auto app = fake_ffmpeg_app(kRecordingFfmpeg);
    for (const fs::path& bad : {work_.path(), work_ / "missing.mp4", work_ / "folder-link", work_ / "dangling-link"}) {
        auto answer = trim_snapshot(*app, app->state(), bad.string(), 3);
        ASSERT_FALSE(answer.ok()) << bad;
        EXPECT_EQ(answer.error(), "File di input non valido") << bad;
    }
    EXPECT_EQ(fake_runs(), 0);
    // The private folder doesn't exist yet, so the input test has to come before its creation.
    EXPECT_FALSE(fs::exists(private_dir()));

    // A link to a regular file is followed.
    fs::create_symlink(input_, work_ / "file-link");
    // The check looks at what a link leads to: the two links refused above end at a folder and at
    // nothing.
    auto linked = trim_snapshot(*app, app->state(), (work_ / "file-link").string(), 3);
    EXPECT_TRUE(linked.ok()) << linked.error();
}

TEST_F(SnapshotTest, InputsOnlyFfmpegCanJudgeGetItsOwnText) {
    const std::string undecodable = (work_ / "broken.mp4").string();
    write_file(undecodable, "this is not a video");
    struct Case {
        std::string input;
        std::string expected_part;
    };
    const std::vector<Case> cases{
        // No input test for empty paths; ffmpeg answers.
        {"   ", "No such file or directory"},
        {"", "No such file or directory"},
        // The test uses the trimmed path, ffmpeg gets the text unchanged.
        {" " + input_.string() + " ", "No such file or directory"},
        {undecodable, "Invalid data found when processing input"},
    };
    // The real program is needed, since the expected parts are its own messages.
    FakeApp app;
    for (const auto& c : cases) {
        auto answer = trim_snapshot(app, app.state(), c.input, 2);
        ASSERT_FALSE(answer.ok()) << '"' << c.input << '"';
        EXPECT_NE(answer.error().find(c.expected_part), std::string::npos) << answer.error();
        // Trimming the answer again changes nothing, so ffmpeg's closing newline has already been
        // removed.
        EXPECT_EQ(answer.error(), std::string(trim(answer.error())));
    }
    EXPECT_EQ(entries_of(private_dir()), std::vector<fs::path>{});
    // The private folder is the single entry, so no scratch file was left beside it either.
    EXPECT_EQ(entries_of(tmp_.path()), std::vector<fs::path>{private_dir().filename()});
}

TEST_F(SnapshotTest, ATimePastTheEndIsAFailureAndWritesNothing) {
    const std::string input = clip("snap_320x240", 1, "320x240").string();
    FakeApp app;
    // The clip lasts one second, so there is no frame to take at 60 s.
    auto answer = trim_snapshot(app, app.state(), input, 60);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Nessun fotogramma estratto a 60.000 s: il tempo supera probabilmente la fine del video");
    EXPECT_EQ(entries_of(private_dir()), std::vector<fs::path>{});
}

// "-" alone would be standard input, and a relative output path starting with "-" an option.
TEST_F(SnapshotTest, PathsStartingWithADashAreNotReadAsOptions) {
    const fs::path source = clip("snap_320x240", 1, "320x240");
    fs::copy_file(source, work_ / "-");
    fs::create_directory(work_ / "-tmp");
    // The working directory is shared by the whole process, so it is saved before the test moves
    // into work_.
    const fs::path cwd = fs::current_path();
    fs::current_path(work_.path());
    ::setenv("TMPDIR", "-tmp", 1);
    FakeApp app;
    auto answer = trim_snapshot(app, app.state(), "-", 0.3);
    // Restored before the first assertion, because a failing ASSERT leaves the test at once and
    // later tests would run in the wrong folder.
    fs::current_path(cwd);
    ASSERT_TRUE(answer.ok()) << answer.error();
    // The answer stays relative, just as TMPDIR is, and doesn't show the "./" that ffmpeg's
    // arguments get.
    const fs::path expected = fs::path("-tmp") / ("mavrix-" + std::to_string(::geteuid())) /
                              snapshot_file_name(snapshot_cache_key("-"), 500);
    EXPECT_EQ(*answer, expected.string());
    // The working directory has been put back by now, so the relative answer has to be resolved
    // against work_.
    EXPECT_EQ(jpeg_size(test::read_file(work_ / expected)), (JpegSize{320, 240}));
}

TEST_F(SnapshotTest, ANonRegularEntryAtTheSnapshotPathIsRefusedNotWrittenThrough) {
    const fs::path victim = work_ / "victim.txt";
    const fs::path elsewhere = work_ / "created-through-link.jpg";
    write_file(victim, "keep me");
    struct Case {
        std::string name;
        // A plain function pointer takes only lambdas without captures, so the paths are handed
        // over as arguments.
        void (*plant)(const fs::path& at, const fs::path& victim, const fs::path& elsewhere);
    };
    const std::vector<Case> cases{
        {"link to a file", [](const fs::path& at, const fs::path& v, const fs::path&) { fs::create_symlink(v, at); }},
        {"dangling link", [](const fs::path& at, const fs::path&, const fs::path& e) { fs::create_symlink(e, at); }},
        {"folder", [](const fs::path& at, const fs::path&, const fs::path&) { fs::create_directory(at); }},
        {"pipe", [](const fs::path& at, const fs::path&, const fs::path&) { ::mkfifo(at.c_str(), 0600); }},
    };
    auto app = fake_ffmpeg_app(kRecordingFfmpeg);
    double seconds = 1;
    for (const auto& c : cases) {
        // Creates the private folder, so that the entry can be planted inside it before the
        // command looks there.
        ASSERT_TRUE(private_temp_dir().ok());
        const fs::path at = snapshot_path(input_.string(), seconds);
        c.plant(at, victim, elsewhere);
        auto answer = trim_snapshot(*app, app->state(), input_.string(), seconds);
        ASSERT_FALSE(answer.ok()) << c.name;
        EXPECT_TRUE(answer.error().starts_with("Anteprima non sicura: " + at.string())) << answer.error();
        // The planted entries are not removed, so each case moves on a second to get a name of its
        // own.
        seconds += 1;
    }
    // No run at all, so the entry is examined before ffmpeg starts. With the pipe this also avoids
    // a hang, as opening one for writing waits for a reader.
    EXPECT_EQ(fake_runs(), 0);
    EXPECT_EQ(test::read_file(victim), "keep me");
    // symlink_status doesn't follow links, so a dangling link at this path would be noticed too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere)));
}

TEST_F(SnapshotTest, AnUnsafePrivateFolderIsRefused) {
    struct Case {
        std::string name;
        bool needs_root;
        void (*make)(const fs::path& dir, const fs::path& elsewhere);
    };
    const std::vector<Case> cases{
        {"link to a folder", false,
         [](const fs::path& dir, const fs::path& e) {
             // The target has the right owner and mode and would pass if the link were followed,
             // so being a link is the one reason to refuse it.
             fs::create_directory(e);
             ::chmod(e.c_str(), 0700);
             fs::create_directory_symlink(e, dir);
         }},
        {"open to others", false,
         [](const fs::path& dir, const fs::path&) {
             // The mode given at creation depends on the umask, so chmod sets it exactly. 0755
             // lets group and others list and enter the folder.
             fs::create_directory(dir);
             ::chmod(dir.c_str(), 0755);
         }},
        {"a plain file", false, [](const fs::path& dir, const fs::path&) { test::write_file(dir, ""); }},
        {"another owner", true,
         [](const fs::path& dir, const fs::path&) {
             // The mode is right here, so the foreign owner is the only thing left to object to.
             fs::create_directory(dir);
             ::chmod(dir.c_str(), 0700);
             (void)::chown(dir.c_str(), 4242, 4242);
         }},
    };
    auto app = fake_ffmpeg_app(kRecordingFfmpeg);
    for (const auto& c : cases) {
        if (c.needs_root && ::geteuid() != 0) continue;  // only root can give a folder away
        // The pointer difference gives the case's index, which works because c refers to the
        // element inside the vector. With a copy in the loop it would be meaningless.
        const fs::path elsewhere = work_ / ("target-" + std::to_string(&c - cases.data()));
        c.make(private_dir(), elsewhere);
        auto answer = trim_snapshot(*app, app->state(), input_.string(), 1);
        ASSERT_FALSE(answer.ok()) << c.name;
        EXPECT_TRUE(answer.error().starts_with("Cartella temporanea privata non sicura")) << answer.error();
        // Matters for the link case, where a write through the link would show up here. In the
        // other cases this folder was never made, and the list is empty for that reason.
        EXPECT_EQ(entries_of(elsewhere), std::vector<fs::path>{}) << c.name;
        // Clears the place for the next case. remove_all deletes a link itself and leaves its
        // target.
        fs::remove_all(private_dir());
    }
    EXPECT_EQ(fake_runs(), 0);
}

TEST_F(SnapshotTest, AnInputChangedSinceTheFrameWasMadeGetsANewFrameUnderTheSameName) {
    auto app = fake_ffmpeg_app(kRecordingFfmpeg);
    const std::string input = input_.string();
    auto first = trim_snapshot(*app, app->state(), input, 2);
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_EQ(fake_runs(), 1);
    // The frame made after the input's last change is the cache.
    ASSERT_TRUE(trim_snapshot(*app, app->state(), input, 2).ok());
    EXPECT_EQ(fake_runs(), 1);

    // Written again later: a new frame, same name.
    test::set_mtime(*first, std::time(nullptr) - 100);
    write_file(input_, "other input bytes");
    auto again = trim_snapshot(*app, app->state(), input, 2);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(fake_runs(), 2);

    // Replaced by a file whose own modification time is older (moved into place): the
    // move itself counts as the change.
    test::set_mtime(*first, std::time(nullptr) - 100);
    const fs::path older = work_ / "older.mp4";
    write_file(older, "an old file");
    // The input's modification time is now 10000 s old and the frame's 100 s, so comparing those
    // two alone would still call the frame current.
    test::set_mtime(older, std::time(nullptr) - 10000);
    fs::rename(older, input_);
    ASSERT_TRUE(trim_snapshot(*app, app->state(), input, 2).ok());
    EXPECT_EQ(fake_runs(), 3);
    // The new frame settles the matter: an input with an old modification time doesn't cause a
    // fresh run on each request.
    EXPECT_TRUE(trim_snapshot(*app, app->state(), input, 2).ok());
    EXPECT_EQ(fake_runs(), 3);
}

TEST_F(SnapshotTest, AStaleFrameIsNotAnsweredWhenTheNewRunWritesNothing) {
    auto app = fake_ffmpeg_app(kRecordingFfmpeg);
    auto first = trim_snapshot(*app, app->state(), input_.string(), 30);
    ASSERT_TRUE(first.ok()) << first.error();
    test::set_mtime(*first, std::time(nullptr) - 100);
    // The input is now newer than the backdated frame, so the cached file no longer counts and
    // ffmpeg has to run again.
    write_file(input_, "a shorter input");
    // Now ffmpeg succeeds without a frame (the time lies past the new end).
    test::write_script(tools_.path() / "ffmpeg", "exit 0");
    auto again = trim_snapshot(*app, app->state(), input_.string(), 30);
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(again.error().starts_with("Nessun fotogramma estratto a 30.000 s")) << again.error();
    // The old frame has to be gone, or its presence after an exit code of 0 could pass for the
    // output of this run.
    EXPECT_FALSE(fs::exists(*first));
}

TEST_F(SnapshotTest, AFileReplacedAtTheSamePathShowsItsOwnFrame) {
    // The recording script writes the same bytes for any input, so the real program is needed to
    // tell whose frame came back.
    FakeApp app;
    // make_clip is called directly here and not through clip(), so the switch to the real TMPDIR
    // and back is done by hand.
    restore_tmpdir();
    const fs::path red = test::make_clip("snap-red", 1, "mp4", {"-vf", "drawbox=c=red:t=fill", "-preset", "ultrafast"}, "64x64");
    const fs::path blue = test::make_clip("snap-blue", 1, "mp4", {"-vf", "drawbox=c=blue:t=fill", "-preset", "ultrafast"}, "64x64");
    ::setenv("TMPDIR", tmp_.path().c_str(), 1);
    const fs::path input = work_ / "clip.mp4";
    fs::copy_file(red, input);
    auto first = trim_snapshot(app, app.state(), input.string(), 0.5);
    ASSERT_TRUE(first.ok()) << first.error();
    const std::string red_frame = test::read_file(*first);

    // The reference: the blue clip's frame, made under its own path.
    auto reference = trim_snapshot(app, app.state(), blue.string(), 0.5);
    ASSERT_TRUE(reference.ok()) << reference.error();
    const std::string blue_frame = test::read_file(*reference);
    // If the two frames were equal, the final comparison would pass with a stale frame too and
    // prove nothing.
    ASSERT_NE(red_frame, blue_frame);

    // Another file moved over the input, as a download or a re-export does.
    test::set_mtime(*first, std::time(nullptr) - 100);
    fs::copy_file(blue, work_ / "incoming.mp4");
    fs::rename(work_ / "incoming.mp4", input);
    auto again = trim_snapshot(app, app.state(), input.string(), 0.5);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(*again, *first);
    // The name is unchanged, as it depends on the path and time alone, so the content is what
    // shows that the frame was made again.
    EXPECT_EQ(test::read_file(*again), blue_frame);
}

// A shared scratch folder with the setgid bit (mode 2777) passes it on to the folder made
// inside: 2700 opens nothing to group or others.
TEST_F(SnapshotTest, ASetgidBitInheritedFromTheTemporaryFolderIsFine) {
    // On Linux, a folder made inside one with the setgid bit gets that bit too, which is how the
    // private folder comes to have it without asking.
    ASSERT_EQ(::chmod(tmp_.path().c_str(), 02777), 0);
    auto app = fake_ffmpeg_app(kRecordingFfmpeg);
    auto answer = trim_snapshot(*app, app->state(), input_.string(), 1);
    ASSERT_TRUE(answer.ok()) << answer.error();
    struct stat st {};
    ASSERT_EQ(::lstat(private_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 02700u);
    EXPECT_TRUE(private_temp_dir().ok());

    // Still refused: any access for group or others, with or without the bit.
    for (mode_t mode : {02750, 02701, 0710, 0702}) {
        // The folder already exists, so this tests the check of an existing one: a single bit for
        // group or others, such as the 1 in 02701, is enough for a refusal, and the mode is not
        // quietly repaired.
        ASSERT_EQ(::chmod(private_dir().c_str(), mode), 0);
        auto refused = private_temp_dir();
        ASSERT_FALSE(refused.ok()) << std::oct << mode;
        EXPECT_TRUE(refused.error().starts_with("Cartella temporanea privata non sicura")) << refused.error();
    }
    for (mode_t mode : {0700, 02700, 0500}) {
        // 0500 is accepted although the owner can't write, so the check is about access by others
        // and not about whether a frame could be stored.
        ASSERT_EQ(::chmod(private_dir().c_str(), mode), 0);
        EXPECT_TRUE(private_temp_dir().ok()) << std::oct << mode;
    }
    ::chmod(private_dir().c_str(), 0700);
}

}  // namespace
}  // namespace mavrix
