// Workers of a shared queue folder (mavrix-cli queue_work): real processes on tiny clips, some of
// them made to appear as another host (MAVRIX_TEST_HOST), with short leases (MAVRIX_TEST_LEASE_MS).
// Their ffmpeg notes each conversion pass it starts and ends, and holds the passes while a gate
// file exists, so that a test knows an item is being converted without waiting on time.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "commands/dispatcher.hpp"
#include "host/events.hpp"
#include "host/json.hpp"
#include "queue/queue_runner.hpp"
#include "queue/queue_work.hpp"
#include "queue/work_lease.hpp"
#include "support/fake_app.hpp"
#include "support/fixtures.hpp"
#include "tools/process.hpp"
#include "support/requests.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::TempDir;

// Each test gets its own temporary folder holding a queue, an output folder and a copy of the
// program beside its own ffmpeg folder. The counts in these tests rest on that program running the
// wrapper script there, not an ffmpeg found elsewhere.
class QueueWork : public ::testing::Test {
protected:
    // Made once for the suite, since encoding a clip is slow next to the tests' own set-up. Tests
    // only read or copy it; tear-down frees the path object, not the clip.
    static void SetUpTestSuite() { clip_ = new fs::path(test::make_clip("queue-work", 0.4, "mp4", {}, "32x32")); }
    static void TearDownTestSuite() { delete clip_; }
    static fs::path* clip_;

    // Must stay the first member: the paths below are built from it in declaration order.
    TempDir dir;
    const fs::path folder = dir / "q";
    const fs::path out = dir / "out";
    // Appended to by the wrapper script. It does not exist until the first pass starts, which
    // passes() has to allow for.
    const fs::path log = dir / "passes.log";
    // Only its existence counts, not its content. Create it before a worker starts and remove it
    // later, or a logged pass waits for good.
    const fs::path gate = dir / "gate";

    void SetUp() override {
        fs::create_directories(folder);
        fs::create_directories(out);
        fs::copy_file(test::built_cli(), dir / "mavrix-cli");
        fs::permissions(dir / "mavrix-cli", fs::perms::owner_all);
        const std::string real = "'" + test::staged_ffmpeg().string() + "'";
        // Spaces around the arguments let -progress match as a whole word even at either end.
        // Calls without it go straight to the real ffmpeg, neither logged nor held. The loop
        // leaves the last argument, the output path, in $last, and rc keeps ffmpeg's status, which
        // the final echo would otherwise replace.
        test::write_script(dir / "ffmpeg" / "ffmpeg",
                           "case \" $* \" in *' -progress '*) ;; *) exec " + real + " \"$@\";; esac\n"
                           "for a; do last=$a; done\n"
                           "echo \"start $last\" >> '" + log.string() + "'\n"
                           "while [ -e '" + gate.string() + "' ]; do sleep 0.02; done\n" +
                               real + " \"$@\"; rc=$?\n"
                           "echo \"end $last\" >> '" + log.string() + "'\n"
                           "exit $rc\n");
        fs::create_symlink(test::staged_ffprobe(), dir / "ffmpeg" / "ffprobe");
    }

    // A worker as another host would start it (an empty host: this machine's own name). Its
    // script is written at the first call for the host: workers that run side by side get
    // their commands before any of them starts, since exec refuses a script another thread is
    // writing ("Text file busy", or "Permission denied" before its mode is set).
    ProcessCommand worker(const std::string& host, std::vector<std::string> args, long lease_ms = 60000) {
        // The script's name depends on the host alone, so the lease of the first call for a host
        // stays in force: a later call in the same test with another lease_ms gets the old script.
        const fs::path script = dir / ("worker-" + (host.empty() ? std::string("here") : host));
        std::string env = "MAVRIX_TEST_LEASE_MS=" + std::to_string(lease_ms) + " ";
        if (!host.empty()) env += "MAVRIX_TEST_HOST=" + host + " ";
        // The script ends in exec, so the process that was spawned becomes the program itself and
        // a signal sent to its pid reaches the program, not a shell around it.
        if (!fs::exists(script))
            test::write_script(script, "export " + env + "\nexec '" + (dir / "mavrix-cli").string() + "' \"$@\"");
        args.insert(args.begin(), {"queue_work", folder.string()});
        return ProcessCommand{script.string(), std::move(args)};
    }

    CapturedRun work(const ProcessCommand& command) {
        return test::ran(run_captured(command, true, true, std::chrono::minutes(4)));
    }

    // Builds the command and runs it in one go, so it suits workers run one after another. Threads
    // should be handed a command already built by worker().
    CapturedRun work(const std::string& host, std::vector<std::string> args, long lease_ms = 60000) {
        return work(worker(host, std::move(args), lease_ms));
    }

    // Tests put the id in the output's file name too, because passes() tells items apart by that
    // name, while result() finds them by id.
    Json item(const std::string& id, const std::string& input, const std::string& output) {
        return Json{{"id", id},
                    {"request", test::request_json(input, output, {{"container", "mkv"}, {"acodec", "aac"}})}};
    }

    void write_queue(const std::vector<Json>& items) {
        test::write_file(folder / "queue.json", Json{{"version", 1}, {"items", items}}.dump());
    }

    // Conversion passes started per item ("itemN" in the pass's output name).
    std::map<std::string, int> passes() {
        // Counts starts, not ends, so a pass that was killed or whose result was discarded still
        // counts. The pattern takes all the digits, so a line for item12 is not counted as item1.
        std::map<std::string, int> count;
        // Tests poll this before the first pass has started; an empty map then reads as 0 passes
        // for an item.
        if (!fs::exists(log)) return count;
        std::istringstream lines(test::read_file(log));
        const std::regex name("item[0-9]+");
        std::smatch m;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("start ", 0) == 0 && std::regex_search(line, m, name)) ++count[m.str()];
        return count;
    }

    Json result(const std::string& id) { return Json::parse(test::read_file(folder / "work" / "results" / (id + ".json"))); }

    // Every file of the output folder, hidden ones included.
    std::set<std::string> out_files() {
        // Compared with the exact set of expected names, so a partial or temporary file left by a
        // worker fails the test as surely as a missing output does.
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(out)) names.insert(entry.path().filename().string());
        return names;
    }
};

fs::path* QueueWork::clip_ = nullptr;

// The name has to keep matching the item[0-9]+ pattern used to read the log.
std::string item_name(int i) { return "item" + std::to_string(i); }

// Two processes per host compete for 40 items with nothing but the claims in the folder to keep
// them apart. The one-minute lease is far longer than a pass on the tiny clip, so no takeover
// should blur the counts.
TEST_F(QueueWork, FourWorkersOnTwoHostsConvertEachItemExactlyOnce) {
    std::vector<Json> items;
    std::set<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        items.push_back(item(item_name(i), clip_->string(), (out / (item_name(i) + ".mkv")).string()));
        expected.insert(item_name(i) + ".mkv");
    }
    write_queue(items);
    const ProcessCommand here = worker("", {"--write-root", out.string()});
    const ProcessCommand other = worker("altro", {"--write-root", out.string()});
    // Sized before the threads start: each thread writes its own element, so no lock is needed and
    // the vector never reallocates under them.
    std::vector<CapturedRun> runs(4);
    std::vector<std::thread> threads;
    // w is captured by value because the loop goes on changing it while threads run; 0 and 1 use
    // this machine's name, 2 and 3 the other host.
    for (int w = 0; w < 4; ++w) threads.emplace_back([&, w] { runs[w] = work(w < 2 ? here : other); });
    for (auto& t : threads) t.join();
    for (const auto& run : runs) EXPECT_EQ(run.status.describe(), "exit status: 0") << test::run_report(run);

    auto counted = passes();
    // The two checks work together: 40 names show that no item was missed, and a count of 1 for
    // each shows that none was converted twice.
    EXPECT_EQ(counted.size(), 40u);
    for (const auto& [name, n] : counted) EXPECT_EQ(n, 1) << name;
    EXPECT_EQ(out_files(), expected);
    std::set<std::string> hosts;
    for (int i = 0; i < 40; ++i) {
        Json r = result(item_name(i));
        EXPECT_EQ(r["state"], "done");
        hosts.insert(r["host"].get<std::string>());
    }
    // Guards against a run in which this machine's workers did everything and the two hosts never
    // shared the work.
    EXPECT_TRUE(hosts.count("altro"));
}

// The gate freezes the first pass, the worker is killed during it, and a second host must wait out
// the 800 ms lease before converting the item again.
TEST_F(QueueWork, AKilledWorkersItemIsTakenOverAfterItsLeaseAndConvertedWhole) {
    write_queue({item("item1", clip_->string(), (out / "item1.mkv").string())});
    test::write_file(gate, "");
    auto killed = Child::spawn(worker("alpha", {"--write-root", out.string()}, 800), StdioMode::Null, StdioMode::Null,
                               StdioMode::Null);
    ASSERT_TRUE(killed.ok()) << killed.error();
    // A logged start proves that the item is in conversion, so the kill cannot come too early to
    // leave a claim behind.
    ASSERT_TRUE(test::eventually([&] { return passes()["item1"] == 1; }));
    // SIGKILL cannot be caught, so the worker has no chance to give its claim back; only the lapse
    // of the lease can free the item.
    ASSERT_EQ(::kill(killed->pid(), SIGKILL), 0);
    (void)killed->wait();
    // Removed before the second worker starts, as its pass would be held by the same gate.
    fs::remove(gate);

    auto taker = work("beta", {"--write-root", out.string()}, 800);
    EXPECT_EQ(taker.status.describe(), "exit status: 0") << test::run_report(taker);
    // One start from the killed worker and one from the taker.
    EXPECT_EQ(passes()["item1"], 2);
    // The clip lasts 0.4 s, so more than 0.3 s means a whole output, with some room for container
    // rounding.
    EXPECT_GT(test::ffprobe_duration(out / "item1.mkv"), 0.3);
    EXPECT_EQ(out_files(), (std::set<std::string>{"item1.mkv"}));
    Json r = result("item1");
    EXPECT_EQ(r["state"], "done");
    EXPECT_EQ(r["attempt"], 2);
    EXPECT_EQ(r["host"], "beta");
}

// Attempt 1 is alpha's, attempt 2 a claim written by the test for gamma, and attempt 3 alpha's
// again once gamma's 300 ms have lapsed. Gamma never converts anything, hence two passes for three
// attempts.
TEST_F(QueueWork, AWorkerWhoseLeaseWasTakenDiscardsItsResult) {
    write_queue({item("item1", clip_->string(), (out / "item1.mkv").string())});
    test::write_file(gate, "");
    auto holder = Child::spawn(worker("alpha", {"--write-root", out.string()}, 800), StdioMode::Null, StdioMode::Pipe,
                               StdioMode::Null);
    ASSERT_TRUE(holder.ok()) << holder.error();
    ASSERT_TRUE(test::eventually([&] { return passes()["item1"] == 1; }));
    // Another host takes the item over meanwhile (its lease soon lapses in turn).
    const Lease taken{"gamma", ProcessIdentity{1, 1, "altro-boot"}, 2, now_ms() + 300};
    // Claims are files named by item and attempt, so a takeover is simply the next number
    // appearing beside the holder's item1.1.json.
    test::write_file(folder / "work" / "claims" / "item1.2.json", to_json(taken).dump());
    // Opened only after the rival claim is on disk; otherwise alpha could finish and publish its
    // result while still the rightful holder.
    fs::remove(gate);
    UniqueFd stdout_fd = holder->take_stdout();
    std::string text;
    char buf[4096];
    // Reads until end of file before waiting for the process, so a full pipe cannot block the
    // worker. A read interrupted by a signal is retried; other errors end the loop.
    for (ssize_t n; (n = ::read(stdout_fd.get(), buf, sizeof buf)) != 0;)
        if (n > 0) text.append(buf, static_cast<size_t>(n));
        else if (errno != EINTR) break;
    auto status = holder->wait();
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(status->describe(), "exit status: 0");
    EXPECT_NE(text.find("Risultato scartato: l'elemento item1 è passato a un altro worker"), std::string::npos) << text;
    // Its first result went; the item was converted again under attempt 3, once, whole.
    EXPECT_EQ(passes()["item1"], 2);
    EXPECT_EQ(result("item1")["attempt"], 3);
    EXPECT_GT(test::ffprobe_duration(out / "item1.mkv"), 0.3);
    EXPECT_EQ(out_files(), (std::set<std::string>{"item1.mkv"}));
}

// A text file can never be converted, so the worker uses up its attempts in a single run: 1, 2 and
// 3 fail, and no claim for a fourth is made.
TEST_F(QueueWork, AttemptsAreCappedAndTheItemKeepsItsLastErrorAndHost) {
    test::write_file(dir / "notes.txt", "not a video\n");
    write_queue({item("item1", (dir / "notes.txt").string(), (out / "item1.mkv").string())});
    auto run = work("delta", {"--write-root", out.string()});
    EXPECT_EQ(run.status.describe(), "exit status: 1") << test::run_report(run);
    Json r = result("item1");
    EXPECT_EQ(r["state"], "error");
    EXPECT_EQ(r["attempt"], 3);
    EXPECT_EQ(r["host"], "delta");
    EXPECT_FALSE(r["error"].get<std::string>().empty());
    // Earlier failures are kept per attempt, apart from the final result.
    EXPECT_TRUE(fs::exists(folder / "work" / "failed" / "item1.2.json"));
    EXPECT_FALSE(fs::exists(folder / "work" / "claims" / "item1.4.json"));
    // Ended for good: a later worker leaves it as it is.
    auto again = work("delta", {"--write-root", out.string()});
    // Status 0 although the item stands in error: the exit status tells of this run, which had
    // nothing left to do.
    EXPECT_EQ(again.status.describe(), "exit status: 0") << test::run_report(again);
    EXPECT_EQ(result("item1")["attempt"], 3);
}

// Without durations seven items are dealt in turn to three shares. The shares run one after
// another, so the single pass per item comes from the split itself.
TEST_F(QueueWork, ShardsCoverEveryItemOnceAndARerunSkipsWhatItsShareFinished) {
    std::vector<Json> items;
    for (int i = 0; i < 7; ++i) items.push_back(item(item_name(i), clip_->string(), (out / (item_name(i) + ".mkv")).string()));
    write_queue(items);
    for (const char* shard : {"0/3", "1/3", "2/3"}) {
        auto run = work("", {"--write-root", out.string(), "--shard", shard});
        EXPECT_EQ(run.status.describe(), "exit status: 0") << test::run_report(run);
    }
    auto counted = passes();
    EXPECT_EQ(counted.size(), 7u);
    for (const auto& [name, n] : counted) EXPECT_EQ(n, 1) << name;
    // A sharded worker makes no claims; shares do not overlap, so there is nothing to contend for.
    EXPECT_FALSE(fs::exists(folder / "work" / "claims"));
    auto rerun = work("", {"--write-root", out.string(), "--shard", "1/3"});
    EXPECT_EQ(rerun.status.describe(), "exit status: 0") << test::run_report(rerun);
    // The whole map is compared, so one more pass of an item from this or another share would
    // show.
    EXPECT_EQ(passes(), counted);
}

TEST_F(QueueWork, ShardsDealItemsOutLongestFirstByTheDurationsProbedWhenTheyWereAdded) {
    // Added through the window's command: each item keeps its input's length.
    auto app = std::make_shared<test::FakeApp>(std::nullopt, dir.path());
    app->use_queue(folder / "queue.json");
    // Indexed by item number, and deliberately not in order of length, so that dealing by length
    // and dealing in list order give different results.
    const double seconds[] = {0.4, 1.6, 0.8, 1.2};
    Json requests = Json::array();
    for (int i = 0; i < 4; ++i) {
        const fs::path clip = test::make_clip("shard-" + std::to_string(i), seconds[i], "mp4", {}, "32x32");
        // Only the request is passed on, not the id made by item(); the log still tells the items
        // apart by their output names.
        requests.push_back(item(item_name(i), clip.string(), (out / (item_name(i) + ".mkv")).string())["request"]);
    }
    auto added = dispatch(app, "queue_add", Json{{"requests", requests}});
    ASSERT_EQ(added.kind, CommandOutcome::Kind::Value) << added.failure;
    // The default of 0.0 makes an item without a stored length fail, since the shortest clip is
    // 0.4 s.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(added.value.at(i).value("duration_seconds", 0.0), seconds[i], 0.1) << i;
    app.reset();

    // Longest first, each to the less loaded share: 1.6 and 0.4 s to the first, 1.2 and 0.8 s to
    // the second (in list order, without the lengths, they would go in turn).
    std::vector<std::string> started;
    for (const char* shard : {"0/2", "1/2"}) {
        auto run = work("", {"--write-root", out.string(), "--shard", shard});
        EXPECT_EQ(run.status.describe(), "exit status: 0") << test::run_report(run);
    }
    // Read here directly because passes() gives counts and loses the order of the starts.
    std::istringstream lines(test::read_file(log));
    const std::regex name("item[0-9]+");
    std::smatch m;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("start ", 0) == 0 && std::regex_search(line, m, name)) started.push_back(m.str());
    // The 1.6 s item1 goes to share 0, then 1.2 s item3 to share 1. The 0.8 s item2 also joins
    // share 1, as 1.2 is less than 1.6, and 0.4 s item0 goes to share 0, as 1.6 is less than 2.0.
    // Both end at 2.0 s.
    EXPECT_EQ(started, (std::vector<std::string>{"item1", "item0", "item3", "item2"}));
}

TEST_F(QueueWork, MapsRewriteMountsWriteRootsRefuseOutputsOutsideAndMissingStorageStops) {
    fs::create_directories(dir / "media");
    fs::copy_file(*clip_, dir / "media" / "clip.mp4");
    fs::create_directories(dir / "elsewhere");
    // An output under this link looks inside the write root by its text but lands outside it, so
    // item3 checks that links are followed before the comparison.
    fs::create_directory_symlink(dir / "elsewhere", out / "link");
    const std::string mount = "/mavrix-no-such-mount";
    write_queue({item("item1", mount + "/media/clip.mp4", mount + "/out/item1.mkv"),
                 item("item2", mount + "/media/clip.mp4", mount + "/elsewhere/item2.mkv"),
                 item("item3", mount + "/media/clip.mp4", mount + "/out/link/item3.mkv")});
    // Without a write root the worker refuses the queue as a whole, before looking at its items.
    auto refused = work("", {});
    EXPECT_EQ(refused.status.describe(), "exit status: 1") << test::run_report(refused);
    EXPECT_EQ(refused.err, kWriteRootRequiredText + folder.string() + "\n");

    // Without the mount's map, its folder is missing: nothing is marked, the worker stops.
    auto missing = work("", {"--write-root", out.string()});
    EXPECT_EQ(missing.status.describe(), "exit status: 1") << test::run_report(missing);
    EXPECT_EQ(missing.err, std::string(kStorageUnavailableText) + ": " + mount + "/media\n");
    EXPECT_FALSE(fs::exists(folder / "work" / "results"));
    // The folder exists but is empty: a claim must not outlast the stop, or the item would stay
    // blocked until its lease lapsed.
    EXPECT_TRUE(fs::is_empty(folder / "work" / "claims"));

    // The map turns /mavrix-no-such-mount/media/clip.mp4 into media/clip.mp4 under the test's
    // folder. The status is still 1 because two of the three items are refused.
    auto run = work("", {"--map", mount + "=" + dir.path().string(), "--write-root", out.string()});
    EXPECT_EQ(run.status.describe(), "exit status: 1") << test::run_report(run);
    EXPECT_EQ(result("item1")["state"], "done");
    EXPECT_GT(test::ffprobe_duration(out / "item1.mkv"), 0.3);
    for (const auto& [id, path] : {std::pair{"item2", dir / "elsewhere" / "item2.mkv"}, {"item3", out / "link" / "item3.mkv"}}) {
        // The message names the path after mapping, with the link as written rather than its
        // target.
        const std::string text = std::string("Elemento ") + id + " rifiutato: l'output " + path.string() +
                                 " è fuori dalle cartelle date con --write-root";
        EXPECT_EQ(result(id)["error"], text);
        EXPECT_NE(run.err.find(text), std::string::npos) << run.err;
    }
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    // Only item1 reached ffmpeg; the other two were refused before any conversion.
    EXPECT_EQ(passes().size(), 1u);
}

// The window's run (queue_start) on a folder that has workers: an item a worker holds is left to
// it, and what the run converts is claimed and reported where the workers look.
TEST_F(QueueWork, AQueueRunOfASharedFolderTakesPartInTheWorkersClaims) {
    write_queue({item("item1", clip_->string(), (out / "item1.mkv").string()),
                 item("item2", clip_->string(), (out / "item2.mkv").string())});
    // Ten minutes, well past the 120 s this test waits, so gamma's claim cannot lapse and let the
    // run take item1.
    const Lease held{"gamma", ProcessIdentity{1, 1, "altro-boot"}, 1, now_ms() + 600000};
    test::write_file(folder / "work" / "claims" / "item1.1.json", to_json(held).dump());
    auto app = std::make_shared<test::FakeApp>();
    QueueService& queue = app->use_queue(folder / "queue.json");
    ASSERT_EQ(dispatch(app, "queue_start", Json::object()).kind, CommandOutcome::Kind::Value);
    ASSERT_TRUE(test::eventually([&] { return !app->events_named(kEventQueueFinished).empty(); }, std::chrono::seconds(120)));

    auto items = queue.store.items();
    ASSERT_EQ(items.size(), 2u);
    // The stored state stays Waiting, as this run never touched the item; the running state
    // checked further down comes from the claim, added when the list is asked for.
    EXPECT_EQ(items[0].state, ItemState::Waiting);
    EXPECT_EQ(items[1].state, ItemState::Done);
    EXPECT_EQ(out_files(), (std::set<std::string>{"item2.mkv"}));
    EXPECT_EQ(result("item2")["state"], "done");
    EXPECT_TRUE(fs::exists(folder / "work" / "claims" / "item2.1.json"));
    // The list shows the held item as running on its host.
    auto listed = dispatch(app, "queue_list", Json::object());
    EXPECT_EQ(listed.value["items"][0]["state"], "running");
    EXPECT_EQ(listed.value["items"][0]["host"], "gamma");
    EXPECT_EQ(listed.value["workers"], true);
}

TEST(QueueWorkRules, ShardsMapsAndRoots) {
    // No expected value means the text must be refused. 5/5 fails because indexes start at 0 and
    // stay below the count. With auto, task 4 of an array starting at 1 gives index 3 of 8.
    struct ShardCase {
        std::string given;
        std::map<std::string, std::string> env;
        std::optional<std::pair<unsigned, unsigned>> expected;
    } shard_cases[] = {
        {"2/5", {}, std::pair{2u, 5u}},
        {"5/5", {}, std::nullopt},
        {"x/2", {}, std::nullopt},
        {"auto", {{"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_ARRAY_TASK_MIN", "1"}, {"SLURM_ARRAY_TASK_COUNT", "8"}}, std::pair{3u, 8u}},
        {"auto/6", {{"JOB_COMPLETION_INDEX", "5"}}, std::pair{5u, 6u}},
        {"auto", {{"JOB_COMPLETION_INDEX", "0"}}, std::nullopt},  // no count
    };
    for (const auto& c : shard_cases) {
        // Static so that the lambda can reach it without a capture; it is pointed at the current
        // case before each call.
        static const std::map<std::string, std::string>* env = nullptr;
        env = &c.env;
        auto shard = parse_shard(c.given, [](const char* name) -> const char* {
            auto it = env->find(name);
            return it == env->end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(shard.ok(), c.expected.has_value()) << c.given;
        // Both sides are dereferenced, so both must hold a value; a mismatch has already been
        // reported by the check above.
        if (shard && c.expected) {
            EXPECT_EQ((std::pair{shard->index, shard->count}), *c.expected) << c.given;
        }
    }
    const std::vector<std::pair<std::string, std::string>> maps{{"/mnt/nas", "/Volumes/nas"}};
    EXPECT_EQ(map_path("/mnt/nas/a.mp4", maps), "/Volumes/nas/a.mp4");
    // A map applies to whole folder names, so /mnt/nas must not rewrite /mnt/nasty.
    EXPECT_EQ(map_path("/mnt/nasty/a.mp4", maps), "/mnt/nasty/a.mp4");
    EXPECT_EQ(map_path("/srv/a.mp4", maps), "/srv/a.mp4");
    EXPECT_FALSE(parse_map("senza-uguale").ok());

    // Longest first, each to the least loaded share; without durations, in turn.
    std::vector<QueueItem> items(5);
    // A 0 here stands for an item whose duration is left unset.
    const double seconds[] = {10, 50, 20, 30, 0};
    for (int i = 0; i < 5; ++i) {
        items[i].id = item_name(i);
        if (seconds[i] > 0) items[i].duration_seconds = seconds[i];
    }
    // Results are positions in the list. 50 goes to share 0, then 30 and 20 to share 1. At 50
    // against 50 the tie gives the 10 to share 0, and the item without a duration comes last, to
    // share 1.
    EXPECT_EQ(shard_items(items, Shard{0, 2}), (std::vector<std::size_t>{1, 0}));
    EXPECT_EQ(shard_items(items, Shard{1, 2}), (std::vector<std::size_t>{3, 2, 4}));
}

}  // namespace
}  // namespace mavrix
