/*
 * Builds the table of commands that probe a source, preview it, estimate, start and cancel
 * conversions. A handler that takes arguments decodes them first and returns at the first failure,
 * so the conversion code is called only with decoded values. The result then becomes a
 * CommandOutcome, mostly through from_result, which turns a success into JSON and passes an error
 * text on. The handlers keep nothing between calls: what they share is the state that
 * conversion_state finds in the app. Paths come in through arg_path and go out through path_json,
 * so both directions use the same escaped form.
 */
#include "commands/routes.hpp"

#include <cmath>

#include "convert/running/cancel_conversion.hpp"
#include "convert/running/estimate_time.hpp"
#include "convert/planning/container_rules.hpp"
#include "convert/planning/convert_request.hpp"
#include "convert/hardware/hardware_methods.hpp"
#include "convert/running/output_place.hpp"
#include "convert/running/source_crop.hpp"
#include "convert/running/start_conversion.hpp"
#include "convert/snapshot/trim_snapshot.hpp"
#include "queue/queue_commands.hpp"
#include "host/command_args.hpp"
#include "host/events.hpp"
#include "host/path_text.hpp"
#include "probe/probe_media.hpp"
#include "tools/capabilities.hpp"

namespace mavrix {

namespace {

// A path the page sends, in the escaped form of host/path_text.hpp, as bytes.
Result<std::string> arg_path(const Json& args, const char* command, const char* key) {
    // An error of arg_text is passed on as it is, but one from path_from_json_text is wrapped,
    // because that function sees only the text and knows neither the command nor the key.
    auto text = arg_text(args, command, key);
    if (!text) return fail(text.error());
    auto bytes = path_from_json_text(*text);
    if (!bytes) return fail(argument_failure_text(command, key, bytes.error()));
    return bytes;
}

// The way back from arg_path. trim_snapshot hands it to from_result as the converter of its
// answer.
Json path_json(const std::string& path) { return Json(path_to_json_text(path)); }

// "job_id" of cancel_conversion: absent (any job), or a job's id, a whole number above zero.
Result<std::optional<std::uint64_t>> arg_job_id(const Json& args) {
    // Arguments that are not an object count as an absent id, which means any job. A null id is
    // not absent here: it goes on to arg_number, unlike in arg_optional_number.
    if (!args.is_object() || !args.contains("job_id")) return std::optional<std::uint64_t>();
    auto number = arg_number(args, "cancel_conversion", "job_id");
    if (!number) return fail(number.error());
    // The upper bound is 2^53 - 1: up to there a double holds every whole number exactly, so an id
    // cannot turn into its neighbour. The range is written as a negation so that NaN, which fails
    // each comparison, is refused too. 7 passes; 0, -3 and 2.5 do not. The check must precede the
    // cast below, which is undefined for a value outside the target type.
    if (!(*number >= 1 && *number <= 9007199254740991.0) || std::trunc(*number) != *number)
        return fail(argument_failure_text("cancel_conversion", "job_id", "atteso un numero intero positivo"));
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(*number));
}

// Asks the application's own job first and the queue's lanes second, then merges the two outcomes.
// With an id the answer tells whether that job was stopped; without one it is null whatever was
// found.
CommandOutcome cancel(const AppPtr& app, const Json& args) {
    auto job_id = arg_job_id(args);
    if (!job_id) return CommandOutcome::failed(job_id.error());
    auto outcome = cancel_conversion(conversion_state(*app), *job_id);
    if (!outcome) return CommandOutcome::failed(outcome.error());
    // The items a queue run converts beside the application's own job.
    if (*outcome != CancelOutcome::Stopped || !*job_id) {
        // Skipped only when an id was given and the first call stopped that job. Without an id the
        // lanes are asked even after a stop, since other conversions may run there.
        auto beside = cancel_in_lanes(*app, *job_id);
        if (!beside) return CommandOutcome::failed(beside.error());
        // A stop in the lanes wins, and NothingRuns from the first call gives way to whatever the
        // lanes say. Otherwise the first outcome stays: Stopped followed by NothingRuns remains
        // Stopped.
        if (*beside == CancelOutcome::Stopped || *outcome == CancelOutcome::NothingRuns) outcome = beside;
    }
    // Without an id the answer stays what it always was.
    if (!*job_id) return CommandOutcome::answer(nullptr);
    // Any outcome other than Stopped counts as too late: the page gets "cancelled": false as a
    // normal answer, not a failure, and the log event carries the explanation.
    const bool stopped = *outcome == CancelOutcome::Stopped;
    if (!stopped) app->emit(kEventLog, Json(cancel_too_late_text(**job_id)), EventTags::of_job(**job_id));
    Json answer = Json::object();
    answer["job_id"] = **job_id;
    answer["cancelled"] = stopped;
    return CommandOutcome::answer(answer);
}

// An optional number: absent or null is none.
Result<std::optional<double>> arg_optional_number(const Json& args, const char* command, const char* key) {
    // The order of the tests matters: at() is reached only when the key is known to be there.
    if (!args.is_object() || !args.contains(key) || args.at(key).is_null()) return std::optional<double>();
    auto number = arg_number(args, command, key);
    if (!number) return fail(number.error());
    return std::optional<double>(*number);
}

// Each trim bound is optional by itself, so detect_source_crop may get both, one or neither. A
// bound of the wrong type fails the command instead of counting as absent.
CommandOutcome detect_crop_route(const AppPtr& app, const Json& args) {
    auto path = arg_path(args, "detect_crop", "inputPath");
    if (!path) return CommandOutcome::failed(path.error());
    auto start = arg_optional_number(args, "detect_crop", "trimStartSeconds");
    if (!start) return CommandOutcome::failed(start.error());
    auto end = arg_optional_number(args, "detect_crop", "trimEndSeconds");
    if (!end) return CommandOutcome::failed(end.error());
    return from_result(detect_source_crop(*app, conversion_state(*app), *path, *start, *end),
                       [](const CropDetection& d) { return to_json(d); });
}

}  // namespace

// The names are what callers send, and dispatch compares them exactly, so renaming one here breaks
// its callers. A name listed in command_lane has to be changed there as well.
Routes conversion_routes() {
    return {
        {"ffmpeg_info",
         [](const AppPtr& app, const Json&) {
             return from_result(ffmpeg_info(*app, conversion_state(*app).tool_paths), [](const FfmpegInfo& i) { return to_json(i); });
         }},
        {"probe_media",
         [](const AppPtr& app, const Json& args) {
             auto path = arg_path(args, "probe_media", "inputPath");
             if (!path) return CommandOutcome::failed(path.error());
             return from_result(probe_media(*app, conversion_state(*app).tool_paths, *path), [](const ProbeResult& p) { return to_json(p); });
         }},
        {"trim_snapshot",
         [](const AppPtr& app, const Json& args) {
             auto path = arg_path(args, "trim_snapshot", "inputPath");
             if (!path) return CommandOutcome::failed(path.error());
             // The time is required, while the trim bounds of detect_crop may be left out.
             auto when = arg_number(args, "trim_snapshot", "timestampSeconds");
             if (!when) return CommandOutcome::failed(when.error());
             return from_result(trim_snapshot(*app, conversion_state(*app), *path, *when), &path_json);
         }},
        {"detect_crop", &detect_crop_route},
        {"start_conversion",
         [](const AppPtr& app, const Json& args) {
             // One star opens the Result, the second reads the JSON it points to. The start below
             // leaves out the third argument that the queue passes as true, so a start from here
             // is subject to the refusal of a second conversion during a run.
             auto raw = arg_value(args, "start_conversion", "request");
             if (!raw) return CommandOutcome::failed(raw.error());
             auto request = decode_convert_request(**raw);
             if (!request)
                 return CommandOutcome::failed(argument_failure_text("start_conversion", "request", request.error()));
             // The answer stays null: the job's id comes with its events.
             auto started = start_conversion(app, *request);
             if (!started) return CommandOutcome::failed(started.error());
             return CommandOutcome::answer(nullptr);
         }},
        {"cancel_conversion", &cancel},
        {"estimate_time",
         [](const AppPtr& app, const Json& args) {
             // Uses the same decoder as start_conversion, so a request that decodes for one
             // command decodes for the other.
             auto raw = arg_value(args, "estimate_time", "request");
             if (!raw) return CommandOutcome::failed(raw.error());
             auto request = decode_convert_request(**raw);
             if (!request)
                 return CommandOutcome::failed(argument_failure_text("estimate_time", "request", request.error()));
             return from_result(estimate_time(*app, conversion_state(*app), *request),
                                [](const TimeEstimate& e) { return to_json(e); });
         }},
        {"container_rules", [](const AppPtr&, const Json&) { return CommandOutcome::answer(container_rules_json()); }},
        {"source_audio",
         [](const AppPtr& app, const Json& args) {
             auto path = arg_path(args, "source_audio", "inputPath");
             if (!path) return CommandOutcome::failed(path.error());
             return from_result(source_audio(*app, conversion_state(*app), *path),
                                [](const SourceAudio& audio) { return to_json(audio); });
         }},
        {"hardware_methods",
         [](const AppPtr& app, const Json&) {
             // command_lane puts this command in the Background lane, so a shell that follows the
             // lanes may run it at the same time as a command on the line.
             return from_result(hardware_methods(*app, conversion_state(*app)),
                                [](const std::vector<MethodVerdict>& v) { return to_json(v); });
         }},
        {"output_exists",
         [](const AppPtr&, const Json& args) {
             auto path = arg_path(args, "output_exists", "path");
             if (!path) return CommandOutcome::failed(path.error());
             // A missing file is the answer false; only a bad path argument makes this command
             // fail.
             return CommandOutcome::answer(Json(output_exists(*path)));
         }},
        {"open_output_folder",
         [](const AppPtr& app, const Json& args) {
             auto path = arg_path(args, "open_output_folder", "path");
             if (!path) return CommandOutcome::failed(path.error());
             return from_void(open_output_folder(*app, *path));
         }},
    };
}

}  // namespace mavrix
