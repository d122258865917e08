#pragma once
// "Risoluzione": the output's picture size for a chosen height. The width follows the picture
// as it is shown (its sample aspect and its rotation), rounded to an even number; the picture
// is never enlarged. Pure; the page's script mirrors it (src/controller/pure/resolution.js).
#include <cstdint>
#include <optional>
#include <string>

namespace mavrix {

// The heights the form offers ("Originale" is no height).
inline constexpr std::uint32_t kResolutionChoices[] = {2160, 1440, 1080, 720, 480, 360};

// The source's picture as stored: size, sample aspect (1:1 for square pixels) and the
// rotation its player applies, in degrees.
struct PictureFacts {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t sar_num = 1;
    std::uint32_t sar_den = 1;
    int rotation = 0;
    bool operator==(const PictureFacts&) const = default;
};

struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PictureSize&) const = default;
};

// The picture as shown: the width stretched by the sample aspect, both sides swapped by a
// quarter turn. Nothing for a picture without a size.
std::optional<PictureSize> display_size(const PictureFacts& source);

struct ScalePlan {
    std::optional<PictureSize> scaled;           // the output's size, when the picture is scaled
    bool kept_source = false;                    // a height was chosen at or above the source's: its size stays
    std::optional<std::uint32_t> output_height;  // the output's height, when known
    std::string filter;                          // the "-vf" value; empty when nothing is scaled
    bool operator==(const ScalePlan&) const = default;
};

// The plan for a chosen height (none: "Originale"). With the source's size unknown, ffmpeg
// itself keeps the smaller of the height and the source's, the width following.
ScalePlan plan_scale(const std::optional<PictureFacts>& source, std::optional<std::uint32_t> max_height);

}  // namespace mavrix
