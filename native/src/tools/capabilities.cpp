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
std::optional<std::string> successful_output(const ProcessCommand& command) {
    auto run = run_captured(command, true, false);
    if (!run || !run->status.success() || !is_valid_utf8(run->out)) return std::nullopt;
    return std::move(run->out);
}

}  // namespace

std::optional<std::string> run_and_capture_stdout(const ProcessCommand& command) {
    auto out = successful_output(command);
    if (!out) return std::nullopt;
    return std::string(trim(*out));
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

std::optional<std::string> ffmpeg_version(const std::string& ffmpeg_path) {
    auto out = successful_output(ProcessCommand{ffmpeg_path, {"-version"}});
    if (!out) return std::nullopt;
    return parse_version_output(*out);
}

std::vector<std::string> ffmpeg_hwaccels(const std::string& ffmpeg_path) {
    auto out = successful_output(ProcessCommand{ffmpeg_path, {"-hide_banner", "-hwaccels"}});
    return out ? parse_hwaccels_output(*out) : std::vector<std::string>{};
}

std::vector<std::string> ffmpeg_encoders(const std::string& ffmpeg_path) {
    auto out = successful_output(ProcessCommand{ffmpeg_path, {"-hide_banner", "-encoders"}});
    return out ? parse_encoders_output(*out) : std::vector<std::string>{};
}

FfmpegInfo ffmpeg_info(const AppHandle& app, ConversionState& state) {
    auto tools = ensure_ffmpeg_tools(app, state);
    // Outside the app's folders, the bare name resolved through PATH still gives a report.
    std::string ffmpeg = tools ? tools->ffmpeg : std::string("ffmpeg");
    FfmpegInfo info;
    info.version = ffmpeg_version(ffmpeg);
    info.available = info.version.has_value();
    if (info.available) {
        info.hwaccels = ffmpeg_hwaccels(ffmpeg);
        info.encoders = ffmpeg_encoders(ffmpeg);
    }
    return info;
}

}  // namespace mavrix
