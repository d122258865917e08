/*
 * Checks how the form's settings, the named presets and the startup choice are kept as JSON files
 * in one folder, going through SettingsFiles and at times through the files themselves. Loads
 * return a value with an optional notice, so a damaged file yields a usable default and a message
 * instead of a failure. Saves validate first and then merge with what is on disk, which lets
 * several processes share the folder. The tests use a fresh temporary folder each, so no order
 * between them matters.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "settings/form_settings.hpp"
#include "support/fixtures.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::TempDir;

// Values are texts even where they look like numbers, because that is the only type a save
// accepts.
const Json kForm = {{"container", "mkv"}, {"hw", "none"},      {"vcodec", "hevc"}, {"acodec", "opus"},
                    {"vbitrate", "1800"}, {"abitrate", "96"},  {"rcmode", "vbr"},  {"passes", "2"},
                    {"fps", "30000/1001"}};

TEST(SettingsFiles, TheFirstStartHasNoSettingsThenTheLastSavedComeBack) {
    TempDir dir;
    // The config folder does not exist yet, so the first save also has to create it.
    SettingsFiles files(dir / "config");
    auto first = files.load_settings();
    ASSERT_TRUE(first.ok()) << first.error();
    // A missing file is a normal first start: null value, no notice. A damaged file gives null as
    // well, but with a notice.
    EXPECT_TRUE(first->value.is_null());
    EXPECT_FALSE(first->notice);

    ASSERT_TRUE(files.save_settings(kForm).ok());
    Json changed = kForm;
    changed["container"] = "webm";
    ASSERT_TRUE(files.save_settings(changed).ok());
    auto loaded = files.load_settings();
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded->value, changed);
    // Readable JSON, in the folder it was given.
    EXPECT_NE(test::read_file(dir / "config" / "settings.json").find("\n  \"settings\": {"), std::string::npos);
}

TEST(SettingsFiles, OnlyTheFormsControlsAreKeptAndTheirValuesMustBeTexts) {
    TempDir dir;
    SettingsFiles files(dir.path());
    // Covers two kinds of entry a save drops without failing: keys that are not remembered
    // controls, such as the input path, and a control whose value is null.
    Json extra = kForm;
    extra["input-path"] = "/home/u/secret.mp4";
    extra["trim-start"] = "3";
    extra["fps"] = nullptr;
    ASSERT_TRUE(files.save_settings(extra).ok());
    Json expected = kForm;
    expected.erase("fps");
    EXPECT_EQ(files.load_settings()->value, expected);

    Json wrong = kForm;
    // The number 1800 is refused although the text "1800" is accepted, and the failure names the
    // field.
    wrong["vbitrate"] = 1800;
    auto refused = files.save_settings(wrong);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "campo \"vbitrate\": atteso testo, ricevuto numero");
    EXPECT_FALSE(files.save_settings(Json::array()).ok());
}

TEST(SettingsFiles, PresetsAreSavedReplacedByNameAndDeleted) {
    TempDir dir;
    SettingsFiles files(dir.path());
    Json small = kForm;
    small["vbitrate"] = "800";
    // The name is trimmed before it is stored, which is why saving "Web" further down replaces
    // this preset instead of adding a third.
    ASSERT_TRUE(files.save_preset("  Web  ", kForm).ok());
    auto saved = files.save_preset("Piccolo", small);
    ASSERT_TRUE(saved.ok()) << saved.error();
    ASSERT_EQ(saved->value.size(), 2u);
    EXPECT_EQ(saved->value[0]["name"], "Web");

    auto replaced = files.save_preset("Web", small);
    ASSERT_TRUE(replaced.ok()) << replaced.error();
    ASSERT_EQ(replaced->value.size(), 2u);
    // A replaced preset keeps its place in the list.
    EXPECT_EQ(replaced->value[0]["name"], "Web");
    EXPECT_EQ(replaced->value[0]["settings"], small);

    auto deleted = files.delete_preset("Piccolo");
    ASSERT_TRUE(deleted.ok()) << deleted.error();
    EXPECT_EQ(deleted->value.size(), 1u);
    EXPECT_EQ(files.list_presets()->value, deleted->value);

    // Deleting a name that is no longer there is an error, not a silent success.
    EXPECT_EQ(files.delete_preset("Piccolo").error(), kPresetNotFoundText);
    // A name made only of blanks is empty once trimmed, so it counts as missing.
    EXPECT_EQ(files.save_preset("   ", kForm).error(), kPresetNameMissingText);
    EXPECT_FALSE(files.save_preset(std::string(81, 'x'), kForm).ok());
}

TEST(SettingsFiles, TheStartupChoiceIsTheInitialFormUntilOneIsSaved) {
    TempDir dir;
    SettingsFiles files(dir.path());
    EXPECT_EQ(files.load_startup()->value, (Json{{"mode", "initial"}}));
    // [saved, kept]; a preset's name is kept trimmed, and only a preset keeps a name.
    const std::pair<Json, Json> kept[] = {
        {{{"mode", "last"}, {"preset", "Web"}}, {{"mode", "last"}}},
        {{{"mode", "preset"}, {"preset", "  Web  "}}, {{"mode", "preset"}, {"preset", "Web"}}},
        {{{"mode", "initial"}}, {{"mode", "initial"}}},
    };
    // The rounds share one file, so each load also shows that the previous choice was fully
    // replaced.
    for (const auto& [saved, expected] : kept) {
        auto written = files.save_startup(saved);
        ASSERT_TRUE(written.ok()) << written.error();
        EXPECT_EQ(files.load_startup()->value, expected) << saved.dump();
    }
    // [refused, failure]; a refusal leaves the file as it was.
    ASSERT_TRUE(files.save_startup({{"mode", "last"}}).ok());
    // The last two cases give the same failure: a blank preset name is treated like an absent one.
    const std::pair<Json, std::string> refused[] = {
        {Json::array(), "atteso oggetto, ricevuto array"},
        {{{"mode", "sometimes"}}, "campo \"mode\": atteso \"initial\", \"last\" o \"preset\""},
        {{{"mode", "preset"}}, "campo \"preset\": atteso il nome di un preset"},
        {{{"mode", "preset"}, {"preset", "   "}}, "campo \"preset\": atteso il nome di un preset"},
    };
    for (const auto& [choice, failure] : refused) {
        auto written = files.save_startup(choice);
        ASSERT_FALSE(written.ok()) << choice.dump();
        EXPECT_EQ(written.error(), failure);
    }
    EXPECT_EQ(files.load_startup()->value, (Json{{"mode", "last"}}));
    // A damaged file starts the form as the page draws it, and is told.
    test::write_file(dir / "startup.json", R"({"version": 1, "startup": {"mode": 3}})");
    // The mode is a number in well-formed JSON, so the content is checked as well as the syntax.
    auto damaged = files.load_startup();
    ASSERT_TRUE(damaged.ok()) << damaged.error();
    EXPECT_EQ(damaged->value, (Json{{"mode", "initial"}}));
    ASSERT_TRUE(damaged->notice);
    EXPECT_NE(damaged->notice->find("startup.json"), std::string::npos);
}

// One file is valid JSON with a value of the wrong type, the other is not JSON at all; both count
// as damaged.
TEST(SettingsFiles, DamagedFilesAreMovedAsideAndReportedOnce) {
    TempDir dir;
    test::write_file(dir / "settings.json", "{\"version\": 1, \"settings\": {\"container\": 5}}");
    test::write_file(dir / "presets.json", "not json");
    SettingsFiles files(dir.path());

    auto settings = files.load_settings();
    ASSERT_TRUE(settings.ok()) << settings.error();
    EXPECT_TRUE(settings->value.is_null());
    ASSERT_TRUE(settings->notice);
    EXPECT_NE(settings->notice->find("settings.json"), std::string::npos);

    auto presets = files.list_presets();
    ASSERT_TRUE(presets.ok()) << presets.error();
    EXPECT_TRUE(presets->value.empty());
    ASSERT_TRUE(presets->notice);

    // Reported once: the damaged files are gone from their names, kept beside them.
    EXPECT_FALSE(files.load_settings()->notice);
    EXPECT_FALSE(files.list_presets()->notice);
    int aside = 0;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().filename().string().find(".damaged-") != std::string::npos) ++aside;
    // One file set aside for the settings and one for the presets; the second loads added none.
    EXPECT_EQ(aside, 2);
}

TEST(SettingsFiles, ASaveReadsFirstSoNothingOfAnotherProcessOrVersionIsLost) {
    TempDir dir;
    // A newer version remembers a control this one does not have.
    test::write_file(dir / "settings.json", R"({"version": 1, "settings": {"container": "mp4", "denoise": "light"}})");
    test::write_file(dir / ".settings.json.tmp-a1B2c3", "left by a writer that was killed");
    SettingsFiles files(dir.path());
    // The save keeps denoise because it was already in the file, whereas an unknown key in the
    // form being saved would be dropped. It also clears the leftover temporary file.
    ASSERT_TRUE(files.save_settings(kForm).ok());
    Json on_disk = Json::parse(test::read_file(dir / "settings.json"));
    EXPECT_EQ(on_disk["settings"]["denoise"], "light");
    EXPECT_EQ(on_disk["settings"]["container"], "mkv");
    // What is kept on disk for another version is not handed to this one's form.
    EXPECT_EQ(files.load_settings()->value, kForm);
    EXPECT_FALSE(fs::exists(dir / ".settings.json.tmp-a1B2c3"));

    // Two processes saving presets at the same time: every preset of both is kept.
    constexpr int kEach = 10;
    std::vector<pid_t> children;
    for (const char* who : {"a", "b"}) {
        // Real processes, since threads would not show whether the saves exclude one another
        // across processes.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child reports through its exit status, as a failed expectation there would not
            // reach the parent. At most 10 failures fit easily. It must leave by _exit, or it
            // would run on through the test and its clean-up, removing the shared folder.
            int failed = 0;
            for (int i = 0; i < kEach; ++i)
                if (!SettingsFiles(dir.path()).save_preset(std::string(who) + std::to_string(i), kForm).ok()) ++failed;
            ::_exit(failed);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child ended by a signal fails here too, not only one that counted failures.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The names a0 to a9 and b0 to b9 are all different, so no save replaces another and fewer
    // than 20 means a lost update.
    EXPECT_EQ(files.list_presets()->value.size(), 2u * kEach);
}

}  // namespace
}  // namespace mavrix
