#include "tools/capabilities.hpp"

#include "host/text.hpp"
#include "tools/tool_locator.hpp"

namespace mavrix {

Json to_json(const FfmpegInfo& info) {
    Json j = Json::object();
    j["available"] = info.available;
    j["version"] = info.version ? Json(*info.version) : Json(nullptr);
    j["hwaccels"] = info.hwaccels;
    j["encoders"] = info.encoders;
    return j;
}

namespace {

// Standard output of a successful run, when it is valid UTF-8 (untrimmed).
ToolAnswer<std::string> successful_output(const ProcessCommand& command) {
    auto run = run_captured(command, true, false);
    if (run && run->timed_out) return fail(timeout_text(command));
    if (!run || !run->status.success() || !is_valid_utf8(run->out)) return std::optional<std::string>();
    return std::optional<std::string>(std::move(run->out));
}

// The lines of a successful run handed to a parser; an empty list when the run failed.
Result<std::vector<std::string>> parsed_list(const ProcessCommand& command,
                                             std::vector<std::string> (*parse)(const std::string&)) {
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

std::optional<std::string> run_and_capture_stdout(const ProcessCommand& command) {
    auto out = capture_stdout(command);
    return out ? *out : std::nullopt;
}

std::optional<std::string> parse_version_output(const std::string& output) {
    auto lines = split_lines(output);
    if (lines.empty()) return std::nullopt;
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

Result<FfmpegInfo> ffmpeg_info(const AppHandle& app, ConversionState& state) {
    auto tools = ensure_ffmpeg_tools(app, state);
    // Outside the app's folders, the bare name resolved through PATH still gives a report.
    std::string ffmpeg = tools ? tools->ffmpeg : std::string("ffmpeg");
    FfmpegInfo info;
    auto version = ffmpeg_version(ffmpeg);
    if (!version) return fail(version.error());
    info.version = *version;
    info.available = info.version.has_value();
    if (info.available) {
        auto hwaccels = ffmpeg_hwaccels(ffmpeg);
        if (!hwaccels) return fail(hwaccels.error());
        info.hwaccels = std::move(*hwaccels);
        auto encoders = ffmpeg_encoders(ffmpeg);
        if (!encoders) return fail(encoders.error());
        info.encoders = std::move(*encoders);
    }
    return info;
}

}  // namespace mavrix
