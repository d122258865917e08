#pragma once
// Finding ffmpeg and ffprobe below the application's own directories.
#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "host/app_handle.hpp"
#include "tools/tool_paths.hpp"
#include "host/result.hpp"

namespace mavrix {

inline constexpr const char* kToolsMissingText =
    "FFmpeg non incluso nell'app (modalità offline). Ricompila: il build scarica e include FFmpeg automaticamente.";

// The two file names a tool is looked for under, in order.
using ToolNames = std::array<const char*, 2>;
inline constexpr ToolNames kFfmpegNames{"ffmpeg", "ffmpeg.exe"};
inline constexpr ToolNames kFfprobeNames{"ffprobe", "__nope__"};

// The tool pair from the cache, or a fresh search; the error text when no ffmpeg is found.
Result<ToolPaths> ensure_ffmpeg_tools(const AppHandle& app, ToolPathCache& tool_paths);

// The direct candidates of one root, then its tree walks.
std::optional<std::filesystem::path> find_tool_in_root(const std::filesystem::path& root, const ToolNames& names);

// Depth-first walk from start (depth 0) down to max_depth; the last listed subfolder first.
std::optional<std::filesystem::path> find_in_tree(const std::filesystem::path& start, const ToolNames& names,
                                                  unsigned max_depth);

// The start-up warm-up, in two halves that the window runs at different moments. Every
// outcome is discarded and nothing fails.
// 1. Resolves the tools and makes sure the capability cache holds ffmpeg's answers (when it
//    does already, this is one stat() and no run): the window's ffmpeg_info then answers at once.
void warm_up_capabilities(const AppHandle& app, ToolPathCache& tool_paths);
// 2. Runs ffprobe, when there is one, with "-version" (its first probe then starts warm).
void warm_up_ffprobe(const AppHandle& app, ToolPathCache& tool_paths);
// Both, in that order.
void warm_up_tools(const AppHandle& app, ToolPathCache& tool_paths);

}  // namespace mavrix
