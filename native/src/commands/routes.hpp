#pragma once
// The command table, in pieces by subsystem: each piece lists its commands with their
// argument decoding and body.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "commands/dispatcher.hpp"
#include "host/result.hpp"

namespace mavrix {

using Handler = std::function<CommandOutcome(const AppPtr&, const Json&)>;
using Routes = std::vector<std::pair<std::string, Handler>>;

Routes conversion_routes();  // ffmpeg_info, probe_media, trim_snapshot, detect_crop, start_conversion, cancel_conversion
Routes queue_routes();       // queue_*
Routes settings_routes();    // settings_*, preset_*

inline CommandOutcome from_void(const Result<void>& r) {
    if (!r) return CommandOutcome::failed(r.error());
    return CommandOutcome::answer(nullptr);
}

template <class T, class To>
CommandOutcome from_result(const Result<T>& r, To to) {
    if (!r) return CommandOutcome::failed(r.error());
    return CommandOutcome::answer(to(*r));
}

}  // namespace mavrix
