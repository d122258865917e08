// The record of what a job has in flight, and the clean-up at the next start: the files of a
// dead process's record go, a live process's stay, and nothing a record does not name, or that
// is not what a job makes, is touched.
#include <gtest/gtest.h>

#include "convert/running/inflight_record.hpp"
#include "convert/running/pass_log.hpp"
#include "host/path_text.hpp"
#include "host/process_identity.hpp"
#include "host/user_files.hpp"
#include "support/fixtures.hpp"
#include "tools/private_dir.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::TempDir;

void write_record(const std::string& name, const ProcessIdentity& owner, const fs::path& temp, const fs::path& log,
                  const std::optional<fs::path>& held = std::nullopt) {
    Json j = {{"owner", to_json(owner)}, {"output_temp", path_to_json_text(temp.string())},
              {"pass_log", path_to_json_text(log.string())}};
    if (held) j["held_output_temp"] = path_to_json_text(held->string());
    test::write_file(*inflight_folder() / name, j.dump());
}

TEST(InFlight, TheNextStartRemovesWhatADeadProcessNamedAndNothingElse) {
    TempDir dir;
    auto stats = private_temp_dir();
    ASSERT_TRUE(stats.ok()) << stats.error();
    const fs::path log = *stats / pass_log_name();
    for (const char* suffix : {"-0.log", "-0.log.mbtree", ""}) test::write_file(log.string() + suffix, "stats");
    const fs::path temp = dir / ".film \xff.mavrix-ab12cd34.mkv";
    test::write_file(temp, "half an encode");
    // The first result of a size re-run, held while the last pass ran again.
    const fs::path held = dir / ".film \xff.mavrix-ef56gh78.mkv";
    test::write_file(held, "a first result");
    test::write_file(dir / "film \xff.mkv", "the chosen output");

    // A record of a process that is gone (same pid, another start), one of this live process,
    // one that names files a job never makes, and one that cannot be read.
    ProcessIdentity dead = self_identity();
    dead.start += 1;
    write_record("dead.json", dead, temp, log, held);
    const fs::path mine = dir / ".other.mavrix-zz99zz99.mp4";
    test::write_file(mine, "running now");
    write_record("alive.json", self_identity(), mine, *stats / "vexo_passlog_1");
    write_record("odd.json", dead, dir / "film \xff.mkv", dir / "vexo_passlog_2");
    test::write_file(*inflight_folder() / "broken.json", "{");

    auto removed = remove_abandoned_in_flight();
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_FALSE(fs::exists(held));
    for (const char* suffix : {"-0.log", "-0.log.mbtree", ""}) EXPECT_FALSE(fs::exists(log.string() + suffix)) << suffix;
    EXPECT_EQ(test::read_file(dir / "film \xff.mkv"), "the chosen output");
    EXPECT_TRUE(fs::exists(mine));
    EXPECT_EQ(removed.size(), 3u);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(*inflight_folder())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"alive.json"});
    fs::remove(*inflight_folder() / "alive.json");
}

TEST(InFlight, AProcessNotesItsFilesAndAnEmptyNoteRemovesTheRecord) {
    ASSERT_TRUE(note_in_flight(InFlight{"/v/.a.mavrix-abcdefgh.mp4", std::nullopt, std::nullopt, std::nullopt}).ok());
    std::vector<fs::path> records;
    for (const auto& e : fs::directory_iterator(*inflight_folder())) records.push_back(e.path());
    ASSERT_EQ(records.size(), 1u);
    Json record = Json::parse(test::read_file(records[0]));
    EXPECT_EQ(record["output_temp"], "/v/.a.mavrix-abcdefgh.mp4");
    EXPECT_EQ(identity_from_json(record["owner"]).value(), self_identity());
    ASSERT_TRUE(note_in_flight(InFlight{}).ok());
    EXPECT_FALSE(fs::exists(records[0]));
}

}  // namespace
}  // namespace mavrix
