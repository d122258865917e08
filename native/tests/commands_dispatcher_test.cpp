/*
 * Calls dispatch in this process, with a fake application that has no directories, and checks how
 * command names, arguments and outcomes fit together. An outcome is a value, a failure text, or
 * "not handled" for an unknown name. Arguments are decoded before a command's body runs, so the
 * error about missing tools serves as the sign that decoding succeeded. The last two tests stand
 * apart: the JSON form of progress events, and the lock type that the tool path cache is built on.
 */
#include <gtest/gtest.h>

#include "commands/dispatcher.hpp"
#include "host/events.hpp"
#include "support/fake_app.hpp"
#include "support/fixtures.hpp"

namespace mavrix {
namespace {

using test::FakeApp;

class Dispatch : public ::testing::Test {
protected:
    // No roots: nothing can be found, so a command that got past its arguments would say so.
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>(std::nullopt, std::nullopt);
    // args has to be valid JSON, since parse throws otherwise; broken text is the command line's
    // concern, not the dispatcher's.
    CommandOutcome call(std::string_view name, const char* args) { return dispatch(app, name, Json::parse(args)); }
};

TEST_F(Dispatch, RoutesTheConversionCommandsThenTheQueueAndSettingsExactly) {
    // Compared as a list, so adding, removing or reordering a command fails here until the
    // expectation follows.
    EXPECT_EQ(command_names(),
              (std::vector<std::string>{"ffmpeg_info", "probe_media", "trim_snapshot", "detect_crop", "start_conversion",
                                        "cancel_conversion", "estimate_time", "container_rules", "source_audio", "hardware_methods",
                                        "output_exists", "open_output_folder", "queue_list", "queue_settings_save", "queue_add", "queue_remove", "queue_retry",
                                        "queue_move", "queue_remove_done", "queue_start", "queue_stop", "settings_load",
                                        "settings_save", "preset_list", "preset_save", "preset_delete", "startup_save"}));
    // Only the commands that merely mark state run beside the command line, and only the
    // hardware tests behind it.
    for (const auto& name : command_names()) {
        // A new command is expected in Line unless it is named here.
        const CommandLane lane = name == "cancel_conversion" || name == "queue_stop" ? CommandLane::Beside
                                 : name == "hardware_methods"                         ? CommandLane::Background
                                                                                      : CommandLane::Line;
        EXPECT_EQ(command_lane(name), lane) << name;
    }
    // Near misses: other letter case, a trailing space, the empty name, a mere beginning of a
    // name. "queue" is a word of the command line program and no command of the dispatcher.
    for (const char* name : {"Start_conversion", "FFMPEG_INFO", "ffmpeg_info ", "", "probe", "queue", "Queue_list"})
        EXPECT_EQ(call(name, "{}").kind, CommandOutcome::Kind::NotHandled) << name;
}

TEST_F(Dispatch, FfmpegInfoIgnoresItsArguments) {
    // The same inputPath of the wrong type makes probe_media fail; here it must not matter.
    auto out = call("ffmpeg_info", R"({"inputPath": 5, "x": [1]})");
    ASSERT_EQ(out.kind, CommandOutcome::Kind::Value);
    std::vector<std::string> keys;
    for (auto& [k, v] : out.value.items()) keys.push_back(k);
    // The order counts: sorted keys would put encoders second, so this also checks that the
    // members keep the order in which they were added.
    EXPECT_EQ(keys, (std::vector<std::string>{"available", "version", "hwaccels", "encoders"}));
}

TEST_F(Dispatch, ArgumentFailuresNameTheKeyTheCommandAndTheProblem) {
    // A key set to null is a value of the wrong type ("ricevuto null"), while an absent key is
    // "mancante"; arguments that are null as a whole count as having no keys. Where both
    // trim_snapshot arguments are wrong, inputPath is the one reported, so they are checked in
    // order and the first problem ends the decoding.
    struct Case {
        const char* command;
        const char* args;
        const char* failure;
    } cases[] = {
        {"probe_media", R"({"inputPath": 3})",
         "argomento \"inputPath\" non valido per il comando probe_media: atteso testo, ricevuto numero"},
        {"probe_media", R"({"input_path": "/a.mp4"})",
         "argomento \"inputPath\" non valido per il comando probe_media: chiave obbligatoria mancante"},
        {"probe_media", "null",
         "argomento \"inputPath\" non valido per il comando probe_media: chiave obbligatoria mancante"},
        {"trim_snapshot", R"({"inputPath": null, "timestampSeconds": "12"})",
         "argomento \"inputPath\" non valido per il comando trim_snapshot: atteso testo, ricevuto null"},
        {"trim_snapshot", R"({"inputPath": "/a.mp4", "timestampSeconds": "12"})",
         "argomento \"timestampSeconds\" non valido per il comando trim_snapshot: atteso numero, ricevuto testo"},
        {"trim_snapshot", R"({"inputPath": "/a.mp4"})",
         "argomento \"timestampSeconds\" non valido per il comando trim_snapshot: chiave obbligatoria mancante"},
        {"start_conversion", R"({"req": {}})",
         "argomento \"request\" non valido per il comando start_conversion: chiave obbligatoria mancante"},
    };
    for (const auto& c : cases) {
        auto out = call(c.command, c.args);
        EXPECT_EQ(out.kind, CommandOutcome::Kind::Failure) << c.args;
        EXPECT_EQ(out.failure, c.failure);
    }
}

TEST_F(Dispatch, WellTypedArgumentsReachTheBody) {
    // With no tools anywhere the bodies answer the lookup's error: proof that decoding passed,
    // including an integer timestamp and extra keys.
    const std::string missing = "FFmpeg non incluso nell'app (modalità offline). Ricompila: il build scarica e "
                                "include FFmpeg automaticamente.";
    // The spaces around the path and the unknown key are no decoding errors.
    auto probe = call("probe_media", R"({"inputPath": " /a.mp4 ", "extra": true})");
    EXPECT_EQ(probe.failure, missing);
    // The timestamp is written as 12, not 12.0: an integer is accepted where a number is expected.
    auto snap = call("trim_snapshot", R"({"inputPath": "/a.mp4", "timestampSeconds": 12})");
    EXPECT_EQ(snap.failure, missing);
}

TEST_F(Dispatch, CancelWithNothingRunningAnswersNull) {
    // Cancelling when idle is a success with a null value, and no event is sent, so listeners are
    // not told of a cancellation that did not happen.
    auto out = call("cancel_conversion", "{}");
    ASSERT_EQ(out.kind, CommandOutcome::Kind::Value);
    EXPECT_TRUE(out.value.is_null());
    EXPECT_TRUE(app->events().empty());
}

TEST(ProgressPayloadJson, MembersInOrderAndNonFiniteAsNull) {
    // Text comparison fixes the member order and the number format: 50.0 keeps its decimal.
    EXPECT_EQ(to_json(ProgressPayload{50.0, 30.0, std::string("1.5x")}).dump(),
              R"({"percent":50.0,"out_time_seconds":30.0,"speed":"1.5x"})");
    // JSON has no NaN or infinity, so both become null, the same form as a speed that is absent.
    EXPECT_EQ(to_json(ProgressPayload{std::nan(""), INFINITY, std::nullopt}).dump(),
              R"({"percent":null,"out_time_seconds":null,"speed":null})");
}

TEST(DamageableMutex, AHolderThatUnwindsMarksTheLockForGood) {
    DamageableMutex<int> m;
    { auto g = m.lock(); *g = 1; }
    // A guard that leaves its scope normally does not mark the lock.
    EXPECT_FALSE(m.is_damaged());
    // The exception leaves while g is still alive, so the guard is destroyed during unwinding, and
    // that is what marks the lock.
    EXPECT_THROW(
        {
            auto g = m.lock();
            throw std::logic_error("boom");
        },
        std::logic_error);
    EXPECT_TRUE(m.is_damaged());
    // A damaged lock can still be taken and its value read: 1 is what the last normal holder
    // wrote. The mark is left for the caller to act on, as ensure_ffmpeg_tools does when it treats
    // a damaged cache as empty.
    auto g = m.lock();
    EXPECT_TRUE(g.damaged());
    EXPECT_EQ(*g, 1);
}

}  // namespace
}  // namespace mavrix
