// window.shell's protocol without a window: what each page message asks for, the reply
// envelopes, what a file dialog answers and grants, and the script that delivers events.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "host/path_text.hpp"
#include "shell/bridge_protocol.hpp"

namespace {

using namespace mavrix::shell;
using mavrix::CommandLane;
using mavrix::CommandOutcome;
using mavrix::EventTags;
using mavrix::Json;

constexpr BridgeOffers kEverything{true, true};

// The error a message is answered with at once, or "" when it asks for something else.
std::string refusal_of(std::string_view message, BridgeOffers offers = kEverything) {
    BridgeAction action = read_bridge_message(message, offers);
    const auto* now = std::get_if<AnswerNow>(&action);
    if (!now) return "";
    Json reply = Json::parse(now->reply);
    EXPECT_EQ(reply.size(), 1u) << now->reply;
    return reply.value("error", std::string("<no error member>"));
}

TEST(BridgeProtocol, RefusesWhatItCannotReadWithTheTextThePageShows) {
    struct Case {
        const char* message;
        BridgeOffers offers;
        const char* error;
    } cases[] = {
        {"", kEverything, "messaggio non valido per la shell"},
        {"not json", kEverything, "messaggio non valido per la shell"},
        {R"(["invoke"])", kEverything, "messaggio non valido per la shell"},
        {R"("invoke")", kEverything, "messaggio non valido per la shell"},
        {R"({})", kEverything, "messaggio non valido per la shell"},
        {R"({"kind": "eval", "command": "probe"})", kEverything, "messaggio non valido per la shell"},
        {R"({"kind": 1})", kEverything, "messaggio non valido per la shell"},
        {R"({"kind": "invoke"})", kEverything, "comando senza nome"},
        {R"({"kind": "invoke", "command": 7})", kEverything, "comando senza nome"},
        // Without a command table every name is unknown, the missing name still named first.
        {R"({"kind": "invoke", "command": "probe_file"})", {false, true}, "comando sconosciuto: probe_file"},
        {R"({"kind": "invoke"})", {false, true}, "comando senza nome"},
        // Without dialogs, that is said before the mode is looked at.
        {R"({"kind": "dialog", "mode": "print"})", {true, false}, "finestre di dialogo non disponibili"},
        {R"({"kind": "dialog", "mode": "print"})", kEverything, "finestra di dialogo sconosciuta: print"},
        {R"({"kind": "dialog"})", kEverything, "finestra di dialogo sconosciuta: "},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_of(c.message, c.offers), c.error) << c.message;
}

TEST(BridgeProtocol, ADialogWithOptionsOfTheWrongTypeIsRefusedWithTheirName) {
    std::string error = refusal_of(R"({"kind": "dialog", "mode": "open", "options": {"multiple": "yes"}})");
    EXPECT_NE(error.find("\"multiple\""), std::string::npos) << error;
}

TEST(BridgeProtocol, ACommandGoesToTheLaneOfItsName) {
    struct Case {
        const char* message;
        const char* command;
        CommandLane lane;
        Json args;
    } cases[] = {
        {R"({"kind": "invoke", "command": "probe_file", "args": {"path": "/v/a.mp4"}})", "probe_file",
         CommandLane::Line, Json{{"path", "/v/a.mp4"}}},
        // A cancel never waits behind a start that is still running its tools.
        {R"({"kind": "invoke", "command": "cancel_conversion", "args": {"job_id": 3}})", "cancel_conversion",
         CommandLane::Beside, Json{{"job_id", 3}}},
        {R"({"kind": "invoke", "command": "hardware_methods"})", "hardware_methods", CommandLane::Background,
         nullptr},
        // A name the table does not know still goes to it: its answer is the table's to give.
        {R"({"kind": "invoke", "command": "nothing_by_this_name", "args": [1]})", "nothing_by_this_name",
         CommandLane::Line, Json::array({1})},
    };
    for (const auto& c : cases) {
        BridgeAction action = read_bridge_message(c.message, kEverything);
        const auto* run = std::get_if<RunCommand>(&action);
        ASSERT_NE(run, nullptr) << c.message;
        EXPECT_EQ(run->command, c.command);
        EXPECT_EQ(run->lane, c.lane) << c.message;
        EXPECT_EQ(run->args, c.args) << c.message;
    }
}

TEST(BridgeProtocol, ReadsDialogsAndListens) {
    BridgeAction save = read_bridge_message(
        R"({"kind": "dialog", "mode": "save", "options": {"title": "Salva come", "defaultPath": "/v/a.mkv"}})",
        kEverything);
    const auto* dialog = std::get_if<OpenDialog>(&save);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->request.mode, DialogRequest::Mode::Save);
    EXPECT_EQ(dialog->request.title, "Salva come");
    EXPECT_EQ(dialog->request.default_path, "/v/a.mkv");

    BridgeAction open = read_bridge_message(R"({"kind": "dialog", "mode": "open"})", kEverything);
    ASSERT_TRUE(std::holds_alternative<OpenDialog>(open));
    EXPECT_EQ(std::get<OpenDialog>(open).request.mode, DialogRequest::Mode::Open);

    BridgeAction listen = read_bridge_message(R"({"kind": "listen", "event": "file-drop"})", kEverything);
    ASSERT_TRUE(std::holds_alternative<Listen>(listen));
    EXPECT_EQ(std::get<Listen>(listen).event, "file-drop");
    // Listening needs nothing the shell may lack.
    EXPECT_TRUE(std::holds_alternative<Listen>(read_bridge_message(R"({"kind": "listen"})", {false, false})));
}

TEST(BridgeProtocol, RepliesInOneEnvelope) {
    EXPECT_EQ(Json::parse(reply_value(nullptr)), Json({{"value", nullptr}}));
    EXPECT_EQ(Json::parse(reply_value(Json{{"a", 1}})), Json({{"value", {{"a", 1}}}}));
    EXPECT_EQ(Json::parse(reply_error("no")), Json({{"error", "no"}}));

    EXPECT_EQ(Json::parse(reply_outcome(CommandOutcome::answer(Json::array({1, 2})), "x")),
              Json({{"value", Json::array({1, 2})}}));
    EXPECT_EQ(Json::parse(reply_outcome(CommandOutcome::failed("file non trovato"), "x")),
              Json({{"error", "file non trovato"}}));
    EXPECT_EQ(Json::parse(reply_outcome(CommandOutcome::not_handled(), "frobnicate")),
              Json({{"error", "comando sconosciuto: frobnicate"}}));

    // A text that is not UTF-8 is repaired, not thrown on: the page always gets its answer.
    Json repaired = Json::parse(reply_error(std::string("nome \xff.mp4")));
    EXPECT_EQ(repaired["error"], "nome \xEF\xBF\xBD.mp4");
    EXPECT_EQ(Json::parse(reply_value(std::string("\xc3")))["value"], "\xEF\xBF\xBD");
}

TEST(BridgeProtocol, ADialogAnswersWhatWasChosenAndGrantsOnlyWhatIsOpened) {
    auto request = [](DialogRequest::Mode mode, bool multiple) {
        DialogRequest r;
        r.mode = mode;
        r.multiple = multiple;
        return r;
    };
    using M = DialogRequest::Mode;
    const std::vector<std::string> none;
    const std::vector<std::string> two{"/v/a.mp4", "/v/b \xff.mkv"};
    struct Case {
        DialogRequest request;
        const std::vector<std::string>* chosen;
        Json value;
        std::vector<std::string> grants;
    } cases[] = {
        {request(M::Open, false), &none, nullptr, {}},
        {request(M::Open, true), &none, nullptr, {}},
        {request(M::Save, false), &none, nullptr, {}},
        {request(M::Open, false), &two, "/v/a.mp4", two},
        // A name that is not UTF-8 travels escaped, and is granted by its bytes.
        {request(M::Open, true), &two, Json::array({"/v/a.mp4", mavrix::path_to_json_text("/v/b \xff.mkv")}), two},
        // Where to save is not a file the page may read.
        {request(M::Save, false), &two, "/v/a.mp4", {}},
    };
    for (const auto& c : cases) {
        DialogAnswer answer = dialog_answer(c.request, *c.chosen);
        EXPECT_EQ(answer.value, c.value) << answer.value.dump();
        EXPECT_EQ(answer.grants, c.grants);
    }
    // On its way to the page the byte is its escape, not a repaired character.
    EXPECT_NE(reply_value(dialog_answer(request(M::Open, true), two).value).find("/v/b \\u0000ff.mkv"),
              std::string::npos);
}

TEST(BridgeProtocol, DeliversABatchOfEventsInOrderWithTheirTags) {
    EventTags job = EventTags::of_job(7);
    EventTags item;
    item.item_id = "q-2";
    item.item_index = 4;  // the position is the runner's own: the page reads the id
    EXPECT_EQ(Json::parse(event_tags_json({})), Json::object());
    EXPECT_EQ(Json::parse(event_tags_json(job)), Json({{"job_id", 7}}));
    EXPECT_EQ(Json::parse(event_tags_json(item)), Json({{"queue_item", "q-2"}}));
    EventTags cancelled = job;
    cancelled.cancelled = true;
    EXPECT_EQ(Json::parse(event_tags_json(cancelled)), Json({{"job_id", 7}, {"cancelled", true}}));

    const std::vector<PageEvent> batch{
        {"conversion-progress", R"({"percent":5})", event_tags_json(job)},
        {"nome \"strano\"", "null"},
    };
    const std::string script = event_batch_script(batch);
    const std::string call = "window.__mavrixShellDeliver&&window.__mavrixShellDeliver(";
    ASSERT_EQ(script.rfind(call, 0), 0u) << script;
    ASSERT_EQ(script.substr(script.size() - 2), ");");
    Json delivered = Json::parse(script.substr(call.size(), script.size() - call.size() - 2));
    EXPECT_EQ(delivered, Json::parse(R"([["conversion-progress", {"percent": 5}, {"job_id": 7}],
                                        ["nome \"strano\"", null, {}]])"));
    EXPECT_EQ(event_batch_script({}), call + "[]);");
}

TEST(BridgeProtocol, WritesTheFileServersPrefixIntoTheScript) {
    EXPECT_EQ(bridge_source("const p = \"@FILE_URL_PREFIX@\";", "http://127.0.0.1:4000/t/"),
              "const p = \"http://127.0.0.1:4000/t/\";");
    EXPECT_EQ(bridge_source("no slot", "http://x/"), "no slot");
}

}  // namespace
