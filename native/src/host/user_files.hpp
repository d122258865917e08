#pragma once
// The files the product keeps for the user (XDG base directories): the capability cache,
// the conversion queue, remembered settings and presets, and what is in flight. Every write is
// atomic; a file that cannot be read is moved aside, never lost silently.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/result.hpp"

namespace mavrix {

enum class UserFolder { Cache, Data, Config, State };

// $XDG_CACHE_HOME, $XDG_DATA_HOME, $XDG_CONFIG_HOME or $XDG_STATE_HOME (an absolute value only),
// else ~/.cache, ~/.local/share, ~/.config or ~/.local/state, then "mavrix-video-converter".
// Not created here. Nothing when neither the variable nor a home folder is known.
std::optional<std::filesystem::path> user_folder(UserFolder which);

// The same for another process's environment, read through lookup (nullptr for an unset name).
std::optional<std::filesystem::path> user_folder(UserFolder which,
                                                 const std::function<const char*(const char*)>& lookup);

// Creates every missing folder on the way with mode 0700.
Result<void> make_user_folders(const std::filesystem::path& folder);

// Removes the temporary files that write_file_atomically leaves beside the file when a process
// dies between creating and renaming one (".<name>.tmp-XXXXXX"). Called by a writer that holds
// the file's lock, so none of them is being written.
void remove_stale_temporaries(const std::filesystem::path& file);

// How far a replaced file must be safe: from a power cut (flushed to disk, two waits on the
// disk), or only from the writer's own end (the system still holds it).
enum class Durability { PowerCut, ProcessEnd };

// Writes the bytes to a new file beside the target, flushes it to disk (for a power cut), renames
// it over the target and flushes the folder: a crash at any instant leaves the old or the new
// content, never a torn file. Missing parent folders are created with mode 0700.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   Durability durability = Durability::PowerCut);

// The whole file; nothing when it does not exist; a failure text when it cannot be read.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);

// Renames a damaged file to "<name>.damaged-<UTC time>" beside it (with "-2", "-3", … when that
// name is taken) and answers the new path.
Result<std::filesystem::path> move_aside_damaged(const std::filesystem::path& path);

}  // namespace mavrix
