#pragma once
// Why a conversion failed, in ffmpeg's own words: the last line of its log that says something
// (not a progress line, a stream summary or a closing formula), beside the exit status. A failed
// pass says it (pass_runner); a queue item's row says it too for failures before or after the pass.
#include <optional>
#include <span>
#include <string>

namespace mavrix {

// The last meaningful line of a conversion's log, without ffmpeg's "[context @ 0x…] " mark;
// none when no line says anything.
std::optional<std::string> last_meaningful_line(std::span<const std::string> lines);

// "Invalid data found when processing input (ffmpeg terminato con codice: exit status: 1)", or
// the failure text alone when the log gave no reason or the failure already names it.
std::string item_failure_text(const std::optional<std::string>& reason, const std::string& failure);

}  // namespace mavrix
