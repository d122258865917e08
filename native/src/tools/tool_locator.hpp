#pragma once
// Finding ffmpeg and ffprobe below the application's own directories.
#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "host/app_handle.hpp"
#include "tools/conversion_state.hpp"
#include "host/result.hpp"

namespace mavrix {

inline constexpr const char* kToolsMissingText =
    "FFmpeg non incluso nell'app (modalità offline). Ricompila: il build scarica e include FFmpeg automaticamente.";

// The two file names a tool is looked for under, in order.
using ToolNames = std::array<const char*, 2>;
inline constexpr ToolNames kFfmpegNames{"ffmpeg", "ffmpeg.exe"};
inline constexpr ToolNames kFfprobeNames{"ffprobe", "__nope__"};

// The tool pair from the cache, or a fresh search; the error text when no ffmpeg is found.
Result<ToolPaths> ensure_ffmpeg_tools(const AppHandle& app, ConversionState& state);

// The direct candidates of one root, then its tree walks.
std::optional<std::filesystem::path> find_tool_in_root(const std::filesystem::path& root, const ToolNames& names);

// Depth-first walk from start (depth 0) down to max_depth; the last listed subfolder first.
std::optional<std::filesystem::path> find_in_tree(const std::filesystem::path& start, const ToolNames& names,
                                                  unsigned max_depth);

// Resolves the tools once and runs each with "-version", discarding every outcome.
void warm_up_tools(const AppHandle& app, ConversionState& state);

}  // namespace mavrix
