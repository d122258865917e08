// The target size and the picture height beyond the engine: the request's two members (absent
// ones leave the request as it was), queue items that keep them, the presets that hold them
// and the ready-made destinations, and mavrix-cli's help.
#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "convert/planning/convert_request.hpp"
#include "queue/queue_item.hpp"
#include "settings/destination_presets.hpp"
#include "settings/form_settings.hpp"
#include "support/fake_app.hpp"
#include "support/fixtures.hpp"
#include "tools/process.hpp"
#include "support/requests.hpp"

namespace mavrix {
namespace {

using test::TempDir;

// Checks that an optional target size in megabytes and an optional height limit pass unchanged
// through the places that carry them: request decoding and encoding, the queue document and stored
// presets. It also covers the ready-made destinations, which share the preset commands but can be
// neither overwritten nor deleted, and the help text of the command-line tool. The shared base
// request names neither member, so a test adds them itself and the bare request serves as the
// "absent" case. Most checks go out and back through the real writer and reader, so a value lost
// on either side breaks an equality.
Json base_request() {
    return test::request_json("/in.mov", "/out.mp4", {{"hw", "auto"}, {"acodec", "aac"}});
}

TEST(SizeFields, TheRequestTakesThemByNameAndWritesThemOnlyWhenPresent) {
    Json j = base_request();
    // A fraction is accepted for the size, while 720.5 is refused for the height below. 9.5 has an
    // exact binary form, so comparing it with == is sound.
    j["target_size_mb"] = 9.5;
    j["max_height"] = 720;
    auto r = decode_convert_request(j);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->target_size_mb, 9.5);
    EXPECT_EQ(r->max_height, 720u);
    EXPECT_EQ(to_json(*r)["target_size_mb"], 9.5);
    // Comparing whole requests also catches a member that the writer drops or the reader changes,
    // without naming it here.
    EXPECT_EQ(decode_convert_request(to_json(*r)).value(), *r);

    // Without them (or null): nothing new in the written request.
    Json nulls = base_request();
    nulls["target_size_mb"] = nullptr;
    nulls["max_height"] = nullptr;
    for (const Json& absent : std::vector<Json>{base_request(), nulls}) {
        auto plain = decode_convert_request(absent);
        ASSERT_TRUE(plain.ok()) << plain.error();
        EXPECT_FALSE(plain->target_size_mb || plain->max_height);
        Json written = to_json(*plain);
        // The exact count ties this test to the set of members that are always written: adding
        // another such member means raising 13.
        EXPECT_EQ(written.size(), 13u);
        EXPECT_FALSE(written.contains("target_size_mb") || written.contains("max_height"));
    }

    // Wrong types name the member.
    const std::pair<Json, std::string> bad[] = {
        {{{"target_size_mb", "25"}}, "campo \"target_size_mb\""},
        {{{"max_height", 720.5}}, "campo \"max_height\""},
        {{{"max_height", -1}}, "campo \"max_height\""},
    };
    for (const auto& [patch, named] : bad) {
        // Each patch goes onto a fresh request, so one bad member at a time is the sole reason for
        // the refusal.
        Json with = base_request();
        with.merge_patch(patch);
        auto refused = decode_convert_request(with);
        ASSERT_FALSE(refused.ok()) << patch.dump();
        // rfind with position 0 can match only at the start, so the message has to begin with the
        // member's name and may go on freely.
        EXPECT_EQ(refused.error().rfind(named, 0), 0u) << refused.error();
    }
}

TEST(SizeFields, QueueItemsKeepThem) {
    QueueItem item;
    item.id = "a";
    Json request = base_request();
    request["target_size_mb"] = 25;
    request["max_height"] = 480;
    item.request = decode_convert_request(request).value();
    auto read = read_queue_document(queue_document({item}));
    ASSERT_TRUE(read.ok()) << read.error();
    ASSERT_EQ(read->size(), 1u);
    EXPECT_EQ((*read)[0], item);
}

TEST(SizeFields, PresetsHoldThemAndDestinationsComeFirstNeverReplacedOrDeleted) {
    TempDir dir;
    SettingsFiles files(dir.path());
    // The form uses its own control names with text values, "target-size" holding "25", where the
    // request has target_size_mb as a number.
    const Json form = {{"container", "mp4"}, {"target-size", "25"}, {"resolution", "720"}};
    auto saved = files.save_preset("Chat", form);
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(files.list_presets()->value[0]["settings"], form);

    const std::string name(destination_presets().front().name);
    // The padded name is refused with the text for the bare name, so surrounding spaces are no way
    // around the reserved names.
    EXPECT_EQ(files.save_preset("  " + name + " ", form).error(), destination_name_taken_text(name));
    EXPECT_EQ(files.delete_preset(name).error(), kDestinationPresetDeleteText);
    // Still one entry: the refused save added nothing and the refused delete left the user's
    // preset alone.
    EXPECT_EQ(files.list_presets()->value.size(), 1u);

    // Every destination is a settings object the form can take, naming every control but the
    // acceleration and the track rules (the machine's and the user's business), with the names
    // the user guide lists under "Destinazione".
    std::vector<std::string> names;
    for (const auto& preset : destination_presets_json()) {
        names.push_back(preset["name"]);
        auto settings = read_settings_object(preset["settings"]);
        ASSERT_TRUE(settings.ok()) << settings.error();
        // Equality shows that the reader neither drops nor rewrites a value, so a destination
        // fills the form exactly as it is defined.
        EXPECT_EQ(*settings, preset["settings"]);
        for (std::string_view key : settings_keys()) {
            // A control added to settings_keys() fails here until each destination sets it or it
            // joins these three exceptions.
            const bool left = key == "hw" || key == "audio-policy" || key == "subtitle-policy";
            EXPECT_EQ(settings->contains(std::string(key)), !left) << preset["name"] << " " << key;
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Web 1080p (MP4, H.264)", "Condivisione leggera (MP4, 720p, 25 MB)",
                                               "Archivio (MKV, HEVC, qualità costante)",
                                               "Compatibilità massima (MP4, H.264, AAC, 30 fps)"}));
}

TEST(SizeFields, ThePresetCommandsAnswerTheDestinationsToo) {
    auto app = std::make_shared<test::FakeApp>();
    auto listed = dispatch(app, "preset_list", Json::object());
    ASSERT_EQ(listed.kind, CommandOutcome::Kind::Value) << listed.failure;
    EXPECT_EQ(listed.value["destinations"], destination_presets_json());
    EXPECT_TRUE(listed.value["presets"].is_array());
    auto refused = dispatch(app, "preset_save", Json{{"name", "Web 1080p (MP4, H.264)"}, {"settings", Json::object()}});
    EXPECT_EQ(refused.failure, destination_name_taken_text("Web 1080p (MP4, H.264)"));
}

TEST(SizeFields, TheCliHelpListsThem) {
    // The tool is looked up in the folder of the running test program, so both have to be built
    // into the same directory.
    auto run = run_captured(ProcessCommand{(*running_executable_dir() / "mavrix-cli").string(), {"--help"}}, true, true);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_NE(run->out.find("target_size_mb"), std::string::npos);
    EXPECT_NE(run->out.find("max_height"), std::string::npos);
}

}  // namespace
}  // namespace mavrix
