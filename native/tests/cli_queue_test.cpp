// mavrix-cli running a queue file: tagged JSON lines, exit codes, Control-C.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <set>
#include <sstream>

#include "convert/running/pass_runner.hpp"
#include "convert/running/progress_reader.hpp"
#include "host/app_handle.hpp"
#include "host/events.hpp"
#include "host/path_text.hpp"
#include "queue/queue_claims.hpp"
#include "queue/queue_item.hpp"
#include "queue/queue_runner.hpp"
#include "support/fixtures.hpp"
#include "tools/process.hpp"
#include "support/requests.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::TempDir;


// Parses program output as one JSON value per line. Parsing runs with exceptions off, so a line
// that is not JSON fails the expectation, is left out of the result, and the rest are still
// checked.
std::vector<Json> json_lines(const std::string& text) {
    std::vector<Json> out;
    LineSplitter splitter;
    splitter.push(text, [&](std::string_view line) {
        Json j = Json::parse(line, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << line;
        if (!j.is_discarded()) out.push_back(j);
        return true;
    });
    return out;
}

// Runs the built mavrix-cli on queue files. The two clips are made once for the whole suite and
// serve as inputs alone, while each test gets its own dir for queue files and outputs, so no test
// sees another's results. The 8 second clip is there to be interrupted in the middle of its
// conversion.
class CliQueue : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        clip_ = new fs::path(test::make_clip("cli-queue", 1.0, "mp4", {}, "64x64"));
        slow_ = new fs::path(test::make_clip("cli-queue-slow", 8.0, "mkv", {}, "640x480"));
    }
    static void TearDownTestSuite() {
        delete clip_;
        delete slow_;
    }
    static fs::path* clip_;
    static fs::path* slow_;
    TempDir dir;

    // Without a state the key is left out altogether, which is how a queue file holds an item that
    // has not run yet.
    Json item(const fs::path& input, const std::string& output, const char* state = nullptr) {
        Json i = {{"request", test::request_json(input, dir / output, {{"container", "mkv"}, {"acodec", "aac"}})}};
        if (state) i["state"] = state;
        return i;
    }

    // The name is fixed, so a second call in the same test replaces the first file.
    fs::path queue_file(std::vector<Json> items) {
        test::write_file(dir / "queue.json", Json{{"version", 1}, {"items", items}}.dump());
        return dir / "queue.json";
    }

    // Names a deadline of its own: whole conversions run here, and the default is meant for short
    // tool runs such as probes.
    CapturedRun cli(std::vector<std::string> args) {
        return test::ran(run_captured(ProcessCommand{test::built_cli().string(), std::move(args)}, true, true,
                                      std::chrono::minutes(5)));
    }
};

fs::path* CliQueue::clip_ = nullptr;
fs::path* CliQueue::slow_ = nullptr;

TEST_F(CliQueue, RunsEachItemNotYetConvertedWithTaggedEventsAndExitsOneWhenOneFails) {
    // Text in place of a video makes item 2 fail. kept.mkv holds text as well, so if its item ran
    // again the content check at the end would notice.
    test::write_file(dir / "notes.txt", "not a video\n");
    test::write_file(dir / "kept.mkv", "converted earlier");
    // The positions are the "item" numbers of the events: 0 failed earlier, 1 is done, 2 cannot be
    // converted, 3 was interrupted. Only "done" keeps an item from running.
    auto file = queue_file({item(*clip_, "a.mkv", "error"), item(*clip_, "kept.mkv", "done"),
                            item(dir / "notes.txt", "b.mkv"), item(*clip_, "c.mkv", "interrupted")});
    const std::string before = test::read_file(file);
    auto run = cli({"queue", file.string()});
    // One failed item is enough for exit 1, even though the items around it convert.
    EXPECT_EQ(run.status.describe(), "exit status: 1") << test::run_report(run);

    std::vector<std::pair<std::string, std::size_t>> finals;
    Json summary;
    for (const auto& line : json_lines(run.out)) {
        const std::string event = line["event"];
        // The closing summary speaks for the whole run, so it is the one event allowed to lack an
        // "item" tag.
        if (event == kEventQueueFinished) summary = line["payload"];
        else EXPECT_TRUE(line.contains("item")) << line.dump();
        if (event == kEventDone || event == kEventError) finals.emplace_back(event, line["item"].get<std::size_t>());
    }
    // The converted item is not run again; the others run in file order.
    EXPECT_EQ(finals, (std::vector<std::pair<std::string, std::size_t>>{{kEventDone, 0}, {kEventError, 2}, {kEventDone, 3}}));
    // The item already done is counted nowhere: 2 converted and 1 failed make three of the four
    // items.
    EXPECT_EQ(summary, (Json{{"converted", 2}, {"failed", 1}, {"cancelled", 0}, {"stopped", false}}));
    // The source lasts 1.0 second; asking for more than 0.5 proves real media came out without
    // depending on the exact duration.
    EXPECT_GT(test::ffprobe_duration(dir / "a.mkv"), 0.5);
    EXPECT_GT(test::ffprobe_duration(dir / "c.mkv"), 0.5);
    EXPECT_EQ(test::read_file(dir / "kept.mkv"), "converted earlier");
    // The file is read, never written.
    EXPECT_EQ(test::read_file(file), before);
}

TEST_F(CliQueue, ExitsZeroWhenEveryItemConverts) {
    // The state decides, not the file: y.mkv is marked done although no such file exists, and the
    // exit code is still 0.
    auto run = cli({"queue", queue_file({item(*clip_, "x.mkv"), item(*clip_, "y.mkv", "done")}).string()});
    EXPECT_EQ(run.status.describe(), "exit status: 0") << test::run_report(run);
    auto lines = json_lines(run.out);
    ASSERT_FALSE(lines.empty());
    // The summary has to be the last line, so a reader may take it as the end of the events.
    EXPECT_EQ(lines.back()["event"], kEventQueueFinished);
    EXPECT_TRUE(fs::exists(dir / "x.mkv"));
}

TEST_F(CliQueue, UnreadableFilesAndMissingArgumentsAreRefused) {
    // Valid JSON, but with a number as input_path: one request of the wrong type makes the whole
    // file unreadable.
    test::write_file(dir / "bad.json", R"({"version": 1, "items": [{"request": {"input_path": 1}}]})");
    struct Case {
        std::vector<std::string> args;
        std::string status;
        std::string err_start;
    } cases[] = {
        {{"queue", (dir / "bad.json").string()}, "exit status: 1", "File di coda illeggibile (" + (dir / "bad.json").string()},
        {{"queue", (dir / "none.json").string()}, "exit status: 1", "File di coda non trovato: "},
        {{"queue"}, "exit status: 2", "queue: manca il file di coda\nUso: mavrix-cli"},
    };
    // A file that cannot be used gives exit 1, a call without its argument gives exit 2. In each
    // case standard output stays empty, so not even a first event was sent.
    for (const auto& c : cases) {
        auto run = cli(c.args);
        EXPECT_EQ(run.status.describe(), c.status) << test::run_report(run);
        // rfind from position 0 can match at the start alone, so this is a prefix test; what
        // follows the prefix is left open.
        EXPECT_EQ(run.err.rfind(c.err_start, 0), 0u) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
}

// A file named with a byte that is not UTF-8: in a queue file (escaped, as JSON holds it) and
// typed raw on the command line, it reaches ffmpeg and the output keeps the byte.
TEST_F(CliQueue, FileNamesAreBytesThroughTheCommandLineAndQueueFiles) {
    // The length is given because the text begins with a NUL byte: built from the bare literal,
    // the string would be empty.
    const std::string ff("\0ff", 3);  // the escaped byte 0xFF
    // The hex escape ends at the space, which is no hex digit, so the name holds the single byte
    // 0xFF there.
    const fs::path odd = dir / "vecchio \xff archivio.mp4";
    fs::copy_file(*clip_, odd);
    // The directory goes through the same escaping as any path put in JSON, so the expected texts
    // below stay right whatever the temporary directory is called.
    const std::string escaped_dir = path_to_json_text(dir.path().string());
    Json queued = {{"request",
                    {{"input_path", escaped_dir + "/vecchio " + ff + " archivio.mp4"},
                     {"output_path", escaped_dir + "/uscita " + ff + ".mkv"},
                     {"container", "mkv"},
                     {"hw", "none"},
                     {"vcodec", "h264"},
                     {"acodec", "aac"}}}};
    auto run = cli({"queue", queue_file({queued}).string()});
    EXPECT_EQ(run.status.describe(), "exit status: 0") << test::run_report(run);
    // Found under the raw byte: the escaped form was turned back before ffmpeg was given the
    // output path.
    EXPECT_GT(test::ffprobe_duration(dir / "uscita \xff.mkv"), 0.5);

    // Raw bytes inside the JSON argument: kept, and answered in the escaped form.
    const std::string raw = "{\"requests\":[{\"input_path\":\"" + odd.string() + "\",\"output_path\":\"" +
                            (dir / "altra \xff.mkv").string() +
                            "\",\"container\":\"mkv\",\"hw\":\"none\",\"vcodec\":\"h264\",\"acodec\":\"aac\"}]}";
    auto added = cli({"queue_add", raw});
    ASSERT_EQ(added.status.describe(), "exit status: 0") << test::run_report(added);
    Json answer = Json::parse(added.out);
    EXPECT_EQ(answer[0]["request"]["input_path"], escaped_dir + "/vecchio " + ff + " archivio.mp4");
    // A separate process lists what the previous one added, so the queue must outlast the process
    // that changed it. Exactly one item also shows that running a queue file adds nothing to this
    // queue.
    auto listed = Json::parse(cli({"queue_list"}).out);
    auto items = listed["items"];
    ASSERT_EQ(items.size(), 1u);
    // Decoding is the way back from the escaped form: the stored text becomes the raw path again,
    // byte for byte.
    EXPECT_EQ(decode_convert_request(items[0]["request"])->output_path, (dir / "altra \xff.mkv").string());
    // Nothing runs the queue: a stop is refused, not answered with a success that did nothing.
    auto stop = cli({"queue_stop"});
    EXPECT_EQ(stop.status.describe(), "exit status: 1") << test::run_report(stop);
    EXPECT_EQ(stop.err, std::string(kQueueNotRunningText) + "\n");
}

TEST_F(CliQueue, ControlCCancelsTheRunningItemAndStartsNoOther) {
    auto file = queue_file({item(*slow_, "slow.mkv"), item(*clip_, "never.mkv")});
    // Spawned directly instead of through cli(), since the signal has to be sent while the program
    // runs. Standard error is discarded, which leaves a single pipe to read and none that could
    // fill up unread.
    auto child = Child::spawn(ProcessCommand{test::built_cli().string(), {"queue", file.string()}}, StdioMode::Null,
                              StdioMode::Pipe, StdioMode::Null);
    ASSERT_TRUE(child.ok()) << child.error();
    UniqueFd out = child->take_stdout();
    std::string text;
    bool signalled = false;
    std::array<char, 8192> buf{};
    while (true) {
        ssize_t n = ::read(out.get(), buf.data(), buf.size());
        // A read broken off by a signal is retried; 0 is the end of the stream and any other error
        // ends the loop too.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf.data(), static_cast<size_t>(n));
        // A progress event proves that the slow item is converting. The search covers all the text
        // so far, so a marker split between two reads is still found, and the flag keeps the
        // signal to one.
        if (!signalled && text.find("\"conversion://progress\"") != std::string::npos) {
            ASSERT_EQ(::kill(child->pid(), SIGINT), 0);
            signalled = true;
        }
    }
    // Waiting comes after the pipe has been read to its end; the other way round, a child blocked
    // on a full pipe would never exit.
    auto status = child->wait();
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_TRUE(signalled);
    // 130 is 128 plus SIGINT's number 2, the shell convention. The text says "exit status", so the
    // program handled the signal and ended by itself.
    EXPECT_EQ(status->describe(), "exit status: 130");
    Json summary;
    for (const auto& line : json_lines(text))
        if (line["event"] == kEventQueueFinished) summary = line["payload"];
    // The second item appears in no total: it was never started, so it was not cancelled either.
    EXPECT_EQ(summary, (Json{{"converted", 0}, {"failed", 0}, {"cancelled", 1}, {"stopped", true}}));
    // The cancelled item leaves no partial file under its output name.
    EXPECT_FALSE(fs::exists(dir / "slow.mkv"));
    EXPECT_FALSE(fs::exists(dir / "never.mkv"));
}

// "--jobs 2" through a copy of mavrix-cli whose ffmpeg notes each conversion pass as it starts
// and ends, and holds the first passes until two have started: two items do convert side by
// side (or the run would never end), never more than two, and each item exactly once.
TEST_F(CliQueue, JobsKeepsAtMostThatManyConversionsRunningAndConvertsEachItemOnce) {
    const fs::path log = dir / "passes.log";
    // A copy is used because the tools are looked up from the program's own directory, so the
    // script in the ffmpeg folder beside it is found first.
    fs::copy_file(test::built_cli(), dir / "mavrix-cli");
    fs::permissions(dir / "mavrix-cli", fs::perms::owner_all);
    // Calls without -progress go straight to the real ffmpeg and are not logged. For a pass, the
    // loop over the arguments leaves the last one in out. The log only grows, so once it holds two
    // starts no later pass waits. With a single worker the count would stay at 1 until the three
    // minute deadline.
    test::write_script(dir / "ffmpeg" / "ffmpeg",
                       "case \" $* \" in *' -progress '*) ;; *) exec '" + test::staged_ffmpeg().string() +
                           "' \"$@\";; esac\n"
                           "for a; do out=$a; done\n"
                           "echo \"start $out\" >> '" + log.string() + "'\n"
                           "while [ \"$(grep -c '^start' '" + log.string() + "')\" -lt 2 ]; do sleep 0.02; done\n"
                           "'" + test::staged_ffmpeg().string() + "' \"$@\"; rc=$?\n"
                           "echo \"end $out\" >> '" + log.string() + "'\n"
                           "exit $rc\n");
    fs::create_symlink(test::staged_ffprobe(), dir / "ffmpeg" / "ffprobe");
    std::vector<Json> items;
    for (int i = 0; i < 5; ++i) items.push_back(item(*clip_, "j" + std::to_string(i) + ".mkv"));
    auto run = run_captured(ProcessCommand{(dir / "mavrix-cli").string(), {"queue", queue_file(items).string(), "--jobs", "2"}},
                            true, true, std::chrono::minutes(3));
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->status.describe(), "exit status: 0") << run->err;

    // Replays the log: each start raises the running count, each end lowers it. The lines start,
    // start, end, start give 1, 2, 1, 2, so the peak is 2.
    int running = 0, most = 0, started = 0;
    std::set<std::string> outputs;
    std::istringstream lines(test::read_file(log));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("start ", 0) == 0) {
            most = std::max(most, ++running);
            ++started;
            outputs.insert(line.substr(6));
        } else {
            --running;
        }
    }
    // Equality checks both sides: the script's hold forces two passes to overlap, and --jobs 2
    // forbids a third.
    EXPECT_EQ(most, 2);
    EXPECT_EQ(started, 5);
    // Five starts with five different outputs mean that no item was converted twice.
    EXPECT_EQ(outputs.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_GT(test::ffprobe_duration(dir / ("j" + std::to_string(i) + ".mkv")), 0.5) << i;
    // One final event per item, each with its own job.
    std::set<std::size_t> finished;
    std::set<std::uint64_t> jobs;
    for (const auto& line : json_lines(run->out)) {
        if (line["event"] == kEventDone) finished.insert(line["item"].get<std::size_t>());
        if (line["event"] == kEventStarted) jobs.insert(line["job_id"].get<std::uint64_t>());
    }
    EXPECT_EQ(finished, (std::set<std::size_t>{0, 1, 2, 3, 4}));
    // Five distinct job ids: none is reused, even by items that run one after another.
    EXPECT_EQ(jobs.size(), 5u);
}

TEST_F(CliQueue, JobsOutsideOneToFourAreRefused) {
    // Just outside the range on both sides, then not a number, then "22", which would pass if only
    // its first digit were read.
    for (const char* bad : {"0", "5", "x", "22"}) {
        auto run = cli({"queue_start", "--jobs", bad});
        EXPECT_EQ(run.status.describe(), "exit status: 2") << bad;
        EXPECT_EQ(run.err, std::string(kQueueJobsRangeText) + "\n");
    }
    // q.json does not exist, which alone would give exit 1; exit 2 shows that the missing value
    // after --jobs is refused first.
    auto missing = cli({"queue", (dir / "q.json").string(), "--jobs"});
    EXPECT_EQ(missing.status.describe(), "exit status: 2") << test::run_report(missing);
}

}  // namespace
}  // namespace mavrix
