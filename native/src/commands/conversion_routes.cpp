#include "commands/routes.hpp"

#include "convert/cancel_conversion.hpp"
#include "convert/convert_request.hpp"
#include "convert/start_conversion.hpp"
#include "convert/trim_snapshot.hpp"
#include "host/command_args.hpp"
#include "host/path_text.hpp"
#include "probe/probe_media.hpp"
#include "tools/capabilities.hpp"

namespace mavrix {

namespace {

// A path the page sends, in the escaped form of host/path_text.hpp, as bytes.
Result<std::string> arg_path(const Json& args, const char* command, const char* key) {
    auto text = arg_text(args, command, key);
    if (!text) return fail(text.error());
    auto bytes = path_from_json_text(*text);
    if (!bytes) return fail(argument_failure_text(command, key, bytes.error()));
    return bytes;
}

Json path_json(const std::string& path) { return Json(path_to_json_text(path)); }

}  // namespace

Routes conversion_routes() {
    return {
        {"ffmpeg_info",
         [](const AppPtr& app, const Json&) {
             return from_result(ffmpeg_info(*app, app->state()), [](const FfmpegInfo& i) { return to_json(i); });
         }},
        {"probe_media",
         [](const AppPtr& app, const Json& args) {
             auto path = arg_path(args, "probe_media", "inputPath");
             if (!path) return CommandOutcome::failed(path.error());
             return from_result(probe_media(*app, app->state(), *path), [](const ProbeResult& p) { return to_json(p); });
         }},
        {"trim_snapshot",
         [](const AppPtr& app, const Json& args) {
             auto path = arg_path(args, "trim_snapshot", "inputPath");
             if (!path) return CommandOutcome::failed(path.error());
             auto when = arg_number(args, "trim_snapshot", "timestampSeconds");
             if (!when) return CommandOutcome::failed(when.error());
             return from_result(trim_snapshot(*app, app->state(), *path, *when), &path_json);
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
}

}  // namespace mavrix
