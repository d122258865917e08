// The queue on disk: a snapshot and a journal of changes, read by every process before it
// changes anything. Crashes leave a whole queue; damage is moved aside and told; members of
// newer versions and paths that are not UTF-8 go through unchanged.
#include <gtest/gtest.h>

#include "host/user_files.hpp"
#include "queue/queue_store.hpp"
#include "support/fixtures.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::TempDir;

ConvertRequest plain_request(const std::string& name) {
    ConvertRequest r;
    r.input_path = "/videos/" + name + ".mp4";
    r.output_path = "/videos/" + name + ".mkv";
    r.container = "mkv";
    r.hw = "none";
    r.vcodec = "h264";
    r.acodec = "aac";
    return r;
}

std::vector<std::string> inputs(QueueStore& store) {
    std::vector<std::string> out;
    for (const auto& item : store.items()) out.push_back(item.request.input_path);
    return out;
}

std::size_t line_count(const fs::path& file) {
    auto text = test::read_file(file);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

struct QueueFilesTest : ::testing::Test {
    TempDir dir;
    fs::path file = dir / "queue.json";
    fs::path journal = dir / "queue.journal";
};

// A small floor, so that a few changes outgrow it.
constexpr std::uintmax_t kSmallFloor = 2048;

TEST_F(QueueFilesTest, ChangesGoToTheJournalAndAreFoldedIntoTheSnapshot) {
    QueueStore store(file, kSmallFloor);
    ASSERT_TRUE(store.add({plain_request("first")}).ok());
    // The first change writes the snapshot; the next ones are one journal line each.
    ASSERT_TRUE(fs::exists(file));
    const std::string snapshot = test::read_file(file);
    ASSERT_TRUE(store.add({plain_request("a"), plain_request("b")}).ok());
    ASSERT_TRUE(store.move(store.items()[2].id, -1).ok());
    EXPECT_EQ(test::read_file(file), snapshot);
    EXPECT_EQ(line_count(journal), 3u);  // the header and two changes
    QueueStore fresh(file, kSmallFloor);
    EXPECT_EQ(fresh.items(), store.items());

    // Once the journal outgrows the snapshot (and its floor), the queue is written whole again.
    std::size_t added = 0;
    while (test::read_file(file) == snapshot) {
        ASSERT_TRUE(store.add({plain_request("n" + std::to_string(added++))}).ok());
        ASSERT_LT(added, 1000u);
    }
    EXPECT_EQ(line_count(journal), 1u);
    Json folded = Json::parse(test::read_file(file));
    EXPECT_EQ(folded["items"].size(), store.items().size());
    EXPECT_EQ(folded["generation"], 2);
    // A reader that last looked before the fold reads the new snapshot and misses nothing.
    ASSERT_TRUE(store.remove_done().ok());
    ASSERT_TRUE(store.remove(store.items()[0].id).ok());
    EXPECT_EQ(fresh.items(), store.items());
}

TEST_F(QueueFilesTest, ALineCutByACrashIsIgnoredAndCutAwayByTheNextWriter) {
    QueueStore store(file);
    ASSERT_TRUE(store.add({plain_request("a")}).ok());
    ASSERT_TRUE(store.add({plain_request("b")}).ok());
    const std::string whole = test::read_file(journal);
    // A writer died in the middle of its line.
    test::write_file(journal, whole + R"({"ops":[{"op":"add","item":{"id":"x")");
    QueueStore reader(file);
    reader.load();
    EXPECT_FALSE(reader.take_notice());
    EXPECT_EQ(inputs(reader), (std::vector<std::string>{"/videos/a.mp4", "/videos/b.mp4"}));
    ASSERT_TRUE(reader.add({plain_request("c")}).ok());
    const std::string after = test::read_file(journal);
    EXPECT_EQ(after.rfind(whole, 0), 0u);
    EXPECT_EQ(after.find("\"x\"", whole.size()), std::string::npos);
    EXPECT_EQ(line_count(journal), std::count(whole.begin(), whole.end(), '\n') + 1);
    QueueStore fresh(file);
    EXPECT_EQ(inputs(fresh), (std::vector<std::string>{"/videos/a.mp4", "/videos/b.mp4", "/videos/c.mp4"}));
    EXPECT_FALSE(fresh.take_notice());
}

TEST_F(QueueFilesTest, ADamagedLineIsMovedAsideToldOnceAndEveryProcessKeepsWhatCameBefore) {
    QueueStore store(file);
    ASSERT_TRUE(store.add({plain_request("a")}).ok());
    ASSERT_TRUE(store.add({plain_request("b")}).ok());
    const std::string good = test::read_file(journal);
    test::write_file(journal, good + "{\"ops\":[{\"op\":\"remove\",\"id\":\"nobody\"}]}\n" +
                                  "{\"ops\":[{\"op\":\"move\",\"id\":\"x\",\"at\":0}]}\n");
    QueueStore reader(file);
    reader.load();
    auto notice = reader.take_notice();
    ASSERT_TRUE(notice);
    EXPECT_NE(notice->find("riga 3"), std::string::npos) << *notice;
    EXPECT_NE(notice->find("spostate in"), std::string::npos) << *notice;
    EXPECT_FALSE(reader.take_notice());
    EXPECT_EQ(inputs(reader), (std::vector<std::string>{"/videos/a.mp4", "/videos/b.mp4"}));
    // What was read became the snapshot: the other store reads the same, and both go on.
    EXPECT_EQ(inputs(store), inputs(reader));
    ASSERT_TRUE(store.add({plain_request("c")}).ok());
    EXPECT_EQ(inputs(reader), (std::vector<std::string>{"/videos/a.mp4", "/videos/b.mp4", "/videos/c.mp4"}));
    int aside = 0;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().rfind("queue.journal.damaged-", 0) == 0) ++aside;
    EXPECT_EQ(aside, 1);
}

TEST_F(QueueFilesTest, AJournalThatFollowsAnotherSnapshotIsIgnored) {
    QueueStore store(file);
    ASSERT_TRUE(store.add({plain_request("a")}).ok());
    ASSERT_TRUE(store.add({plain_request("b")}).ok());
    // queue.json edited by hand (with the product closed): its journal no longer applies.
    Json edited = Json::parse(test::read_file(file));
    edited["items"][0]["request"]["output_path"] = "/videos/edited.mkv";
    test::write_file(file, edited.dump(2));
    QueueStore reader(file);
    auto items = reader.items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].request.output_path, "/videos/edited.mkv");
    // The next change starts a journal of its own.
    ASSERT_TRUE(reader.add({plain_request("c")}).ok());
    QueueStore fresh(file);
    EXPECT_EQ(inputs(fresh), (std::vector<std::string>{"/videos/a.mp4", "/videos/c.mp4"}));
}

TEST_F(QueueFilesTest, TemporariesOfAKilledWriterGoAtTheNextWrite) {
    QueueStore store(file);
    ASSERT_TRUE(store.add({plain_request("a")}).ok());
    for (const char* name : {".queue.json.tmp-Ab12Cd", ".queue.journal.tmp-zz99zz", ".settings.json.tmp-Ab12Cd",
                             ".queue.json.tmp-toolong1", "notes.queue.json.tmp-Ab12Cd"})
        test::write_file(dir / name, "left over");
    QueueStore next(file);
    ASSERT_TRUE(next.add({plain_request("b")}).ok());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".queue.json.tmp-toolong1", ".settings.json.tmp-Ab12Cd",
                                              "notes.queue.json.tmp-Ab12Cd", "queue.journal", "queue.json",
                                              "queue.json.lock"}));
}

TEST_F(QueueFilesTest, MembersOfNewerVersionsAndPathBytesGoThroughUnchanged) {
    const std::string odd_input = "/videos/vecchio \xff\xfe archivio.mp4";
    Json item = {{"id", "n1"},
                 {"request", {{"input_path", "/v/a.mp4"}, {"output_path", "/v/a.mkv"}, {"container", "mkv"},
                              {"hw", "none"}, {"vcodec", "h264"}, {"acodec", "aac"}, {"target_size_mb", 50},
                              {"audio_tracks", {1, 2}}}},
                 {"state", "waiting"},
                 {"resolution", "1280x720"}};
    test::write_file(file, Json{{"version", 1}, {"items", {item}}}.dump());
    QueueStore store(file, kSmallFloor);
    auto request = plain_request("x");
    request.input_path = odd_input;
    ASSERT_TRUE(store.add({request}).ok());
    ASSERT_TRUE(store.move("n1", 1).ok());
    ASSERT_TRUE(store.set_state("n1", ItemState::Done).ok());
    // Folded into a new snapshot, then read by another process.
    for (int i = 0; test::read_file(journal).size() > 200 && i < 100; ++i)
        ASSERT_TRUE(store.add({plain_request("fill" + std::to_string(i))}).ok());
    QueueStore fresh(file);
    auto items = fresh.items();
    ASSERT_GE(items.size(), 2u);
    EXPECT_EQ(items[0].request.input_path, odd_input);
    Json kept = to_json(items[1]);
    EXPECT_EQ(kept["resolution"], "1280x720");
    EXPECT_EQ(kept["request"]["target_size_mb"], 50);
    EXPECT_EQ(kept["request"]["audio_tracks"], Json({1, 2}));
    EXPECT_EQ(kept["state"], "done");
    // The file holds the bytes in the escaped form, so it is valid JSON (UTF-8).
    const std::string text = test::read_file(file);
    EXPECT_NE(text.find(R"(vecchio \u0000ff\u0000fe archivio)"), std::string::npos);
    EXPECT_FALSE(Json::parse(text, nullptr, false).is_discarded());
}

}  // namespace
}  // namespace mavrix
