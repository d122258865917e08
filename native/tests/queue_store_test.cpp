#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "convert/output_checks.hpp"
#include "host/user_files.hpp"
#include "queue/queue_store.hpp"
#include "support/fixtures.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::TempDir;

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

std::vector<std::string> inputs_of(const std::vector<QueueItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.request.input_path);
    return out;
}

// What a fresh start reads back from the file.
std::vector<QueueItem> reread(const fs::path& file) {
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
    std::vector<std::vector<QueueItem>> seen;
    store.on_change([&](const std::vector<QueueItem>& items) { seen.push_back(items); });

    auto added = store.add({request_for("a"), request_for("b"), request_for("c")});
    ASSERT_TRUE(added.ok()) << added.error();
    EXPECT_EQ(reread(file), store.items());
    const std::string a = (*added)[0].id, b = (*added)[1].id, c = (*added)[2].id;

    struct Step {
        const char* what;
        std::function<Result<void>()> change;
        std::vector<std::string> order;
    };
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
        EXPECT_EQ(inputs_of(store.items()), step.order) << step.what;
        EXPECT_EQ(reread(file), store.items()) << step.what;
    }
    // The retried item is waiting again, without its old failure.
    auto items = store.items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].state, ItemState::Waiting);
    EXPECT_FALSE(items[0].error);
    EXPECT_EQ(items[0].request, request_for("c"));
    EXPECT_EQ(seen.size(), 1 + std::size(steps));
}

TEST(QueueStore, RefusalsChangeNothing) {
    TempDir dir;
    QueueStore store(dir / "queue.json");
    auto added = store.add({request_for("a"), request_for("b")});
    ASSERT_TRUE(added.ok());
    const std::string a = (*added)[0].id, b = (*added)[1].id;
    ASSERT_TRUE(store.set_state(a, ItemState::Running).ok());
    const auto before = store.items();
    const std::string file_before = test::read_file(dir / "queue.json");

    EXPECT_EQ(store.remove(a).error(), kItemRunningText);
    EXPECT_EQ(store.retry(b).error(), kItemNotEndedText);
    EXPECT_EQ(store.retry(a).error(), kItemNotEndedText);
    EXPECT_EQ(store.remove("nope").error(), kItemNotFoundText);
    EXPECT_EQ(store.move("nope", 1).error(), kItemNotFoundText);
    // An output another pending item writes, or the item's own input, however spelled; a batch
    // with one such request adds none of its items.
    auto same_output = request_for("c");
    same_output.output_path = "/videos//b_MavrixConverted.mkv";
    auto running_output = request_for("d");
    running_output.output_path = "/videos/./a_MavrixConverted.mkv";
    auto own_input = request_for("e");
    own_input.output_path = "/videos/x/../e.mp4";
    EXPECT_EQ(store.add({request_for("f"), same_output}).error(), output_taken_text("/videos//b_MavrixConverted.mkv"));
    EXPECT_EQ(store.add({running_output}).error(), output_taken_text("/videos/./a_MavrixConverted.mkv"));
    EXPECT_EQ(store.add({own_input}).error(), kSameFileText);
    EXPECT_EQ(store.add({own_input}, true).error(), kSameFileText);
    EXPECT_EQ(store.items(), before);
    EXPECT_EQ(test::read_file(dir / "queue.json"), file_before);
}

TEST(QueueStore, AnOutputOfAnEndedItemMayBeWrittenAgain) {
    TempDir dir;
    QueueStore store(dir / "queue.json");
    auto added = store.add({request_for("a")});
    ASSERT_TRUE(added.ok());
    ASSERT_TRUE(store.set_state((*added)[0].id, ItemState::Done).ok());
    auto again = store.add({request_for("a")});
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(store.items().size(), 2u);
}

TEST(QueueStore, AnItemRunningWhenTheProductEndedComesBackInterrupted) {
    TempDir dir;
    const fs::path file = dir / "queue.json";
    {
        QueueStore store(file);
        auto added = store.add({request_for("a"), request_for("b")});
        ASSERT_TRUE(added.ok());
        ASSERT_TRUE(store.set_state((*added)[0].id, ItemState::Done).ok());
        ASSERT_TRUE(store.set_state((*added)[1].id, ItemState::Running).ok());
    }
    auto items = reread(file);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].state, ItemState::Done);
    EXPECT_EQ(items[1].state, ItemState::Interrupted);
    // Saved as such, and it can be retried.
    QueueStore again(file);
    EXPECT_EQ(again.items()[1].state, ItemState::Interrupted);
    EXPECT_TRUE(again.retry(items[1].id).ok());
}

TEST(QueueStore, ADamagedFileIsMovedAsideReportedOnceAndTheQueueStartsEmpty) {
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
        EXPECT_FALSE(store.take_notice());
        EXPECT_FALSE(fs::exists(file));
        int aside = 0;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename().string().rfind("queue.json.damaged-", 0) == 0) {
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
    EXPECT_FALSE(items[0].id.empty());
    EXPECT_EQ(items[0].state, ItemState::Waiting);
}

// A process killed at any instant while it changes the queue leaves a file that reads back whole.
TEST(QueueStore, AChangeKilledBetweenWriteAndRenameLeavesTheOldOrTheNewQueue) {
    TempDir dir;
    const fs::path file = dir / "queue.json";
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
    item.request.tracks = TrackChoice{std::vector<std::uint64_t>{2}, std::vector<std::uint64_t>{}, false};
    const Json document = queue_document({item});
    EXPECT_EQ(document.dump().find("\"audio_tracks\":[2]") != std::string::npos, true) << document.dump();
    auto read = read_queue_document(Json::parse(document.dump()));
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ(read->front(), item);
}

}  // namespace
}  // namespace mavrix
