/*
 * Drives the queue's store on real files in temporary folders and checks each change from several
 * sides: the store's own list, a second store reading the same file, and the announcements sent to
 * a listener. Other processes are played either by a second store object or, where it matters that
 * a process lives or dies, by a forked child. An item taken by a process carries a claim that
 * counts while that process lives, and a run and its stop request follow the same rule. The
 * remaining tests cover refusals, outputs known by file identity, damaged files and a kill in the
 * middle of a write.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "convert/running/output_checks.hpp"
#include "host/user_files.hpp"
#include "queue/queue_claims.hpp"
#include "queue/queue_store.hpp"
#include "support/fixtures.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::TempDir;

// Two different names never clash, because both paths come from the name. Bitrate, passes, rate
// control and trim are set so that comparing items after a reread covers optional fields too. The
// paths need not exist: nothing here is converted.
ConvertRequest request_for(const std::string& name) {
    ConvertRequest r;
    r.input_path = "/videos/" + name + ".mp4";
    r.output_path = "/videos/" + name + "_MavrixConverted.mkv";
    r.container = "mkv";
    r.hw = "none";
    r.vcodec = "h264";
    r.acodec = "aac";
    r.video_bitrate_kbps = 1200;
    r.pass_count = 2;
    r.rate_control = "vbr";
    r.trim_start_seconds = 1.5;
    return r;
}

// Reduces the list to its input paths, which makes an expected order readable in a table without
// knowing the ids the store hands out.
std::vector<std::string> inputs_of(const std::vector<QueueItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.request.input_path);
    return out;
}

// What a fresh start reads back from the file.
std::vector<QueueItem> reread(const fs::path& file) {
    // A new store object has nothing in memory, so whatever it returns came from disk. The check
    // on the notice matters as well: a damaged file would also give a list, an empty one.
    QueueStore fresh(file);
    fresh.load();
    EXPECT_FALSE(fresh.take_notice());
    return fresh.items();
}

TEST(QueueStore, EveryChangeIsOnDiskAndReadBackTheSame) {
    TempDir dir;
    const fs::path file = dir / "data" / "queue.json";
    QueueStore store(file);
    store.load();
    // What a listener rebuilds from the announced changes alone.
    std::vector<QueueItem> mirror;
    // Taken before the listener is registered, so that the first change has a revision to be
    // compared with.
    std::uint64_t revision = store.view().revision;
    int seen = 0;
    store.on_change([&](const QueueChange& change) {
        ++seen;
        // Changes must link up: the base of each is the revision of the one before. A listener
        // that sees a gap could not trust its copy.
        EXPECT_EQ(change.base, revision);
        revision = change.revision;
        // A change may bring the whole list, which replaces the copy, or operations on it.
        // Operations go through the same apply function the product uses, and each must fit the
        // copy as it stands.
        if (change.items) mirror = *change.items;
        QueueState state{mirror, std::nullopt};
        for (const auto& op : change.ops) EXPECT_TRUE(apply(state, op).ok());
        mirror = state.items;
    });

    auto added = store.add({request_for("a"), request_for("b"), request_for("c")});
    ASSERT_TRUE(added.ok()) << added.error();
    EXPECT_EQ(reread(file), store.items());
    // The store assigns the ids, so they are taken from its answer; the steps below capture them
    // by reference.
    const std::string a = (*added)[0].id, b = (*added)[1].id, c = (*added)[2].id;

    struct Step {
        const char* what;
        std::function<Result<void>()> change;
        std::vector<std::string> order;
    };
    // The steps build on one another, so their order matters. Offsets are relative and stop at the
    // ends of the list: c moves from index 2 to 1, and a, at index 0 with an offset of 5, lands at
    // index 2. By the time the converted items are removed only b is done, because c failed and
    // was then retried.
    const Step steps[] = {
        {"move c up", [&] { return store.move(c, -1); }, {"/videos/a.mp4", "/videos/c.mp4", "/videos/b.mp4"}},
        {"move a down past the end", [&] { return store.move(a, 5); }, {"/videos/c.mp4", "/videos/b.mp4", "/videos/a.mp4"}},
        {"b done", [&] { return store.set_state(b, ItemState::Done); }, {"/videos/c.mp4", "/videos/b.mp4", "/videos/a.mp4"}},
        {"c failed", [&] { return store.set_state(c, ItemState::Error, "ffmpeg terminato con codice: exit status: 1"); },
         {"/videos/c.mp4", "/videos/b.mp4", "/videos/a.mp4"}},
        {"retry c", [&] { return store.retry(c); }, {"/videos/c.mp4", "/videos/b.mp4", "/videos/a.mp4"}},
        {"remove the converted", [&] { return store.remove_done(); }, {"/videos/c.mp4", "/videos/a.mp4"}},
        {"remove a", [&] { return store.remove(a); }, {"/videos/c.mp4"}},
    };
    for (const auto& step : steps) {
        auto done = step.change();
        ASSERT_TRUE(done.ok()) << step.what << ": " << done.error();
        // The same result is checked three ways: the order in memory, the file as a fresh store
        // reads it, and the copy built from the announcements. A change that missed the disk or
        // the listener fails here under its step's name.
        EXPECT_EQ(inputs_of(store.items()), step.order) << step.what;
        EXPECT_EQ(reread(file), store.items()) << step.what;
        EXPECT_EQ(mirror, store.items()) << step.what;
    }
    // The retried item is waiting again, without its old failure.
    auto items = store.items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].state, ItemState::Waiting);
    EXPECT_FALSE(items[0].error);
    EXPECT_EQ(items[0].request, request_for("c"));
    // One announcement per change: the add of three items counts once, and the seven steps once
    // each, which makes eight.
    EXPECT_EQ(seen, static_cast<int>(1 + std::size(steps)));
}

TEST(QueueStore, RefusalsChangeNothing) {
    TempDir dir;
    QueueStore store(dir / "queue.json");
    auto added = store.add({request_for("a"), request_for("b")});
    ASSERT_TRUE(added.ok()) << added.error();
    const std::string a = (*added)[0].id, b = (*added)[1].id;
    // Gives the refusals one item of each kind: a is running and b is waiting.
    ASSERT_TRUE(store.set_state(a, ItemState::Running).ok());
    const auto before = store.items();
    // The raw text is kept beside the items, so that a rewrite with equal content but different
    // bytes would be noticed too.
    const std::string file_before = test::read_file(dir / "queue.json");

    EXPECT_EQ(store.remove(a).error(), kItemRunningText);
    EXPECT_EQ(store.retry(b).error(), kItemNotEndedText);
    // Retry needs an item that has ended, so both the waiting one and the running one are refused
    // with the same words.
    EXPECT_EQ(store.retry(a).error(), kItemNotEndedText);
    EXPECT_EQ(store.remove("nope").error(), kItemNotFoundText);
    EXPECT_EQ(store.move("nope", 1).error(), kItemNotFoundText);
    // An output another pending item writes, or the item's own input, however spelled; a batch
    // with one such request adds none of its items.
    auto same_output = request_for("c");
    // These spellings differ only as text: the doubled slash, the "./" and the "x/../" all lead
    // back to a path already in use. For e, "/videos/x/../e.mp4" is its own input,
    // "/videos/e.mp4".
    same_output.output_path = "/videos//b_MavrixConverted.mkv";
    auto running_output = request_for("d");
    running_output.output_path = "/videos/./a_MavrixConverted.mkv";
    auto own_input = request_for("e");
    own_input.output_path = "/videos/x/../e.mp4";
    // The request for f is valid and comes first, yet it must not stay in the list when the one
    // after it is refused.
    EXPECT_EQ(store.add({request_for("f"), same_output}).error(), output_taken_text("/videos//b_MavrixConverted.mkv"));
    EXPECT_EQ(store.add({running_output}).error(), output_taken_text("/videos/./a_MavrixConverted.mkv"));
    EXPECT_EQ(store.add({own_input}).error(), kSameFileText);
    // With the flag that numbers taken outputs, an output equal to the input is still refused, not
    // renamed.
    EXPECT_EQ(store.add({own_input}, true).error(), kSameFileText);
    EXPECT_EQ(store.items(), before);
    EXPECT_EQ(test::read_file(dir / "queue.json"), file_before);
}

// One output, one item: "Riprova" and the numbering of several files know a file by its
// identity, not its spelling (a linked folder, an existing output under two names).
TEST(QueueStore, RetryAndNumberingKnowAnOutputUnderAnyName) {
    TempDir dir;
    fs::create_directories(dir / "real");
    // After this, link/out.mkv and real/out.mkv are one file reached by two paths, and comparing
    // the text of the paths would not show it.
    fs::create_directory_symlink(dir / "real", dir / "link");
    QueueStore store(dir / "queue.json");
    auto via_link = request_for("a");
    via_link.output_path = (dir / "link" / "out.mkv").string();
    auto direct = request_for("b");
    direct.output_path = (dir / "real" / "out.mkv").string();
    auto first = store.add({via_link});
    ASSERT_TRUE(first.ok()) << first.error();
    // Ending the first item frees its output, so the second may claim the same file below.
    ASSERT_TRUE(store.set_state((*first)[0].id, ItemState::Done).ok());
    auto second = store.add({direct});
    ASSERT_TRUE(second.ok()) << "the first one has ended";
    // The ended item cannot wait again while the other still has to write that file.
    EXPECT_EQ(store.retry((*first)[0].id).error(), output_taken_text(via_link.output_path));
    // Several files: the name through the link is taken, so it is numbered.
    auto numbered = store.add({via_link}, true);
    ASSERT_TRUE(numbered.ok()) << numbered.error();
    // The number is added to the path as the request spelled it: the link stays in the path, and
    // out.mkv becomes out (2).mkv.
    EXPECT_EQ((*numbered)[0].request.output_path, (dir / "link" / "out (2).mkv").string());
    // An existing file under a hard link is the same file too.
    test::write_file(dir / "real" / "made.mkv", "x");
    // A hard link gives the file a second name with nothing in the path to resolve, so only the
    // identity of the existing file can tell that both names are the same.
    fs::create_hard_link(dir / "real" / "made.mkv", dir / "other.mkv");
    auto made = request_for("c");
    made.output_path = (dir / "real" / "made.mkv").string();
    ASSERT_TRUE(store.add({made}).ok());
    auto twin = request_for("d");
    twin.output_path = (dir / "other.mkv").string();
    EXPECT_EQ(store.add({twin}).error(), output_taken_text(twin.output_path));
    // A failure ends an item just as a conversion does, so the direct item stops holding
    // real/out.mkv and the first one can be retried.
    ASSERT_TRUE(store.set_state((*second)[0].id, ItemState::Error, "x").ok());
    ASSERT_TRUE(store.remove((*numbered)[0].id).ok());
    EXPECT_TRUE(store.retry((*first)[0].id).ok()) << "free again";
}

TEST(QueueStore, AnOutputOfAnEndedItemMayBeWrittenAgain) {
    TempDir dir;
    QueueStore store(dir / "queue.json");
    auto added = store.add({request_for("a")});
    ASSERT_TRUE(added.ok()) << added.error();
    ASSERT_TRUE(store.set_state((*added)[0].id, ItemState::Done).ok());
    auto again = store.add({request_for("a")});
    ASSERT_TRUE(again.ok()) << again.error();
    // The new request stands beside the ended item and does not replace it, so the list holds
    // both.
    EXPECT_EQ(store.items().size(), 2u);
}

// Runs the body in a child process that then stays alive until release() (or the end of the
// object): another process of the product, as far as the queue file can tell.
class OtherProcess {
public:
    // Two pipes keep the processes in step. The child writes to ready once the body has run, and
    // the constructor waits for that byte, so the test can rely on what the body did. The child
    // then blocks reading fds until the parent closes its end. Failures abort because gtest's
    // ASSERT macros cannot be used in a constructor.
    explicit OtherProcess(const std::function<void()>& body) {
        int fds[2];
        if (::pipe(fds) != 0) std::abort();
        int ready[2];
        if (::pipe(ready) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[1]);
            ::close(ready[0]);
            // A store created in the body is destroyed when the body returns, while the process
            // lives on. The tests expect its claim or run to hold even then: it belongs to the
            // process, not to the store object.
            body();
            char c = 1;
            (void)!::write(ready[1], &c, 1);
            (void)!::read(fds[0], &c, 1);  // until the test lets go
            ::_exit(0);
        }
        ::close(fds[0]);
        ::close(ready[1]);
        // Kept open for as long as the child should live. Nothing is ever written to it; closing
        // it ends the child's read.
        hold_ = fds[1];
        char c = 0;
        (void)!::read(ready[0], &c, 1);
        ::close(ready[0]);
    }
    // Leaving the scope ends the child, even when an ASSERT leaves the test early.
    ~OtherProcess() { release(); }
    // May be called more than once: after the first call pid_ is -1 and nothing is closed twice.
    // The pipe is closed before the wait, since otherwise the child would go on reading and the
    // wait would never return. Once this returns the process has ended and been reaped, so its
    // claims can be checked at once.
    void release() {
        if (pid_ <= 0) return;
        ::close(hold_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int hold_ = -1;
};

TEST(QueueStore, AnItemWhoseProcessEndedReadsInterruptedAndReadingChangesNothing) {
    TempDir dir;
    const fs::path file = dir / "queue.json";
    QueueStore store(file);
    auto added = store.add({request_for("a"), request_for("b"), request_for("c")});
    ASSERT_TRUE(added.ok()) << added.error();
    const std::string a = (*added)[0].id, b = (*added)[1].id, c = (*added)[2].id;
    ASSERT_TRUE(store.set_state(a, ItemState::Done).ok());
    // Another process converts b; its claim holds while it lives.
    OtherProcess other([&] {
        // The child opens its own store on the file, so the claim is made by the child's process
        // and not by the test's.
        QueueStore theirs(file);
        (void)theirs.set_state(b, ItemState::Running);
    });
    auto items = store.items();
    ASSERT_EQ(items[1].state, ItemState::Running);
    EXPECT_EQ(effective_state(items[1]), ItemState::Running);
    // The item runs, but not here, and the view passes that on as "elsewhere".
    EXPECT_TRUE(running_elsewhere(items[1]));
    EXPECT_EQ(item_view(items[1])["elsewhere"], true);
    EXPECT_EQ(store.remove(b).error(), kItemRunningText);
    EXPECT_EQ(store.retry(b).error(), kItemNotEndedText);
    // The runner of this process passes over it.
    auto next = store.take_next();
    ASSERT_TRUE(next.item);
    // The first item is done and the second is claimed by the living child, so the third is the
    // next one this process may take.
    EXPECT_EQ(next.item->id, c);
    // Put back to waiting, so that b is the only item still in question when the listener is
    // added.
    ASSERT_TRUE(store.set_state(c, ItemState::Waiting).ok());

    std::vector<QueueChange> changes;
    store.on_change([&](const QueueChange& change) { changes.push_back(change); });
    store.recheck_claims();  // still alive: nothing to tell
    EXPECT_TRUE(changes.empty());
    other.release();
    // The queue is kept in two files, so both are read: a write that touched only the journal
    // would be missed by looking at queue.json alone.
    const std::string before = test::read_file(file) + test::read_file(dir / "queue.journal");
    // Gone: interrupted, for this process and a fresh one, and no read wrote anything.
    store.recheck_claims();
    ASSERT_EQ(changes.size(), 1u);
    ASSERT_EQ(changes[0].ops.size(), 1u);
    // The interrupted state is worked out on reading, from a stored running state whose claim no
    // longer holds. That is why it can be announced to the listener while the files stay byte for
    // byte the same.
    EXPECT_EQ(item_view(*changes[0].ops[0].item)["state"], "interrupted");
    EXPECT_EQ(effective_state(store.items()[1]), ItemState::Interrupted);
    EXPECT_EQ(effective_state(reread(file)[1]), ItemState::Interrupted);
    EXPECT_EQ(test::read_file(file) + test::read_file(dir / "queue.journal"), before);
    // It can be retried, and runs again.
    ASSERT_TRUE(store.retry(b).ok());
    EXPECT_EQ(store.items()[1].state, ItemState::Waiting);
    // The retry drops the dead process's claim; left in place, it would mark the waiting item as
    // taken by a process that is gone.
    EXPECT_FALSE(store.items()[1].claim);
}

TEST(QueueStore, AChangeOfAnotherProcessIsSeenAndNeverUndone) {
    TempDir dir;
    const fs::path file = dir / "queue.json";
    // Two stores on one file keep separate memory, so each learns of the other's changes only
    // through the file, as two processes would.
    QueueStore window(file), cli(file);
    ASSERT_TRUE(window.add({request_for("a"), request_for("b")}).ok());
    std::vector<QueueChange> seen;
    window.on_change([&](const QueueChange& change) { seen.push_back(change); });
    auto added = cli.add({request_for("c")});
    ASSERT_TRUE(added.ok()) << added.error();
    // The window reads it (as its file monitor makes it do) and announces only the change.
    window.refresh();
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen[0].ops.size(), 1u);
    EXPECT_EQ(seen[0].ops[0].kind, QueueOp::Kind::Add);
    // The window already holds a and b at 0 and 1, so the new item comes in at index 2. It is
    // announced as one addition, not as a new list.
    EXPECT_EQ(seen[0].ops[0].at, 2u);
    // A removal by one is not undone by the other's next change.
    const std::string first = window.items()[0].id;
    ASSERT_TRUE(cli.remove(first).ok());
    // The window has not been refreshed since the other store removed an item. The move must build
    // on the file's current content: writing the window's old list would bring the removed item
    // back. The offset of -5 stops at the front.
    ASSERT_TRUE(window.move((*added)[0].id, -5).ok());
    EXPECT_EQ(inputs_of(window.items()), (std::vector<std::string>{"/videos/c.mp4", "/videos/b.mp4"}));
    EXPECT_EQ(cli.items(), window.items());
    EXPECT_EQ(reread(file), window.items());
}

TEST(QueueStore, TwoProcessesAddingAtOnceLoseNothing) {
    TempDir dir;
    const fs::path file = dir / "queue.json";
    constexpr int kEach = 100;
    std::vector<pid_t> children;
    // The letter goes into every path, so the two children never ask for the same output, and a
    // failed add can only come from sharing the file.
    for (const char* who : {"x", "y"}) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child opens its store after the fork, so nothing is shared but the file. It leaves
        // through _exit, which runs no destructors: its copy of the TempDir must not delete the
        // folder the parent and the other child still use.
        if (pid == 0) {
            QueueStore store(file);
            int failed = 0;
            for (int i = 0; i < kEach; ++i)
                if (!store.add({request_for(std::string(who) + std::to_string(i))}).ok()) ++failed;
            ::_exit(failed == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto items = reread(file);
    // The total shows that no write replaced another's. The two sets below show that the 200 are
    // all different: no id was given out twice and no request was stored twice.
    EXPECT_EQ(items.size(), 2u * kEach);
    std::set<std::string> ids, inputs;
    for (const auto& item : items) {
        ids.insert(item.id);
        inputs.insert(item.request.input_path);
    }
    EXPECT_EQ(ids.size(), 2u * kEach);
    EXPECT_EQ(inputs.size(), 2u * kEach);
}

TEST(QueueStore, OneRunAtATimeAndAStopReachesTheRunningProcess) {
    TempDir dir;
    const fs::path file = dir / "queue.json";
    QueueStore store(file);
    ASSERT_TRUE(store.add({request_for("a"), request_for("b")}).ok());
    // With no run going on, a stop is refused, so it cannot stay in the file and end a later run.
    EXPECT_EQ(store.request_stop().error(), kQueueNotRunningText);
    {
        // Another process runs the queue and has taken its first item.
        OtherProcess runner([&] {
            QueueStore theirs(file);
            (void)theirs.begin_run();
            (void)theirs.take_next();
        });
        // Only the start of the message is compared, as the text goes on after the fixed part.
        EXPECT_EQ(store.begin_run().error().rfind(kQueueRunElsewhereText, 0), 0u);
        ASSERT_TRUE(store.request_stop().ok());
    }
    // That process has gone: its run no longer counts, nor does its stop.
    EXPECT_EQ(store.request_stop().error(), kQueueNotRunningText);
    ASSERT_TRUE(store.begin_run().ok());
    auto next = store.take_next();
    ASSERT_TRUE(next.item);
    // The first item was taken by the process that has ended, so it counts as interrupted and not
    // as waiting. A new run does not pick it up by itself, and b comes next.
    EXPECT_EQ(next.item->request.input_path, "/videos/b.mp4");
    // A stop asked through the file (by another process) ends this run before its next item.
    QueueStore other(file);
    ASSERT_TRUE(other.request_stop().ok());
    // take_next reports the stop in its answer, which is how the running process learns of a
    // request that another store wrote.
    EXPECT_TRUE(store.take_next().stop);
    store.end_run();
    // Ending the run closes it for the other store as well, which now gets the same refusal as
    // before any run.
    EXPECT_EQ(other.request_stop().error(), kQueueNotRunningText);
}

TEST(QueueStore, ADamagedFileIsMovedAsideReportedOnceAndTheQueueStartsEmpty) {
    // One sample per kind of damage: text that is not JSON, JSON of the wrong shape, a field of
    // the wrong type, an unknown state name, and a version the reader does not accept. All of them
    // must take the same way out.
    const char* damaged[] = {
        "{ not json",
        "[]",
        R"({"version": 1, "items": [{"request": {"input_path": 3}}]})",
        R"({"version": 1, "items": [{"id": "x", "state": "sleeping", "request": {}}]})",
        R"({"version": 9, "items": []})",
    };
    for (const char* content : damaged) {
        TempDir dir;
        const fs::path file = dir / "queue.json";
        test::write_file(file, content);
        QueueStore store(file);
        store.load();
        EXPECT_TRUE(store.items().empty()) << content;
        auto notice = store.take_notice();
        ASSERT_TRUE(notice) << content;
        EXPECT_NE(notice->find("spostata in"), std::string::npos) << *notice;
        // Taking the notice clears it, so a second call finds none and the user is told once.
        EXPECT_FALSE(store.take_notice());
        EXPECT_FALSE(fs::exists(file));
        int aside = 0;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind("queue.json.damaged-", 0) == 0) {
                // The old content has to survive under the new name, byte for byte and in exactly
                // one copy, so that it can still be recovered by hand.
                ++aside;
                EXPECT_EQ(test::read_file(e.path()), content);
            }
        EXPECT_EQ(aside, 1) << content;
        // The next change writes a good file again.
        ASSERT_TRUE(store.add({request_for("a")}).ok());
        EXPECT_EQ(reread(file).size(), 1u);
    }
}

TEST(QueueStore, HandWrittenItemsMayLeaveOutIdAndState) {
    TempDir dir;
    test::write_file(dir / "queue.json", R"({"items": [{"request": {"input_path": "/v/a.mp4", "output_path": "/v/a.mkv",
        "container": "mkv", "hw": "none", "vcodec": "h264", "acodec": "copy"}}]})");
    QueueStore store(dir / "queue.json");
    store.load();
    EXPECT_FALSE(store.take_notice());
    auto items = store.items();
    ASSERT_EQ(items.size(), 1u);
    // The store fills in what is missing: an id, without which no command could name the item, and
    // the waiting state. The version is left out here too and is not taken for damage.
    EXPECT_FALSE(items[0].id.empty());
    EXPECT_EQ(items[0].state, ItemState::Waiting);
}

// A process killed at any instant while it changes the queue leaves a file that reads back whole.
TEST(QueueStore, AChangeKilledBetweenWriteAndRenameLeavesTheOldOrTheNewQueue) {
    TempDir dir;
    const fs::path file = dir / "queue.json";
    // Each round waits a little longer before the kill, from 3 ms in the first to 31 ms in the
    // last (3000 + 14 * 2000 microseconds), so the signal lands at different points of the child's
    // work.
    for (int round = 0; round < 15; ++round) {
        std::size_t before = 0;
        {
            QueueStore store(file);
            before = store.items().size();
        }
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            QueueStore store(file);
            for (;;) (void)store.add({request_for("x")});
        }
        ::usleep(static_cast<useconds_t>(3000 + round * 2000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        QueueStore after(file);
        after.load();
        // A half-written file would be taken for damage and leave a notice, so its absence shows
        // that the file reads whole. The count below shows that nothing stored before the round
        // was lost.
        ASSERT_FALSE(after.take_notice()) << "round " << round;
        EXPECT_GE(after.items().size(), before);
        if (after.items().size() > 300) {
            ASSERT_TRUE(after.remove_done().ok());
            test::write_file(file, R"({"version":1,"items":[]})");
        }
    }
}

}  // namespace
}  // namespace mavrix

namespace mavrix {
namespace {

// A queue item keeps the tracks chosen for its file through the queue file.
TEST(QueueDocument, AnItemKeepsItsTrackChoice) {
    QueueItem item;
    item.id = "a";
    item.request.input_path = "/media/film.mkv";
    item.request.output_path = "/media/film.mp4";
    item.request.container = "mp4";
    item.request.hw = "auto";
    item.request.vcodec = "h264";
    item.request.acodec = "aac";
    // The second list is present but empty, and must come back as such for the items to compare
    // equal at the end.
    item.request.tracks = TrackChoice{std::vector<std::uint64_t>{2}, std::vector<std::uint64_t>{}, false};
    const Json document = queue_document({item});
    EXPECT_EQ(document.dump().find("\"audio_tracks\":[2]") != std::string::npos, true) << document.dump();
    // Goes through text and parsing, as the file does, and not straight from the Json in memory,
    // where number types and missing fields could differ unnoticed.
    auto read = read_queue_document(Json::parse(document.dump()));
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ(read->front(), item);
}

}  // namespace
}  // namespace mavrix
