// mavrix-cli following a conversion: JSON lines, exit codes, and Control-C.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>

#include "convert/running/pass_runner.hpp"
#include "convert/running/progress_reader.hpp"
#include "convert/running/start_conversion.hpp"
#include "host/app_handle.hpp"
#include "host/events.hpp"
#include "support/fixtures.hpp"
#include "support/requests.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::TempDir;


// Splits a whole captured output with the project's own LineSplitter. The text goes in with a
// single push and nothing is flushed afterwards, so the list holds just the lines handed to the
// callback during that push. Each line is copied into a string because the callback receives only
// a view.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    LineSplitter splitter;
    splitter.push(text, [&](std::string_view l) {
        lines.emplace_back(l);
        return true;
    });
    return lines;
}

// Every line is {"event": …, "payload": …, "job_id": …}; the names of the events that are not log lines.
std::vector<Json> parse_events(const std::string& out) {
    std::vector<Json> events;
    for (const auto& line : lines_of(out)) {
        // With exceptions switched off, a malformed line comes back as a discarded value. It is
        // then reported as a failure that shows the line, and the loop goes on to check the rest.
        Json j = Json::parse(line, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << line;
        if (j.is_discarded()) continue;
        // Exactly three members, together with the three names checked next, means that an extra
        // key fails the test as surely as a missing one.
        EXPECT_EQ(j.size(), 3u);
        EXPECT_TRUE(j.contains("event") && j.contains("payload") && j.contains("job_id")) << line;
        events.push_back(j);
    }
    return events;
}

// Processes whose command line mentions the text (a leftover ffmpeg writing our output).
int processes_mentioning(const std::string& text) {
    int found = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string cmdline = test::read_file(entry.path() / "cmdline");
        // The kernel separates the arguments in cmdline with NUL bytes. As spaces they make one
        // readable text, in which a search may also span two arguments.
        for (auto& c : cmdline)
            if (c == '\0') c = ' ';
        // Process folders in /proc are named by their pid, so comparing the folder name with
        // getpid() leaves the test program itself out of the count.
        if (cmdline.find(text) != std::string::npos && entry.path().filename() != std::to_string(::getpid())) ++found;
    }
    return found;
}

// The shared request of these tests: Matroska with Opus audio, the other members as request_json
// fills them in. Cases that need another pair overwrite the members afterwards.
Json request(const fs::path& input, const fs::path& output) {
    return test::request_json(input, output, {{"container", "mkv"}, {"acodec", "opus"}});
}

// Runs the real command to its end on a one-second clip and checks both output streams and the
// exit status. The started event is compared as a whole payload, so a new or renamed member there
// has to be added here too.
TEST(CliConversion, PrintsEveryEventAsAJsonLineAndExitsZeroOnDone) {
    TempDir dir;
    auto clip = test::make_clip("cli1", 1.0, "mp4");
    auto out = dir / "out.mkv";
    auto run = run_captured(
        ProcessCommand{test::built_cli().string(), {"start_conversion", Json{{"request", request(clip, out)}}.dump()}}, true,
        true);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->status.describe(), "exit status: 0") << run->err;
    auto events = parse_events(run->out);
    // The job's first line names it before ffmpeg says anything.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["event"], kEventStarted);
    EXPECT_EQ(events.front()["payload"], (Json{{"job_id", 1}, {"input_path", clip.string()}, {"output_path", out.string()},
                                               {"encoder", "libx264"}, {"notice", nullptr}}));
    // Both kinds of final event are gathered, then compared with a list of one. That catches a
    // second done, or an error beside the done, which looking for the done event alone would let
    // through. The dump is compared as text, so the order of the three keys counts as well.
    std::vector<std::string> finals;
    bool progress = false;
    for (const auto& e : events) {
        if (e["event"] == kEventProgress) progress = true;
        if (e["event"] == kEventDone || e["event"] == kEventError) finals.push_back(e.dump());
    }
    EXPECT_TRUE(progress);
    EXPECT_EQ(finals, (std::vector<std::string>{R"({"event":"conversion://done","payload":"Conversione completata","job_id":1})"}));
    EXPECT_TRUE(fs::exists(out));
}

TEST(CliConversion, APreflightRefusalGoesToStandardErrorWithExitOne) {
    TempDir dir;
    Json req = request(dir / "in.mp4", dir / "out.mkv");
    // Two passes are asked for without the bitrate they need. The input is not created in this
    // folder either, so the expected text also shows that this rule answers before a missing input
    // is reported.
    req["pass_count"] = 2;
    auto run =
        run_captured(ProcessCommand{test::built_cli().string(), {"start_conversion", Json{{"request", req}}.dump()}}, true, true);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->status.describe(), "exit status: 1") << test::run_report(run);
    EXPECT_EQ(run->err, std::string(kTwoPassNeedsBitrateText) + "\n");
    // An empty standard output means that no started event was printed: the refusal came before
    // there was a job to follow.
    EXPECT_TRUE(run->out.empty());
}

TEST(CliConversion, RefusedPathsAndPairsAreNamedOnStandardError) {
    TempDir dir;
    auto clip = test::make_clip("cli-refusals", 1.0, "mp4", {"-c:a", "aac"}, "64x64");
    // The conversion is pointed at a copy, so the original clip stays as the reference for the
    // byte comparison at the end.
    fs::copy_file(clip, dir / "in.mp4");
    // The link leads back to its own folder, which gives in.mp4 a second path with different text.
    // Comparing the paths as strings would miss that again/in.mp4 is the input itself and the
    // conversion could overwrite it.
    fs::create_directory_symlink(dir.path(), dir / "again");
    struct Case {
        Json request;
        std::string text;
    } cases[] = {
        {request(dir / "in.mp4", dir / "again" / "in.mp4"), "Il file di output coincide con il file di input"},
        {request(dir / "in.mp4", dir.path()), "Percorso di output non valido: " + dir.path().string()},
        {[&] {
             // VP9 is a video that WebM holds, so the copied AAC track is the one thing left to
             // refuse in this request.
             Json r = request(dir / "in.mp4", dir / "out.webm");
             r["container"] = "webm";
             r["vcodec"] = "vp9";
             r["acodec"] = "copy";
             return r;
         }(),
         "Il contenitore WEBM non può copiare l'audio aac di questo file: scegli un audio da ricodificare"},
    };
    for (const auto& c : cases) {
        auto run = run_captured(
            ProcessCommand{test::built_cli().string(), {"start_conversion", Json{{"request", c.request}}.dump()}}, true, true);
        ASSERT_TRUE(run.ok()) << run.error();
        EXPECT_EQ(run->status.describe(), "exit status: 1") << test::run_report(run);
        EXPECT_EQ(run->err, c.text + "\n");
        EXPECT_TRUE(run->out.empty());
    }
    EXPECT_TRUE(fs::equivalent(dir / "in.mp4", dir / "again" / "in.mp4"));
    // After the refusals the input still has the bytes of the clip it was copied from, including
    // in the case where it was named as its own output through the link.
    EXPECT_EQ(test::read_file(dir / "in.mp4"), test::read_file(clip));
    EXPECT_FALSE(fs::exists(dir / "out.webm"));
}

TEST(CliConversion, ControlCCancelsAndTheJobsErrorEndsTheCommandWithStatus130) {
    TempDir dir;
    // 750 frames a second for 4 seconds gives 3000 frames to encode, so that the job is still
    // running when the first progress line is read and the signal is sent.
    auto slow = test::make_media("cli-slow.mkv", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=750:duration=4",
                                                  "-c:v", "mpeg4", "-q:v", "5"});
    auto out = dir / "cancelled-by-control-c.mkv";
    test::write_file(out, "the previous file");
    // The CLI gets a process group of its own, as a shell gives a foreground job; the
    // terminal's Control-C goes to that whole group.
    auto cli = Child::spawn(
        ProcessCommand{test::built_cli().string(), {"start_conversion", Json{{"request", request(slow, out)}}.dump()}},
        StdioMode::Null, StdioMode::Pipe, StdioMode::Null);
    ASSERT_TRUE(cli.ok()) << cli.error();
    UniqueFd stdout_fd = cli->take_stdout();

    std::string text;
    bool signalled = false;
    std::array<char, 8192> buf{};
    while (true) {
        ssize_t n = ::read(stdout_fd.get(), buf.data(), buf.size());
        // A read interrupted by a signal is repeated. Zero means that the writers have closed the
        // pipe, and this ends the loop in the ordinary case.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf.data(), static_cast<size_t>(n));
        // The search covers the text gathered so far and not just the last piece, because one read
        // can end in the middle of the event's name. The flag makes sure that the signal is sent
        // once.
        if (!signalled && text.find("\"conversion://progress\"") != std::string::npos) {
            // A negative pid addresses the process group with that number. This works because the
            // command leads its own group, and it keeps the test program out of the signal's
            // reach.
            ASSERT_EQ(::kill(-cli->pid(), SIGINT), 0);
            signalled = true;
        }
    }
    // Waiting comes after the pipe has been read to its end. In the opposite order the command
    // could block on a full pipe while the test waits for it to exit.
    auto status = cli->wait();
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_TRUE(signalled);
    // 130 is the shell's convention for a command ended by Control-C: 128 plus 2, the number of
    // SIGINT.
    EXPECT_EQ(status->describe(), "exit status: 130");
    std::vector<std::string> finals;
    for (const auto& e : parse_events(text))
        if (e["event"] == kEventDone || e["event"] == kEventError) finals.push_back(e["payload"].get<std::string>());
    // ffmpeg never saw the Control-C (it would have stopped on its own with exit status 255).
    EXPECT_EQ(finals, (std::vector<std::string>{kCancelledText}));
    // Two searches are needed because the temporary file has a name of its own, starting with a
    // dot, which the path of the final output does not match.
    EXPECT_EQ(processes_mentioning(out.string()), 0);
    EXPECT_EQ(processes_mentioning(".cancelled-by-control-c.mavrix-"), 0);
    // The job removed its temporary file before its final event ended the command.
    EXPECT_EQ(test::read_file(out), "the previous file");
    for (const auto& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".")) << "left behind: " << e.path();
}

}  // namespace
}  // namespace mavrix
