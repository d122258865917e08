#pragma once
// Which hardware methods of the page can work on this machine, and what the form says when a
// conversion asked for one that cannot. A method works when ffmpeg lists one of its encoders
// and that encoder passes the one-frame test the pre-flight runs (and caches).
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/app_handle.hpp"
#include "host/json.hpp"
#include "host/result.hpp"
#include "convert/running/conversion_state.hpp"

namespace mavrix {

// A method the page offers ("nvenc", "qsv", "amf") and the short name it goes by in messages.
struct HardwareMethodRow {
    std::string_view hw;
    std::string_view label;
};
std::span<const HardwareMethodRow> hardware_method_table();

inline constexpr const char* kMethodNotInFfmpegText = "FFmpeg non include questo metodo";
inline constexpr const char* kMethodNoDeviceText = "Nessun encoder di questo metodo funziona su questa macchina";

struct MethodVerdict {
    std::string hw;
    bool usable = false;
    std::string reason;  // why not, when not usable
    bool operator==(const MethodVerdict&) const = default;
};

// One verdict per row of the table, in its order. The encoders of a method are tested in the
// table's order until one works. Fails only when a test did not end in time.
Result<std::vector<MethodVerdict>> hardware_method_report(const std::string& ffmpeg_path,
                                                          const std::vector<std::string>& listed);

// { "nvenc": { "usable": bool, "reason": text or null }, … }
Json to_json(const std::vector<MethodVerdict>& verdicts);

// The hardware_methods command: the report for the found ffmpeg; the tool-search error, or a
// deadline's text, otherwise.
Result<std::vector<MethodVerdict>> hardware_methods(const AppHandle& app, ConversionState& state);

// "NVIDIA non disponibile: uso libx264" when the preference names a method and the chosen
// encoder is not one of it; nothing otherwise ("auto" and "none" included).
std::optional<std::string> fallback_notice(std::string_view hw, std::string_view encoder);

}  // namespace mavrix
