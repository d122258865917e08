/*
 * Translates between the page's JSON texts and the shell's typed actions, without carrying any of
 * them out. read_bridge_message parses a message and picks an action by its kind; a refusal is an
 * action too, with its reply already written. On the way back, command outcomes and dialog choices
 * become values for the page, and events become a script that delivers them in batches.
 */
#include "shell/bridge_protocol.hpp"

#include "host/path_text.hpp"

namespace mavrix::shell {

namespace {

// A member of a message object: the JSON value, or null when absent.
const Json& member(const Json& object, const char* key) {
    // Static, so the reference returned for an absent key outlives the call. A found member is a
    // reference into the message and lasts only as long as that does.
    static const Json null_value;
    auto it = object.find(key);
    return it == object.end() ? null_value : *it;
}

// A wrong type reads as an empty text, so a dialog whose mode is 5 is refused as an unknown one.
std::string text_member(const Json& object, const char* key) {
    const Json& v = member(object, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

AnswerNow refuse(std::string_view text) { return {reply_error(text)}; }

BridgeAction read_invoke(const Json& message, const BridgeOffers& offers) {
    if (!member(message, "command").is_string()) return refuse(kUnnamedCommandText);
    std::string command = text_member(message, "command");
    if (!offers.commands) return refuse(std::string(kUnknownCommandText) + command);
    // A cancel only marks its job and stops its child: it must not wait behind a probe or a
    // start that is still running its tools. The hardware tests go to the start-up worker,
    // behind the warm-up that has (most likely) answered them already.
    CommandLane lane = command_lane(command);
    // The lane has to be worked out before this line, which moves the command's text away.
    return RunCommand{std::move(command), member(message, "args"), lane};
}

BridgeAction read_dialog(const Json& message, const BridgeOffers& offers) {
    if (!offers.file_dialogs) return refuse(kNoDialogsText);
    std::string mode = text_member(message, "mode");
    // Must come before the choice below, which takes anything but "open" for a save.
    if (mode != "open" && mode != "save") return refuse(std::string(kUnknownDialogText) + mode);
    auto request = read_dialog_request(mode == "open" ? DialogRequest::Mode::Open : DialogRequest::Mode::Save,
                                       member(message, "options"));
    if (!request) return refuse(request.error());
    return OpenDialog{std::move(*request)};
}

}  // namespace

std::string page_json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string reply_value(const Json& value) {
    Json envelope = Json::object();
    envelope["value"] = value;
    return page_json_text(envelope);
}

std::string reply_error(std::string_view text) {
    Json envelope = Json::object();
    envelope["error"] = std::string(text);
    return page_json_text(envelope);
}

std::string reply_outcome(const CommandOutcome& outcome, std::string_view command) {
    switch (outcome.kind) {
        case CommandOutcome::Kind::Value: return reply_value(outcome.value);
        case CommandOutcome::Kind::Failure: return reply_error(outcome.failure);
        // Leaves the switch for the unknown-command reply, where an outcome kind without a case of
        // its own would end up too.
        case CommandOutcome::Kind::NotHandled: break;
    }
    return reply_error(std::string(kUnknownCommandText) + std::string(command));
}

BridgeAction read_bridge_message(std::string_view text, const BridgeOffers& offers) {
    Json message = Json::parse(text.begin(), text.end(), nullptr, false);
    // Covers text that does not parse as well, since a discarded value is not an object.
    if (!message.is_object()) return refuse(kInvalidMessageText);
    std::string kind = text_member(message, "kind");
    if (kind == "invoke") return read_invoke(message, offers);
    if (kind == "dialog") return read_dialog(message, offers);
    if (kind == "listen") return Listen{text_member(message, "event")};
    return refuse(kInvalidMessageText);
}

// A cancelled dialog answers null even when several files could be chosen, not an empty list. For
// an open, the grants take every chosen path as it came, while the value holds its JSON text form:
// ["/a", "/b"] answers both if several were asked for, else "/a".
DialogAnswer dialog_answer(const DialogRequest& request, std::span<const std::string> chosen) {
    DialogAnswer answer;
    const bool open = request.mode == DialogRequest::Mode::Open;
    // What the user chose to open, the page may read.
    if (open) answer.grants.assign(chosen.begin(), chosen.end());
    if (chosen.empty()) return answer;
    if (open && request.multiple) {
        answer.value = Json::array();
        for (const auto& path : chosen) answer.value.push_back(path_to_json_text(path));
    } else {
        answer.value = path_to_json_text(chosen.front());
    }
    return answer;
}

std::string event_tags_json(const EventTags& tags) {
    Json members = Json::object();
    if (tags.job_id) members["job_id"] = *tags.job_id;
    if (tags.item_id) members["queue_item"] = *tags.item_id;
    if (tags.cancelled) members["cancelled"] = true;
    return page_json_text(members);
}

// An event "e" with payload {"p":1} and no tags becomes ["e",{"p":1},{}]. Only the name is encoded
// here; payload and tags are pasted in as they are, so they must already be valid JSON, or the
// script fails to parse and the whole batch is lost. The && makes the script do nothing while the
// page has not defined the function.
std::string event_batch_script(std::span<const PageEvent> batch) {
    std::string script = "window.__mavrixShellDeliver&&window.__mavrixShellDeliver([";
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i) script += ',';
        script += '[' + page_json_text(Json(batch[i].event)) + ',' + batch[i].payload_json + ',' + batch[i].tags_json + ']';
    }
    script += "]);";
    return script;
}

// Fills the first slot only, and pastes the prefix unescaped; a script without the slot comes back
// unchanged.
std::string bridge_source(std::string_view script, std::string_view file_url_prefix) {
    std::string source(script);
    constexpr std::string_view kPrefixSlot = "@FILE_URL_PREFIX@";
    if (auto at = source.find(kPrefixSlot); at != std::string::npos)
        source.replace(at, kPrefixSlot.size(), file_url_prefix);
    return source;
}

}  // namespace mavrix::shell
