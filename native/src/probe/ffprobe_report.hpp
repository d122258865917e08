#pragma once
// ffprobe's JSON report (-print_format json -show_format -show_streams): the members
// the probe reads, and how they become a ProbeResult.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "probe/probe_result.hpp"

namespace mavrix {

struct FfprobeFormat {
    std::optional<std::string> duration;
    std::optional<std::string> size;
    std::optional<std::string> bit_rate;
};

struct FfprobeStream {
    std::optional<std::string> duration;
    std::optional<std::string> bit_rate;
};

struct FfprobeReport {
    std::optional<FfprobeFormat> format;
    std::optional<std::vector<FfprobeStream>> streams;
};

// The report, or nothing when it is unreadable: not one JSON object, a listed member of
// another type than the one expected, a listed member given twice, or anything but white
// space after the document. Unlisted members are ignored; null counts as absent.
std::optional<FfprobeReport> read_ffprobe_report(std::string_view text);

// Duration, size and bitrate by the report's rules (format first, then the streams).
ProbeResult probe_result_from_report(const FfprobeReport& report);

}  // namespace mavrix
