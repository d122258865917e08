#pragma once
// Why a queue item failed, in ffmpeg's own words: the last line of its log that says something
// (not a progress line, a stream summary or a closing formula), beside the exit status.
#include <optional>
#include <span>
#include <string>

namespace mavrix {

// The last meaningful line of a conversion's log, without ffmpeg's "[context @ 0x…] " mark;
// none when no line says anything.
std::optional<std::string> last_meaningful_line(std::span<const std::string> lines);

// What the item's row shows: "Invalid data found when processing input (ffmpeg terminato con
// codice: exit status: 1)", or the failure text alone when the log gave no reason.
std::string item_failure_text(const std::optional<std::string>& reason, const std::string& failure);

}  // namespace mavrix
