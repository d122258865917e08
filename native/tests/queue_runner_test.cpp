// Queue runs through the commands, with the real ffmpeg on short generated clips.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "commands/dispatcher.hpp"
#include "convert/running/job.hpp"
#include "convert/planning/output_plan.hpp"
#include "convert/running/pass_runner.hpp"
#include "convert/running/start_conversion.hpp"
#include "host/events.hpp"
#include "queue/queue_commands.hpp"
#include "support/fake_app.hpp"
#include "support/requests.hpp"
#include "support/fixtures.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::FakeApp;
using test::TempDir;
using test::eventually;

// Fixture for runs through the command layer. The two source clips are made once for the suite and
// shared by pointer, since they are only read; the app, the folder and the queue are members, and
// gtest builds a new fixture object for each test, so recorded events, notifications and the queue
// file start fresh every time.
class QueueRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        clip_ = new fs::path(test::make_clip("queue1", 1.0, "mp4"));
        // A few seconds of work, so a cancel or a stop lands while it runs.
        slow_ = new fs::path(test::make_clip("queue-slow", 6.0, "mkv", {}, "640x480"));
    }
    // Runs once, after the last test of the suite. Freeing the paths in a per-test teardown would
    // leave the following tests with dangling pointers.
    static void TearDownTestSuite() {
        delete clip_;
        delete slow_;
    }
    static fs::path* clip_;
    static fs::path* slow_;

    // Held by shared pointer because dispatch takes the app that way.
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    TempDir dir;
    // Members are initialised in the order they are declared, and this initialiser uses both app
    // and dir, so it has to stay below them. It is a reference: the fixture does not own the
    // service.
    QueueService& queue = app->use_queue(dir / "queue.json");

    // The changes are written last, so they win over the defaults: {{"container", "mp4"}} replaces
    // the mkv container while the output keeps the name passed in. The output is joined to the
    // test's own folder; the input is taken as given, so it may be a clip, a text file or a path
    // that does not exist.
    Json request(const fs::path& input, const std::string& output, std::initializer_list<std::pair<const char*, Json>> changes = {}) {
        Json r = test::request_json(input, dir / output, {{"container", "mkv"}, {"acodec", "aac"}});
        for (const auto& [k, v] : changes) r[k] = v;
        return r;
    }

    CommandOutcome command(const std::string& name, Json args = Json::object()) { return dispatch(app, name, args); }

    // Adds through queue_add, not on the store, so the argument checks run as well. The ids come
    // back in the order of the command's answer, which lets a test match ids[0] with its first
    // request. The check is an EXPECT because gtest's ASSERT macros return without a value and
    // cannot be used in a function that returns one.
    std::vector<std::string> add(std::vector<Json> requests) {
        auto out = command("queue_add", Json{{"requests", requests}});
        EXPECT_TRUE(test::expect_outcome(out));
        std::vector<std::string> ids;
        for (const auto& item : out.value) ids.push_back(item["id"].get<std::string>());
        return ids;
    }

    // True as soon as one finished event has been recorded. Events pile up for the whole test, so
    // this serves the first run only: after a second start it would return at once, and the tests
    // wait for a count of two instead.
    bool wait_finished() {
        return eventually([&] { return !app->events_named(kEventQueueFinished).empty(); }, std::chrono::seconds(180));
    }

    // Reads the state names from the store in list order, so index 0 is the first item added as
    // long as nothing was moved or removed.
    std::vector<std::string> states() {
        std::vector<std::string> out;
        for (const auto& item : queue.store.items()) out.emplace_back(item_state_name(item.state));
        return out;
    }
};

fs::path* QueueRun::clip_ = nullptr;
fs::path* QueueRun::slow_ = nullptr;

TEST_F(QueueRun, ItemsRunInListOrderAndAFailureDoesNotStopTheRest) {
    // A file that exists but holds no video makes the middle item fail in the conversion itself,
    // after queue_add has accepted its fields.
    test::write_file(dir / "notes.txt", "not a video\n");
    add({request(*clip_, "a.mkv"), request(dir / "notes.txt", "b.mkv"), request(*clip_, "c.mkv", {{"container", "mp4"}})});
    auto started = command("queue_start");
    ASSERT_TRUE(test::expect_outcome(started));
    ASSERT_TRUE(wait_finished());

    EXPECT_EQ(states(), (std::vector<std::string>{"done", "error", "done"}));
    // The clip lasts one second; asking for more than half of it proves a playable result without
    // depending on how a container rounds the duration.
    EXPECT_GT(test::ffprobe_duration(dir / "a.mkv"), 0.5);
    EXPECT_GT(test::ffprobe_duration(dir / "c.mkv"), 0.5);
    EXPECT_FALSE(fs::exists(dir / "b.mkv"));
    EXPECT_TRUE(queue.store.items()[1].error.has_value());

    // One final event per item, each tagged with its item, in list order.
    std::vector<std::pair<std::string, std::size_t>> finals;
    // Collected in the order the events were sent, so the comparison below checks the order as
    // well as the outcomes. An event without an item becomes 99, an index this list of three does
    // not have, and so fails the comparison instead of passing as item 0.
    for (const auto& e : app->events())
        if (e.name == kEventDone || e.name == kEventError) finals.emplace_back(e.name, e.item.value_or(99));
    EXPECT_EQ(finals, (std::vector<std::pair<std::string, std::size_t>>{
                          {kEventDone, 0}, {kEventError, 1}, {kEventDone, 2}}));
    // Saved at every change: a fresh start reads the same states.
    QueueStore reread(dir / "queue.json");
    EXPECT_EQ(reread.items(), queue.store.items());

    auto summary = app->events_named(kEventQueueFinished).at(0).payload;
    EXPECT_EQ(summary, (Json{{"converted", 2}, {"failed", 1}, {"cancelled", 0}, {"stopped", false}}));
    // One at a time, items tell nothing by themselves; the end of the run does.
    auto told = app->notifications();
    // An ASSERT, since the two lines below index the first notification and must not run on an
    // empty list.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].title, "Coda terminata");
    EXPECT_EQ(told[0].body, "2 convertiti, 1 con errore");
}

TEST_F(QueueRun, CancelEndsOnlyTheRunningItemAndStopLetsItFinish) {
    add({request(*slow_, "slow1.mkv"), request(*clip_, "next.mkv"), request(*clip_, "last.mkv")});
    ASSERT_EQ(command("queue_start").kind, CommandOutcome::Kind::Value);
    // The cancel below names no job, so it needs one already running. A progress event proves that
    // the first item is converting.
    ASSERT_TRUE(eventually([&] { return !app->events_named(kEventProgress).empty(); }));
    ASSERT_EQ(command("cancel_conversion").kind, CommandOutcome::Kind::Value);
    // The next item starts; a stop then lets it finish and starts nothing more.
    ASSERT_TRUE(eventually([&] { return states()[1] != "waiting"; }));
    ASSERT_EQ(command("queue_stop").kind, CommandOutcome::Kind::Value);
    ASSERT_TRUE(wait_finished());

    // The three items show the three outcomes: the first was cancelled, the second was already
    // running when the stop came and finished, the third was never started and stays waiting for a
    // later run.
    EXPECT_EQ(states(), (std::vector<std::string>{"cancelled", "done", "waiting"}));
    EXPECT_FALSE(fs::exists(dir / "slow1.mkv"));
    EXPECT_TRUE(fs::exists(dir / "next.mkv"));
    EXPECT_EQ(app->events_named(kEventQueueFinished).at(0).payload["stopped"], true);

    // Retried, the cancelled item runs again with the one still waiting.
    ASSERT_EQ(command("queue_retry", Json{{"id", queue.store.items()[0].id}}).kind, CommandOutcome::Kind::Value);
    ASSERT_EQ(command("queue_start").kind, CommandOutcome::Kind::Value);
    // The finished event of the stopped run is still recorded, so the end of this run is the
    // second one.
    ASSERT_TRUE(eventually([&] { return app->events_named(kEventQueueFinished).size() == 2; }, std::chrono::seconds(180)));
    EXPECT_EQ(states(), (std::vector<std::string>{"done", "done", "done"}));
}

// Cancelled, then retried while the run goes on: the run converts it again, and its summary
// counts it once, as what it became.
TEST_F(QueueRun, AnItemRetriedDuringTheRunCountsOnceAsWhatItBecame) {
    // Both clips are the slow ones: the second item must still be converting when the first is
    // retried, or the run would have ended and the retry would wait for another start.
    add({request(*slow_, "first.mkv"), request(*slow_, "second.mkv")});
    ASSERT_EQ(command("queue_start").kind, CommandOutcome::Kind::Value);
    ASSERT_TRUE(eventually([&] { return !app->events_named(kEventProgress).empty(); }));
    ASSERT_EQ(command("cancel_conversion").kind, CommandOutcome::Kind::Value);
    // A retry is refused until the item has ended, and the cancel command can answer before that
    // state is stored; hence the wait.
    ASSERT_TRUE(eventually([&] { return states()[0] == "cancelled"; }));
    ASSERT_EQ(command("queue_retry", Json{{"id", queue.store.items()[0].id}}).kind, CommandOutcome::Kind::Value);
    ASSERT_TRUE(wait_finished());
    EXPECT_EQ(states(), (std::vector<std::string>{"done", "done"}));
    // Two items give a total of two. The first one's cancellation leaves no trace in the summary,
    // although it did happen during this run.
    EXPECT_EQ(app->events_named(kEventQueueFinished).at(0).payload,
              (Json{{"converted", 2}, {"failed", 0}, {"cancelled", 0}, {"stopped", false}}));
}

TEST_F(QueueRun, ASingleConversionAndAQueueRunNeverOverlap) {
    add({request(*slow_, "q1.mkv"), request(*clip_, "q2.mkv")});
    ASSERT_EQ(command("queue_start").kind, CommandOutcome::Kind::Value);
    // Also between the two items, when no job is alive.
    auto single = command("start_conversion", Json{{"request", request(*clip_, "single.mkv")}});
    EXPECT_EQ(single.kind, CommandOutcome::Kind::Failure);
    EXPECT_EQ(single.failure, kBusyText);
    ASSERT_TRUE(wait_finished());
    // The refused request must also leave nothing behind: no output shows that it was not merely
    // delayed until the run ended.
    EXPECT_FALSE(fs::exists(dir / "single.mkv"));

    // And the other way round.
    ASSERT_EQ(command("queue_retry", Json{{"id", queue.store.items()[0].id}}).kind, CommandOutcome::Kind::Value);
    // The retry above put the first item back to waiting. Without it both items would be done, and
    // queue_start would be refused for having nothing to do, not for being busy.
    ASSERT_EQ(command("start_conversion", Json{{"request", request(*slow_, "single.mkv")}}).kind,
              CommandOutcome::Kind::Value);
    auto refused = command("queue_start");
    EXPECT_EQ(refused.failure, kBusyText);
    ASSERT_TRUE(app->wait_for_final());
    // Tried until accepted, so the test does not rely on the app being free at the very moment the
    // final event is recorded. A refused try changes nothing, and the first accepted one starts
    // the run and ends the polling.
    ASSERT_TRUE(eventually([&] { return command("queue_start").kind == CommandOutcome::Kind::Value; }));
    ASSERT_TRUE(eventually([&] { return app->events_named(kEventQueueFinished).size() == 2; }, std::chrono::seconds(180)));
}

// Each row is a command, its arguments and the exact text of the refusal. The rows share one
// queue: the last one gets its "nothing waiting" answer only because every queue_add before it was
// refused and added nothing.
TEST_F(QueueRun, CommandsCheckTheirArgumentsAndAnEmptyRunIsRefused) {
    struct Case {
        const char* command;
        Json args;
        std::string failure;
    };
    const Case cases[] = {
        {"queue_add", Json{{"requests", "x"}},
         "argomento \"requests\" non valido per il comando queue_add: atteso array, ricevuto testo"},
        {"queue_add", Json{{"requests", Json::array({Json{{"input_path", "/a"}}})}},
         "argomento \"requests\" non valido per il comando queue_add: elemento 1: campo \"output_path\" mancante"},
        // What a start refuses from the fields alone is refused here, in the same words.
        {"queue_add", Json{{"requests", Json::array({request("/a.mp4", "b.mkv", {{"pass_count", 2}})})}},
         kTwoPassNeedsBitrateText},
        {"queue_add", Json{{"requests", Json::array({request("/a.mp4", "b.mkv", {{"target_size_mb", 0}})})}},
         kTargetSizeInvalidText},
        {"queue_remove", Json::object(), "argomento \"id\" non valido per il comando queue_remove: chiave obbligatoria mancante"},
        {"queue_move", Json{{"id", "x"}, {"offset", 0.5}},
         "argomento \"offset\" non valido per il comando queue_move: atteso un numero intero"},
        {"queue_retry", Json{{"id", "x"}}, kItemNotFoundText},
        {"queue_start", Json::object(), kNothingWaitingText},
    };
    for (const auto& c : cases) {
        auto out = command(c.command, c.args);
        EXPECT_EQ(out.kind, CommandOutcome::Kind::Failure) << c.command;
        EXPECT_EQ(out.failure, c.failure) << c.command;
    }
    // Checks the other half of a refusal: besides the error text, no item of a rejected request
    // may have reached the list.
    EXPECT_TRUE(queue.store.items().empty());
    // Without a queue (a host that keeps none), every queue command says so.
    auto bare = std::make_shared<FakeApp>();
    EXPECT_EQ(dispatch(bare, "queue_list", Json::object()).failure, kNoQueueText);
}

// A name can be taken in three ways, and the batch meets them all. The first a is on disk, so it
// becomes (2); the second a finds (2) claimed by the request before it in the same batch and
// becomes (3); b is not on disk, but an item already waiting will write it, so it becomes (2). c
// is free and keeps its name.
TEST_F(QueueRun, SeveralFilesGetFreeOutputNames) {
    test::write_file(dir / "a_MavrixConverted.mkv", "an earlier conversion");
    add({request(*clip_, "b_MavrixConverted.mkv")});
    auto out = command("queue_add", Json{{"requests", {request(*clip_, "a_MavrixConverted.mkv"),
                                                       request(*clip_, "a_MavrixConverted.mkv"),
                                                       request(*clip_, "b_MavrixConverted.mkv"),
                                                       request(*clip_, "c_MavrixConverted.mkv")}},
                                         {"uniqueOutputs", true}});
    ASSERT_TRUE(test::expect_outcome(out));
    std::vector<std::string> outputs;
    for (const auto& item : out.value) outputs.push_back(fs::path(item["request"]["output_path"].get<std::string>()).filename());
    EXPECT_EQ(outputs, (std::vector<std::string>{"a_MavrixConverted (2).mkv", "a_MavrixConverted (3).mkv",
                                                 "b_MavrixConverted (2).mkv", "c_MavrixConverted.mkv"}));
    // Without the flag the names are kept as given.
    auto plain = command("queue_add", Json{{"requests", {request(*clip_, "a_MavrixConverted.mkv")}}});
    // This name is on disk but no pending item writes it, the earlier ones having taken (2) and
    // (3). An existing file alone does not make queue_add refuse.
    EXPECT_EQ(plain.value[0]["request"]["output_path"], (dir / "a_MavrixConverted.mkv").string());
    // The number goes before the extension, and what counts as one is the edge case here: the
    // leading dot of .hidden does not start an extension, so the number goes at the end.
    EXPECT_EQ(free_output_name("/v/.hidden", [](const std::string& p) { return p == "/v/.hidden"; }), "/v/.hidden (2)");
    // The dot belongs to the folder, not to the file name, so there is no extension to step in
    // front of.
    EXPECT_EQ(free_output_name("/v.d/noext", [](const std::string& p) { return p == "/v.d/noext"; }), "/v.d/noext (2)");
}

// A separate app is given a queue file with unreadable content, so the damage cannot touch the
// fixture's own queue, which the second half of the test uses.
TEST_F(QueueRun, TheListAnswersItemsAndReportsADamagedFileOnce) {
    TempDir other;
    test::write_file(other / "queue.json", "garbage");
    auto fresh = std::make_shared<FakeApp>();
    fresh->use_queue(other / "queue.json");
    auto first = dispatch(fresh, "queue_list", Json::object());
    ASSERT_EQ(first.kind, CommandOutcome::Kind::Value);
    EXPECT_EQ(first.value["items"], Json::array());
    EXPECT_TRUE(first.value["notice"].is_string());
    // The notice is handed over once: the first listing took it, so the second answers null while
    // the list itself still works.
    EXPECT_TRUE(dispatch(fresh, "queue_list", Json::object()).value["notice"].is_null());

    auto ids = add({request(*clip_, "x.mkv")});
    auto listed = command("queue_list");
    ASSERT_EQ(listed.value["items"].size(), 1u);
    EXPECT_EQ(listed.value["items"][0]["id"], ids[0]);
    EXPECT_EQ(listed.value["items"][0]["state"], "waiting");
    EXPECT_EQ(listed.value["items"][0]["request"]["output_path"], (dir / "x.mkv").string());
    // Every change is announced as what changed, revision after revision: replayed, the
    // announcements give the list as answered.
    auto changes = app->events_named(kEventQueueChanged);
    ASSERT_FALSE(changes.empty());
    Json replayed = Json::array();
    std::uint64_t revision = 0;
    for (const auto& change : changes) {
        const Json& payload = change.payload;
        if (payload.contains("items")) {
            replayed = payload["items"];
        } else {
            // Each step must start from the revision the previous one ended on. A lost or repeated
            // announcement would break this chain even if the final list happened to match.
            EXPECT_EQ(payload["base"], revision);
            for (const auto& op : payload["ops"]) {
                ASSERT_EQ(op["op"], "add");
                // Only additions can appear, since the test has made no other change. The item
                // goes in at the index the operation gives, so the order is rebuilt as well as the
                // content.
                replayed.insert(replayed.begin() + op["at"].get<long>(), op["item"]);
            }
        }
        revision = payload["revision"].get<std::uint64_t>();
    }
    EXPECT_EQ(replayed, listed.value["items"]);
    EXPECT_EQ(listed.value["revision"], revision);
}

// Two at once: each running item has its own job (its own id, its own "Annulla"); "Ferma dopo
// questo" lets both running items finish and starts none of the waiting ones.
TEST_F(QueueRun, TwoAtOnceEachItemHasItsOwnJobAndAStopLetsBothFinish) {
    // Two slow clips fill both lanes, and the two short ones wait behind them. If the stop failed
    // to hold them back, they would show up as done in the states below.
    auto ids = add({request(*slow_, "s1.mkv"), request(*slow_, "s2.mkv"), request(*clip_, "w1.mkv"),
                    request(*clip_, "w2.mkv")});
    ASSERT_EQ(command("queue_start", Json{{"jobs", 2}}).kind, CommandOutcome::Kind::Value);
    // Both items converting, each with a job of its own.
    std::map<std::size_t, std::uint64_t> jobs;
    ASSERT_TRUE(eventually([&] {
        // The predicate is polled repeatedly, so the map is rebuilt from the recorded events on
        // each try. Its key is the item's index and its value the job's id.
        jobs.clear();
        for (const auto& e : app->events_named(kEventStarted))
            if (e.item && e.job_id) jobs[*e.item] = *e.job_id;
        // Two started events alone could come from items that ran one after the other; both states
        // reading running at the same time prove that they overlap.
        return jobs.size() == 2 && states()[0] == "running" && states()[1] == "running";
    }));
    EXPECT_NE(jobs.at(0), jobs.at(1));
    ASSERT_EQ(command("queue_stop").kind, CommandOutcome::Kind::Value);
    // The second item's "Annulla" names its own job and stops only that one.
    auto cancelled = command("cancel_conversion", Json{{"job_id", jobs.at(1)}});
    ASSERT_TRUE(test::expect_outcome(cancelled));
    EXPECT_EQ(cancelled.value["cancelled"], true);
    ASSERT_TRUE(wait_finished());

    EXPECT_EQ(states(), (std::vector<std::string>{"done", "cancelled", "waiting", "waiting"}));
    // The clip lasts six seconds, so more than five in the output means that neither the stop nor
    // the cancel of the other job cut this one short.
    EXPECT_GT(test::ffprobe_duration(dir / "s1.mkv"), 5.0);
    EXPECT_FALSE(fs::exists(dir / "s2.mkv"));
    EXPECT_EQ(app->events_named(kEventQueueFinished).at(0).payload,
              (Json{{"converted", 1}, {"failed", 0}, {"cancelled", 1}, {"stopped", true}}));
    // Each of the two told its own end, under its own item.
    std::map<std::string, std::string> told;  // item id: the notice's title
    // Notices without an item, such as the one for the end of the run, are skipped, so the map
    // holds only what was told about single items.
    for (const auto& n : app->notifications())
        if (n.item_id) told[*n.item_id] = n.title;
    // A cancelled item is told under the same title as a failed one.
    EXPECT_EQ(told, (std::map<std::string, std::string>{{ids[0], kDoneText}, {ids[1], kFailedNotificationTitle}}));
    // The ended job's id no longer stops anything.
    auto late = command("cancel_conversion", Json{{"job_id", jobs.at(1)}});
    // An id that matches no running job is not an error: the command still answers with a value,
    // and says that nothing was cancelled.
    EXPECT_EQ(late.value["cancelled"], false);

    // The rest, four lanes for two items: each converted once.
    ASSERT_EQ(command("queue_start", Json{{"jobs", 4}}).kind, CommandOutcome::Kind::Value);
    ASSERT_TRUE(eventually([&] { return app->events_named(kEventQueueFinished).size() == 2; }, std::chrono::seconds(180)));
    EXPECT_EQ(states(), (std::vector<std::string>{"done", "cancelled", "done", "done"}));
    // The summary covers its own run only. Three items are done by now, but the first was
    // converted before the stop and is not counted again.
    EXPECT_EQ(app->events_named(kEventQueueFinished).at(1).payload["converted"], 2);
}

TEST_F(QueueRun, TheCountOfSimultaneousConversionsIsCheckedAndRemembered) {
    add({request(*clip_, "x.mkv")});
    // One bad value per rule: 0 lies below the range and 5 above it, 1.5 is not whole, and "2" is
    // text although it reads as a number.
    for (const Json& bad : {Json(0), Json(5), Json(1.5), Json("2")}) {
        auto out = command("queue_start", Json{{"jobs", bad}});
        EXPECT_EQ(out.kind, CommandOutcome::Kind::Failure) << bad.dump();
        // Searching from position 0 makes this a prefix check. The words after the colon differ
        // with the value, so only the common start is compared.
        EXPECT_EQ(out.failure.rfind("argomento \"jobs\" non valido per il comando queue_start: ", 0), 0u) << out.failure;
        EXPECT_EQ(command("queue_settings_save", Json{{"jobs", bad}}).kind, CommandOutcome::Kind::Failure);
    }
    EXPECT_EQ(states(), (std::vector<std::string>{"waiting"}));
    // Still the default of 1: none of the refused values was stored on the way, neither by
    // queue_start nor by queue_settings_save.
    EXPECT_EQ(command("queue_list").value["jobs"], 1);
    ASSERT_EQ(command("queue_settings_save", Json{{"jobs", 3}}).kind, CommandOutcome::Kind::Value);
    EXPECT_EQ(command("queue_list").value["jobs"], 3);
}

}  // namespace
}  // namespace mavrix
