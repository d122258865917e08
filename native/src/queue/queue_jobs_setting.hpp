#pragma once
// "Conversioni simultanee", remembered between starts of the window in
// $XDG_CONFIG_HOME/mavrix-video-converter/queue-settings.json as { "jobs": N }.
#include <filesystem>
#include <optional>

#include "host/json.hpp"
#include "host/result.hpp"

namespace mavrix {

// A whole number from 1 to 4, or the failure text naming the command's argument.
Result<unsigned> read_queue_jobs(const Json& value, const char* command);

// The remembered count: 1 when nothing (or nothing readable) is remembered.
unsigned load_queue_jobs(std::optional<std::filesystem::path> folder = std::nullopt);
Result<void> save_queue_jobs(unsigned jobs, std::optional<std::filesystem::path> folder = std::nullopt);

}  // namespace mavrix
