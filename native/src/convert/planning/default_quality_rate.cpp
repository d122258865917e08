#include "convert/planning/default_quality_rate.hpp"

#include <array>
#include <cmath>
#include <limits>

namespace mavrix {

namespace {

// Measured with ffmpeg's software encoders at the encoder table's arguments on two seconds of
// 640×360 at 25 fps of ffmpeg's moving test picture (dense detail, every frame changing):
// libx264 0.137 bits per pixel (0.139 with light grain), libx265 0.088, libvpx-vp9 0.122,
// libsvtav1 0.112, libaom-av1 0.074 (at its fastest speed; ffmpeg's default takes minutes). Each
// figure here is the codec's highest times 1.5, for busier pictures; larger pictures take fewer
// bits a pixel, so they are over-estimated further. An estimate over the truth only lets the
// source's own rate decide.
constexpr std::array<DefaultQualityRate, 4> kRates{{
    {"h264", 0.21},
    {"hevc", 0.14},
    {"vp9", 0.19},
    {"av1", 0.17},
}};

}  // namespace

std::span<const DefaultQualityRate> default_quality_rates() { return kRates; }

std::optional<std::uint32_t> default_quality_kbps(std::string_view codec, std::uint64_t pixels, std::optional<double> fps) {
    if (pixels == 0 || !fps || !(std::isfinite(*fps) && *fps > 0)) return std::nullopt;
    for (const auto& row : kRates) {
        if (row.codec != codec) continue;
        const double kbps = std::ceil(row.bits_per_pixel * static_cast<double>(pixels) * *fps / 1000.0);
        constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
        return static_cast<std::uint32_t>(std::min(std::max(kbps, 1.0), kMax));
    }
    return std::nullopt;
}

std::optional<std::uint64_t> encoded_pixels(const std::optional<PictureFacts>& source, const ScalePlan& scale) {
    if (scale.scaled) return std::uint64_t{scale.scaled->width} * scale.scaled->height;
    if (!source || source->width == 0 || source->height == 0) return std::nullopt;
    return std::uint64_t{source->width} * source->height;
}

}  // namespace mavrix
