#pragma once
// What a video stream's picture is, from the names ffprobe gives: bit depth and chroma
// subsampling from the pixel format, the dynamic range from the transfer (and a Dolby Vision
// configuration), interlacing from the field order. Pure; the probe and the pre-flight share it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mavrix {

struct PixelLayout {
    std::uint32_t bit_depth = 8;
    std::string chroma;  // "4:2:0", "4:2:2", "4:4:4"; empty for grey and formats the table lacks
    bool full_range = false;  // the JPEG ("yuvj") formats
    bool operator==(const PixelLayout&) const = default;
};

// The layout of an ffmpeg pixel format name ("yuv420p10le", "yuvj422p", "nv12", "gbrp"),
// nothing for a name it does not know.
std::optional<PixelLayout> pixel_layout(std::string_view pix_fmt);

// "hlg" (ARIB STD-B67), "pq" (SMPTE 2084), "dolby_vision" when the stream carries its
// configuration, otherwise "sdr".
std::string dynamic_range_of(const std::optional<std::string>& color_transfer, bool dolby_vision);

// Whether a field order says interlaced ("tt", "bb", "tb", "bt"), progressive ("progressive"),
// or nothing (absent or "unknown": the pictures themselves must tell).
std::optional<bool> interlaced_by_field_order(const std::optional<std::string>& field_order);

}  // namespace mavrix
