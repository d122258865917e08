#pragma once
// The tools found for this application, kept once found.
#include <optional>
#include <string>

#include "host/damageable_mutex.hpp"

namespace mavrix {

struct ToolPaths {
    std::string ffmpeg;
    std::optional<std::string> ffprobe;
    bool operator==(const ToolPaths&) const = default;
};

using ToolPathCache = DamageableMutex<std::optional<ToolPaths>>;

}  // namespace mavrix
