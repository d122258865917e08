#pragma once
// Asking the found ffmpeg what it is and what it can do.
#include <optional>
#include <string>
#include <vector>

#include "host/app_handle.hpp"
#include "tools/conversion_state.hpp"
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

// Runs the command with empty input and standard error discarded; the trimmed standard
// output, or nothing when the run fails or the output is not valid UTF-8.
std::optional<std::string> run_and_capture_stdout(const ProcessCommand& command);

// Parsers of the three outputs (pure, for the runner below and for tests).
std::optional<std::string> parse_version_output(const std::string& output);
std::vector<std::string> parse_hwaccels_output(const std::string& output);
std::vector<std::string> parse_encoders_output(const std::string& output);

std::optional<std::string> ffmpeg_version(const std::string& ffmpeg_path);
std::vector<std::string> ffmpeg_hwaccels(const std::string& ffmpeg_path);
std::vector<std::string> ffmpeg_encoders(const std::string& ffmpeg_path);

// The capability report; never fails (a missing ffmpeg is reported inside the record).
FfmpegInfo ffmpeg_info(const AppHandle& app, ConversionState& state);

}  // namespace mavrix
