#include "convert/running/failure_reason.hpp"

#include <array>
#include <string_view>

namespace mavrix {

namespace {

// Lines that say nothing about a failure: ffmpeg's closing formulas, statistics and prompts,
// and the job's own pass markers.
constexpr std::array<std::string_view, 10> kNoisePrefixes{
    "Conversion failed!", "Exiting normally", "frame=", "size=", "video:", "Press [q]",
    "Input #",            "Output #",         "Stream mapping:", "Pass ",
};

std::string_view trimmed(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    return line;
}

// "[mov,mp4,m4a @ 0x55d0c0] moov atom not found" -> "moov atom not found".
std::string_view without_context(std::string_view line) {
    if (line.empty() || line.front() != '[') return line;
    const auto close = line.find("] ");
    if (close == std::string_view::npos || line.substr(0, close).find(" @ ") == std::string_view::npos) return line;
    return line.substr(close + 2);
}

bool meaningful(std::string_view line) {
    // Indented lines are the stream summaries and metadata under "Input #0" and "Output #0".
    if (line.empty() || line.front() == ' ' || line.front() == '\t') return false;
    for (auto prefix : kNoisePrefixes)
        if (line.starts_with(prefix)) return false;
    return true;
}

}  // namespace

std::optional<std::string> last_meaningful_line(std::span<const std::string> lines) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const std::string_view line = without_context(trimmed(*it));
        if (meaningful(line)) return std::string(line);
    }
    return std::nullopt;
}

std::string item_failure_text(const std::optional<std::string>& reason, const std::string& failure) {
    if (!reason || failure.find(*reason) != std::string::npos) return failure;
    return *reason + " (" + failure + ")";
}

}  // namespace mavrix
