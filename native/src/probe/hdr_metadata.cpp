/*
 * Turns HDR10 static metadata, held as raw texts and numbers, into the two strings kept on a video
 * stream: the mastering display and the content light level. Each string is made only when all its
 * parts are present and in range. The raw values come either from a report read elsewhere or from
 * a second ffprobe run on the first frame, which is made only for a PQ video stream that still
 * lacks one of the strings.
 */
#include "probe/hdr_metadata.hpp"

#include <charconv>
#include <cstdint>
#include <utility>

#include "host/text.hpp"
#include "tools/process.hpp"

namespace mavrix {

namespace {

// Digits alone are accepted: a sign, a space or any trailing character makes the text unreadable.
std::optional<std::uint64_t> whole(std::string_view text) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

// "N/D" (or "N") scaled to the given units and rounded, when it stays within the limit.
std::optional<std::uint64_t> scaled(const std::optional<std::string>& text, std::uint64_t units, std::uint64_t limit) {
    if (!text) return std::nullopt;
    const auto slash = text->find('/');
    auto num = whole(std::string_view(*text).substr(0, slash));
    auto den = slash == std::string::npos ? std::optional<std::uint64_t>(1) : whole(std::string_view(*text).substr(slash + 1));
    // Capping the product at half the 64-bit range leaves room for the rounding term, itself at
    // most the other half, so the sum below cannot wrap.
    if (!num || !den || *den == 0 || *num > (UINT64_MAX / 2) / units) return std::nullopt;
    // Adding half the divisor rounds to nearest: "2/3" in units of 10000 gives (20000 + 1) / 3 =
    // 6667.
    const std::uint64_t value = (*num * units + *den / 2) / *den;
    if (value > limit) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> level(const std::optional<double>& v) {
    // The range test comes first, as it keeps the cast in the wholeness test defined.
    if (!v || !(*v >= 0) || *v > 65535 || *v != static_cast<double>(static_cast<std::uint64_t>(*v))) return std::nullopt;
    return static_cast<std::uint64_t>(*v);
}

// An earlier value is kept, and a value of another type is passed over.
void take(const Json& item, const char* name, std::optional<std::string>& field) {
    auto it = item.find(name);
    if (!field && it != item.end() && it->is_string()) field = it->get<std::string>();
}

void take(const Json& item, const char* name, std::optional<double>& field) {
    auto it = item.find(name);
    if (!field && it != item.end() && it->is_number()) field = it->get<double>();
}

}  // namespace

std::optional<std::string> mastering_display_of(const HdrSideData& s) {
    // Coordinates are counted in steps of 1/50000 and may not exceed 1.0; luminance is counted in
    // steps of 1/10000, up to 100000.
    constexpr std::uint64_t kChroma = 50000, kLuma = 10000, kLumaLimit = 100000ull * 10000;
    auto gx = scaled(s.green_x, kChroma, kChroma), gy = scaled(s.green_y, kChroma, kChroma);
    auto bx = scaled(s.blue_x, kChroma, kChroma), by = scaled(s.blue_y, kChroma, kChroma);
    auto rx = scaled(s.red_x, kChroma, kChroma), ry = scaled(s.red_y, kChroma, kChroma);
    auto wx = scaled(s.white_point_x, kChroma, kChroma), wy = scaled(s.white_point_y, kChroma, kChroma);
    auto lmax = scaled(s.max_luminance, kLuma, kLumaLimit), lmin = scaled(s.min_luminance, kLuma, kLumaLimit);
    // All ten values are needed, and the peak must lie above the minimum.
    if (!gx || !gy || !bx || !by || !rx || !ry || !wx || !wy || !lmax || !lmin || *lmax == 0 || *lmin >= *lmax)
        return std::nullopt;
    auto pair = [](std::uint64_t a, std::uint64_t b) { return "(" + std::to_string(a) + "," + std::to_string(b) + ")"; };
    // Luminances of "1000/1" and "50/10000" end the text with L(10000000,50).
    return "G" + pair(*gx, *gy) + "B" + pair(*bx, *by) + "R" + pair(*rx, *ry) + "WP" + pair(*wx, *wy) + "L" +
           pair(*lmax, *lmin);
}

std::optional<std::string> content_light_level_of(const HdrSideData& s) {
    auto cll = level(s.max_content), fall = level(s.max_average);
    // One level without the other is not reported; 1000 and 400 give "1000,400".
    if (!cll || !fall) return std::nullopt;
    return std::to_string(*cll) + "," + std::to_string(*fall);
}

void read_hdr_side_data(const Json& list, HdrSideData& s) {
    if (!list.is_array()) return;
    // The entries fill one shared set, so the display and the light levels may come from different
    // entries.
    for (const auto& item : list) {
        if (!item.is_object()) continue;
        for (const auto& [name, member] : kHdrRationalFields) take(item, name, s.*member);
        for (const auto& [name, member] : kHdrLevelFields) take(item, name, s.*member);
    }
}

std::vector<std::string> first_frame_side_data_args(const std::string& input_path) {
    // The interval "%+#1" ends the reading after one packet, so the cost does not grow with the
    // length of the file.
    return {"-v", "error", "-select_streams", "v:0", "-read_intervals", "%+#1", "-show_frames", "-show_entries",
            "frame=side_data_list", "-print_format", "json", path_argument(input_path)};
}

Result<void> read_first_frame_hdr_metadata(const std::string& ffprobe_path, const std::string& input_path,
                                           MediaStreams& streams) {
    MediaStream* video = nullptr;
    for (auto& s : streams)
        if (s.kind == StreamKind::Video && !s.attached_picture) {
            // Points into the caller's list, which is therefore updated in place.
            video = &s;
            break;
        }
    if (!video || video->dynamic_range != "pq" || (video->mastering_display && video->content_light_level)) return {};
    ProcessCommand command{ffprobe_path, first_frame_side_data_args(input_path)};
    auto run = run_captured(command, true, false);
    // A time-out is the only failure passed on; any other trouble leaves the streams as they were.
    if (run && run->timed_out) return fail(timeout_text(command));
    if (!run || !run->status.success() || !is_valid_utf8(run->out)) return {};
    // With exceptions turned off, malformed text yields a discarded value, which the object test
    // below turns away.
    const Json report = Json::parse(run->out, nullptr, false);
    if (!report.is_object() || !report.contains("frames") || !report["frames"].is_array() || report["frames"].empty()) return {};
    const Json& frame = report["frames"][0];
    if (!frame.is_object() || !frame.contains("side_data_list")) return {};
    HdrSideData side;
    read_hdr_side_data(frame["side_data_list"], side);
    // Only gaps are filled, so what the stream already had takes precedence over the frame.
    if (!video->mastering_display) video->mastering_display = mastering_display_of(side);
    if (!video->content_light_level) video->content_light_level = content_light_level_of(side);
    return {};
}

}  // namespace mavrix
