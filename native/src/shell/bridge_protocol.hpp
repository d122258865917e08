#pragma once
// window.shell's protocol, apart from GTK and WebKit: what a page message asks for, the reply
// envelope it gets back, the answer of a file dialog and the script that hands events to the
// page. gtk/bridge.cpp only moves these texts between the page and the threads.
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/dispatcher.hpp"
#include "host/app_handle.hpp"
#include "host/json.hpp"
#include "shell/dialog_request.hpp"

namespace mavrix::shell {

// The name of the script message handler bridge.js posts to.
inline constexpr const char* kBridgeHandler = "mavrix";

// The texts of the refusals the page reads.
inline constexpr std::string_view kUnknownCommandText = "comando sconosciuto: ";
inline constexpr std::string_view kUnnamedCommandText = "comando senza nome";
inline constexpr std::string_view kInvalidMessageText = "messaggio non valido per la shell";
inline constexpr std::string_view kNoDialogsText = "finestre di dialogo non disponibili";
inline constexpr std::string_view kUnknownDialogText = "finestra di dialogo sconosciuta: ";

// JSON as it travels to the page: compact, and a text that is not UTF-8 repaired rather than
// thrown on.
std::string page_json_text(const Json& value);

// The reply envelope: { value } or { error }.
std::string reply_value(const Json& value);
std::string reply_error(std::string_view text);
std::string reply_outcome(const CommandOutcome& outcome, std::string_view command);

// What the shell offers the page: a command table, the file dialogs.
struct BridgeOffers {
    bool commands = false;
    bool file_dialogs = false;
};

// What a message from the page asks the shell to do.
struct AnswerNow {  // a reply that needs nothing else (a refusal)
    std::string reply;
};
struct RunCommand {  // on the command thread of its lane
    std::string command;
    Json args;
    CommandLane lane = CommandLane::Line;
};
struct OpenDialog {  // on the main loop
    DialogRequest request;
};
struct Listen {  // the page has its first handler for an event; the reply is null
    std::string event;
};
using BridgeAction = std::variant<AnswerNow, RunCommand, OpenDialog, Listen>;

// A message is a JSON text: { kind: "invoke", command, args } | { kind: "dialog", mode,
// options } | { kind: "listen", event }. Anything else is answered with an error.
BridgeAction read_bridge_message(std::string_view text, const BridgeOffers& offers);

// What a closed file dialog answers: null when nothing was chosen, a list for an open of
// several, else one path; the paths an open grants to the file server.
struct DialogAnswer {
    Json value;
    std::vector<std::string> grants;
};
DialogAnswer dialog_answer(const DialogRequest& request, std::span<const std::string> chosen);

// An event on its way to the page: its name, and its payload and tags as JSON texts.
struct PageEvent {
    std::string event;
    std::string payload_json;
    std::string tags_json = "{}";
};

// The tags the page reads beside event and payload: { job_id, queue_item, cancelled }, "{}"
// for none.
std::string event_tags_json(const EventTags& tags);

// The script that delivers a batch of events to the page, in order.
std::string event_batch_script(std::span<const PageEvent> batch);

// bridge.js with the file server's URL prefix written in.
std::string bridge_source(std::string_view script, std::string_view file_url_prefix);

}  // namespace mavrix::shell
