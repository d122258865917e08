// The ffprobe report reader: any bytes; a readable report is always valid JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/json.hpp"
#include "probe/ffprobe_report.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto report = mavrix::read_ffprobe_report(text);
    if (!report) return 0;
    if (!mavrix::Json::accept(text)) std::abort();
    auto result = mavrix::probe_result_from_report(*report);
    (void)mavrix::to_json(result).dump();
    if (!report->format && (result.duration_seconds || result.size_bytes || result.bitrate_bps)) std::abort();
    // The stream list mirrors the report's, one entry per element, facts within their ranges.
    if (result.streams.has_value() != report->streams.has_value()) std::abort();
    if (result.streams) {
        if (result.streams->size() != report->streams->size()) std::abort();
        for (const auto& s : *result.streams) {
            if (s.rotation && *s.rotation >= 360) std::abort();
            if (s.frame_rate && !(*s.frame_rate > 0)) std::abort();
            if ((s.width && *s.width == 0) || (s.channels && *s.channels == 0)) std::abort();
        }
    }
    return 0;
}
