/*
 * Asks an ffmpeg executable for its version, hardware acceleration methods and encoders, and
 * reports them as one FfmpegInfo. Each query runs a process, and a parser turns its text into
 * values. Timeouts travel as errors, while a run that failed becomes an empty answer, and the two
 * stay apart until info_of merges them. ffmpeg_capability_answers puts a cache in front of the
 * queries when the executable can be identified as a file; the cached form is the JSON that
 * to_json writes and info_from_json reads back.
 */
#include "tools/capabilities.hpp"

#include <algorithm>

#include "host/background_task.hpp"
#include "host/text.hpp"
#include "tools/capability_cache.hpp"
#include "tools/tool_locator.hpp"

namespace mavrix {

Json to_json(const FfmpegInfo& info) {
    Json j = Json::object();
    j["available"] = info.available;
    // An explicit null, because info_from_json rejects an object that lacks the key.
    j["version"] = info.version ? Json(*info.version) : Json(nullptr);
    j["hwaccels"] = info.hwaccels;
    j["encoders"] = info.encoders;
    return j;
}

namespace {

// Standard output of a successful run, when it is valid UTF-8 (untrimmed).
ToolAnswer<std::string> successful_output(const ProcessCommand& command) {
    auto run = run_captured(command, true, false);
    // Tested before the exit status so that a timeout stays an error; the other failures, invalid
    // UTF-8 included, give an empty optional.
    if (run && run->timed_out) return fail(timeout_text(command));
    if (!run || !run->status.success() || !is_valid_utf8(run->out)) return std::optional<std::string>();
    return std::optional<std::string>(std::move(run->out));
}

// The lines of a successful run handed to a parser; an empty list when the run failed.
Result<std::vector<std::string>> parsed_list(const ProcessCommand& command,
                                             std::vector<std::string> (*parse)(const std::string&)) {
    // Only a timeout comes back as an error here, so an empty list can mean either a failed run or
    // a run that listed nothing.
    auto out = successful_output(command);
    if (!out) return fail(out.error());
    return *out ? parse(**out) : std::vector<std::string>{};
}

}  // namespace

ToolAnswer<std::string> capture_stdout(const ProcessCommand& command) {
    auto out = successful_output(command);
    if (!out) return fail(out.error());
    if (!*out) return std::optional<std::string>();
    return std::optional<std::string>(std::string(trim(**out)));
}

// Folds a timeout and a failed run into the same nullopt; use capture_stdout where the difference
// matters.
std::optional<std::string> run_and_capture_stdout(const ProcessCommand& command) {
    auto out = capture_stdout(command);
    return out ? *out : std::nullopt;
}

std::optional<std::string> parse_version_output(const std::string& output) {
    auto lines = split_lines(output);
    if (lines.empty()) return std::nullopt;
    // A blank first line gives an empty string rather than nullopt, and so still counts as a
    // version.
    return std::string(trim(lines.front()));
}

std::vector<std::string> parse_hwaccels_output(const std::string& output) {
    std::vector<std::string> methods;
    for (auto line : split_lines(output)) {
        auto t = trim(line);
        if (t.empty() || t == "Hardware acceleration methods:") continue;
        methods.emplace_back(t);
    }
    return methods;
}

std::vector<std::string> parse_encoders_output(const std::string& output) {
    std::vector<std::string> names;
    for (auto line : split_lines(output)) {
        auto t = trim(line);
        if (t.empty() || t.front() == '-') continue;
        // The second field is kept: "V....D libx264 H.264" yields "libx264".
        auto fields = split_fields(t);
        if (fields.size() < 2) continue;
        names.emplace_back(fields[1]);
    }
    return names;
}

ToolAnswer<std::string> ffmpeg_version(const std::string& ffmpeg_path) {
    auto out = successful_output(ProcessCommand{ffmpeg_path, {"-version"}});
    if (!out) return fail(out.error());
    if (!*out) return std::optional<std::string>();
    return parse_version_output(**out);
}

Result<std::vector<std::string>> ffmpeg_hwaccels(const std::string& ffmpeg_path) {
    return parsed_list(ProcessCommand{ffmpeg_path, {"-hide_banner", "-hwaccels"}}, &parse_hwaccels_output);
}

Result<std::vector<std::string>> ffmpeg_encoders(const std::string& ffmpeg_path) {
    return parsed_list(ProcessCommand{ffmpeg_path, {"-hide_banner", "-encoders"}}, &parse_encoders_output);
}

namespace {

std::optional<FfmpegInfo> info_from_json(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    auto version = j.find("version");
    auto hwaccels = j.find("hwaccels");
    auto encoders = j.find("encoders");
    // Every element is checked to be a string before the typed reads below convert the whole list.
    auto texts = [](const Json& list) {
        return list.is_array() && std::all_of(list.begin(), list.end(), [](const Json& e) { return e.is_string(); });
    };
    if (version == j.end() || !(version->is_string() || version->is_null()) || hwaccels == j.end() ||
        !texts(*hwaccels) || encoders == j.end() || !texts(*encoders))
        return std::nullopt;
    FfmpegInfo info;
    if (version->is_string()) info.version = version->get<std::string>();
    // Derived from the version again; the stored "available" value is not consulted.
    info.available = info.version.has_value();
    info.hwaccels = hwaccels->get<std::vector<std::string>>();
    info.encoders = encoders->get<std::vector<std::string>>();
    return info;
}

// Errors vanish here and leave the field at its default, so a caller that must report a timeout
// has to test the answers first, as ffmpeg_capabilities does.
FfmpegInfo info_of(const CapabilityAnswers& answers) {
    FfmpegInfo info;
    if (answers.version && *answers.version) info.version = **answers.version;
    info.available = info.version.has_value();
    if (answers.hwaccels) info.hwaccels = *answers.hwaccels;
    if (answers.encoders) info.encoders = *answers.encoders;
    return info;
}

// The three queries, run afresh: the version first, then the methods and the encoders at the
// same time. Kept only when each of them ran and ended normally: a deadline, a failed run or
// an ffmpeg that does not start may go better next time.
Result<FreshAnswer> ask_capabilities(const std::string& ffmpeg, std::optional<CapabilityAnswers>& answers) {
    // Filled before anything can return: ffmpeg_capability_answers reads a set value as proof that
    // the queries ran in this call.
    answers.emplace();
    auto version = successful_output(ProcessCommand{ffmpeg, {"-version"}});
    if (!version) {
        answers->version = fail(version.error());
        return FreshAnswer{};
    }
    answers->version = *version ? parse_version_output(**version) : std::nullopt;
    // Without a version the other two queries are skipped, and the answer is marked as not to be
    // kept.
    if (!*answers->version) return FreshAnswer{to_json(info_of(*answers)), false};

    // Started before the encoder query occupies this thread, so the two overlap. The lambda holds
    // ffmpeg by reference and must not outlive this call.
    BackgroundTask<ToolAnswer<std::string>> hwaccels(
        [&] { return successful_output(ProcessCommand{ffmpeg, {"-hide_banner", "-hwaccels"}}); });
    auto encoders = successful_output(ProcessCommand{ffmpeg, {"-hide_banner", "-encoders"}});
    auto& methods = hwaccels.get();
    auto parsed = [](const ToolAnswer<std::string>& out,
                     std::vector<std::string> (*parse)(const std::string&)) -> Result<std::vector<std::string>> {
        if (!out) return fail(out.error());
        return *out ? parse(**out) : std::vector<std::string>{};
    };
    answers->hwaccels = parsed(methods, &parse_hwaccels_output);
    answers->encoders = parsed(encoders, &parse_encoders_output);
    // Judged on the raw outputs, because after parsing a failed run and an empty listing look
    // alike.
    bool keep = methods && methods->has_value() && encoders && encoders->has_value();
    return FreshAnswer{to_json(info_of(*answers)), keep};
}

CapabilityAnswers answers_of(const FfmpegInfo& info) {
    return CapabilityAnswers{std::optional<std::string>(info.version), info.hwaccels, info.encoders};
}

}  // namespace

CapabilityAnswers ffmpeg_capability_answers(const std::string& ffmpeg_path) {
    std::optional<CapabilityAnswers> asked;
    // A bare name is found on PATH only when it runs: no file to know it by.
    auto identity = ffmpeg_path.find('/') == std::string::npos ? std::nullopt : file_identity(ffmpeg_path);
    // With no identity a replaced executable could not be noticed, so nothing is cached. The
    // FreshAnswer is discarded; asked holds the same results with their errors intact.
    if (!identity) {
        (void)ask_capabilities(ffmpeg_path, asked);
        return std::move(*asked);
    }
    // The key joins path, file identity and query names, so a change in any of them misses the old
    // entry. The last lambda accepts only values that info_from_json can read.
    auto kept = cached_answer(
        CapabilityKey{ffmpeg_path, *identity, std::nullopt, {"-version", "-hwaccels", "-encoders"}},
        [&] { return ask_capabilities(ffmpeg_path, asked); },
        [](const Json& value) { return info_from_json(value).has_value(); });
    if (asked) return std::move(*asked);  // this call ran the queries itself
    // Reached only when the queries did not run in this call. Both dereferences rely on a value
    // that passed the check given to cached_answer.
    return answers_of(*info_from_json(*kept));
}

Result<FfmpegInfo> ffmpeg_capabilities(const std::string& ffmpeg_path) {
    auto answers = ffmpeg_capability_answers(ffmpeg_path);
    // The first timeout in query order becomes the failure. An ffmpeg that merely failed to run is
    // no error: it gives a report with available false.
    if (!answers.version) return fail(answers.version.error());
    if (!answers.hwaccels) return fail(answers.hwaccels.error());
    if (!answers.encoders) return fail(answers.encoders.error());
    return info_of(answers);
}

Result<FfmpegInfo> ffmpeg_info(const AppHandle& app, ToolPathCache& tool_paths) {
    auto tools = ensure_ffmpeg_tools(app, tool_paths);
    // Outside the app's folders, the bare name resolved through PATH still gives a report.
    return ffmpeg_capabilities(tools ? tools->ffmpeg : std::string("ffmpeg"));
}

}  // namespace mavrix
