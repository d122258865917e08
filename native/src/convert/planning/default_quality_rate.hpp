#pragma once
// What an encoder spends at its default quality (the encoder table's arguments, used when no
// video bitrate is given), estimated from the picture it encodes: a figure of bits per pixel per
// frame for each codec. "Dimensione massima" never plans a video rate above it, so a size limit
// does not buy more than the default quality would spend. Pure; the page's script mirrors it
// (src/controller/pure/default-quality-rate.js), and one table of cases checks both.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "convert/planning/picture_scale.hpp"

namespace mavrix {

struct DefaultQualityRate {
    std::string_view codec;  // the form's "Codec video": "h264", "hevc", "vp9", "av1"
    double bits_per_pixel;   // per frame, at the default quality
};
std::span<const DefaultQualityRate> default_quality_rates();

// The estimate in kbps (rounded up) for `pixels` a frame at `fps`; nothing for a codec not in the
// table, or an unknown or empty picture or rate.
std::optional<std::uint32_t> default_quality_kbps(std::string_view codec, std::uint64_t pixels, std::optional<double> fps);

// The pixels of a frame the encoder receives: the scaled size when the picture is scaled, else
// the source's as stored; nothing when the probe told no size.
std::optional<std::uint64_t> encoded_pixels(const std::optional<PictureFacts>& source, const ScalePlan& scale);

}  // namespace mavrix
