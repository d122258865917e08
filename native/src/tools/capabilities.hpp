#pragma once
// Asking the found ffmpeg what it is and what it can do.
#include <optional>
#include <string>
#include <vector>

#include "host/app_handle.hpp"
#include "tools/tool_paths.hpp"
#include "host/json.hpp"
#include "tools/process.hpp"

namespace mavrix {

struct FfmpegInfo {
    bool available = false;
    std::optional<std::string> version;
    std::vector<std::string> hwaccels;
    std::vector<std::string> encoders;
};

Json to_json(const FfmpegInfo& info);

// A tool run outside a conversion pass: its value, or nothing when the tool failed in an
// ordinary way (callers turn that into null or empty data); the failure is only the
// deadline's text ("ffmpeg non ha risposto in tempo"), which the command answers instead.
template <class T>
using ToolAnswer = Result<std::optional<T>>;

// Runs the command with empty input and standard error discarded; the trimmed standard
// output, nothing when the run fails or the output is not valid UTF-8, the deadline's text
// when the tool did not answer in time.
ToolAnswer<std::string> capture_stdout(const ProcessCommand& command);

// The same with a tool that overran its deadline counted as a failed run (nothing).
std::optional<std::string> run_and_capture_stdout(const ProcessCommand& command);

// Parsers of the three outputs (pure, for the runner below and for tests).
std::optional<std::string> parse_version_output(const std::string& output);
std::vector<std::string> parse_hwaccels_output(const std::string& output);
std::vector<std::string> parse_encoders_output(const std::string& output);

// Each fails only with the deadline's text; a failed query is nothing or an empty list.
ToolAnswer<std::string> ffmpeg_version(const std::string& ffmpeg_path);
Result<std::vector<std::string>> ffmpeg_hwaccels(const std::string& ffmpeg_path);
Result<std::vector<std::string>> ffmpeg_encoders(const std::string& ffmpeg_path);

// The answers of the three functions above for one ffmpeg, taken from the capability cache
// while the binary is unchanged. Asked afresh, the version comes first (when it is absent the
// two lists are not asked for and are empty); the methods and the encoders are asked at the
// same time.
struct CapabilityAnswers {
    ToolAnswer<std::string> version = std::optional<std::string>();
    Result<std::vector<std::string>> hwaccels = std::vector<std::string>();
    Result<std::vector<std::string>> encoders = std::vector<std::string>();
};
CapabilityAnswers ffmpeg_capability_answers(const std::string& ffmpeg_path);

// The same as one record. Fails only with the deadline's text of the first query, in the
// order version, methods, encoders, that did not answer in time.
Result<FfmpegInfo> ffmpeg_capabilities(const std::string& ffmpeg_path);

// The capability report. A missing ffmpeg is reported inside the record; the only
// failure is an ffmpeg that did not answer in time.
Result<FfmpegInfo> ffmpeg_info(const AppHandle& app, ToolPathCache& tool_paths);

}  // namespace mavrix
