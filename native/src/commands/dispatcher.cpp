#include "commands/dispatcher.hpp"

#include <functional>
#include <utility>

#include "convert/cancel_conversion.hpp"
#include "convert/convert_request.hpp"
#include "convert/start_conversion.hpp"
#include "convert/trim_snapshot.hpp"
#include "host/command_args.hpp"
#include "probe/probe_media.hpp"
#include "tools/capabilities.hpp"

namespace mavrix {

namespace {

using Handler = std::function<CommandOutcome(const AppPtr&, const Json&)>;

template <class T>
CommandOutcome from_result(Result<T> r, Json (*to)(const T&)) {
    if (!r) return CommandOutcome::failed(r.error());
    return CommandOutcome::answer(to(*r));
}

CommandOutcome from_void(const Result<void>& r) {
    if (!r) return CommandOutcome::failed(r.error());
    return CommandOutcome::answer(nullptr);
}

Json text_json(const std::string& s) { return Json(s); }

const std::vector<std::pair<std::string, Handler>>& routes() {
    static const std::vector<std::pair<std::string, Handler>> table{
        {"ffmpeg_info",
         [](const AppPtr& app, const Json&) {
             return from_result<FfmpegInfo>(ffmpeg_info(*app, app->state()), &to_json);
         }},
        {"probe_media",
         [](const AppPtr& app, const Json& args) {
             auto path = arg_text(args, "probe_media", "inputPath");
             if (!path) return CommandOutcome::failed(path.error());
             return from_result<ProbeResult>(probe_media(*app, app->state(), *path), &to_json);
         }},
        {"trim_snapshot",
         [](const AppPtr& app, const Json& args) {
             auto path = arg_text(args, "trim_snapshot", "inputPath");
             if (!path) return CommandOutcome::failed(path.error());
             auto when = arg_number(args, "trim_snapshot", "timestampSeconds");
             if (!when) return CommandOutcome::failed(when.error());
             return from_result<std::string>(trim_snapshot(*app, app->state(), *path, *when), &text_json);
         }},
        {"start_conversion",
         [](const AppPtr& app, const Json& args) {
             auto raw = arg_value(args, "start_conversion", "request");
             if (!raw) return CommandOutcome::failed(raw.error());
             auto request = decode_convert_request(**raw);
             if (!request)
                 return CommandOutcome::failed(argument_failure_text("start_conversion", "request", request.error()));
             return from_void(start_conversion(app, *request));
         }},
        {"cancel_conversion",
         [](const AppPtr& app, const Json&) { return from_void(cancel_conversion(app->state())); }},
    };
    return table;
}

}  // namespace

const std::vector<std::string>& command_names() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const auto& [name, handler] : routes()) n.push_back(name);
        return n;
    }();
    return names;
}

CommandOutcome dispatch(const AppPtr& app, std::string_view command, const Json& args) {
    for (const auto& [name, handler] : routes())
        if (name == command) return handler(app, args);
    return CommandOutcome::not_handled();
}

}  // namespace mavrix
