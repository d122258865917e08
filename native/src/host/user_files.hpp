#pragma once
// The files the product keeps for the user (XDG base directories): the capability cache,
// the conversion queue, remembered settings and presets. Every write is atomic; a file that
// cannot be read is moved aside, never lost silently.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/result.hpp"

namespace mavrix {

enum class UserFolder { Cache, Data, Config };

// $XDG_CACHE_HOME, $XDG_DATA_HOME or $XDG_CONFIG_HOME (an absolute value only), else
// ~/.cache, ~/.local/share or ~/.config, then "mavrix-video-converter". Not created here.
// Nothing when neither the variable nor a home folder is known.
std::optional<std::filesystem::path> user_folder(UserFolder which);

// Writes the bytes to a new file beside the target, flushes it to disk, renames it over the
// target and flushes the folder: a crash at any instant leaves the old or the new content,
// never a torn file. Missing parent folders are created with mode 0700.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The whole file; nothing when it does not exist; a failure text when it cannot be read.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);

// Renames a damaged file to "<name>.damaged-<UTC time>" beside it (with "-2", "-3", … when that
// name is taken) and answers the new path.
Result<std::filesystem::path> move_aside_damaged(const std::filesystem::path& path);

}  // namespace mavrix
