#include "queue/added_durations.hpp"

#include <cmath>

#include "convert/running/source_probe.hpp"
#include "probe/probe_cache.hpp"
#include "convert/running/conversion_state.hpp"
#include "tools/tool_locator.hpp"

namespace mavrix {

std::vector<std::optional<double>> probe_added_durations(AppHandle& app, const std::vector<ConvertRequest>& requests) {
    std::vector<std::optional<double>> durations(requests.size());
    auto tools = ensure_ffmpeg_tools(app, conversion_state(app).tool_paths);
    if (!tools) return durations;
    for (std::size_t k = 0; k < requests.size(); ++k) {
        const std::string& input = requests[k].input_path;
        // Only a file: a pipe or a device would keep the tools waiting, and is refused at its start.
        if (!file_identity(input)) continue;
        auto facts = probe_source(tools->ffmpeg, tools->ffprobe, input, false);
        if (facts && facts->duration_seconds && std::isfinite(*facts->duration_seconds) && *facts->duration_seconds > 0)
            durations[k] = facts->duration_seconds;
    }
    return durations;
}

}  // namespace mavrix
