#include "convert/planning/picture_scale.hpp"

#include <cmath>
#include <utility>

namespace mavrix {

namespace {

// Chroma is subsampled by two in both directions: every side is even.
std::uint32_t nearest_even(double value) {
    double even = std::floor(value / 2.0 + 0.5) * 2.0;
    return even < 2 ? 2 : static_cast<std::uint32_t>(even);
}

bool quarter_turn(int rotation) {
    int r = ((rotation % 360) + 360) % 360;
    return r == 90 || r == 270;
}

}  // namespace

std::optional<PictureSize> display_size(const PictureFacts& source) {
    if (source.width == 0 || source.height == 0) return std::nullopt;
    double width = source.width;
    if (source.sar_num > 0 && source.sar_den > 0) width = width * source.sar_num / source.sar_den;
    PictureSize shown{static_cast<std::uint32_t>(std::lround(width)), source.height};
    if (shown.width == 0) shown.width = source.width;
    if (quarter_turn(source.rotation)) std::swap(shown.width, shown.height);
    return shown;
}

ScalePlan plan_scale(const std::optional<PictureFacts>& source, std::optional<std::uint32_t> max_height) {
    ScalePlan plan;
    const auto shown = source ? display_size(*source) : std::nullopt;
    if (shown) plan.output_height = shown->height;
    if (!max_height || *max_height == 0) return plan;
    const std::uint32_t height = *max_height < 2 ? 2 : *max_height - *max_height % 2;
    if (!shown) {
        // ffmpeg turns the picture before filtering it, so "ih" is the shown height.
        plan.filter = "scale=-2:'min(" + std::to_string(height) + ",ih)'";
        plan.output_height.reset();
        return plan;
    }
    if (height >= shown->height) {
        plan.kept_source = true;
        return plan;
    }
    PictureSize out{nearest_even(static_cast<double>(height) * shown->width / shown->height), height};
    plan.scaled = out;
    plan.output_height = out.height;
    // Square pixels: the width already carries the shown aspect.
    plan.filter = "scale=" + std::to_string(out.width) + ":" + std::to_string(out.height) + ",setsar=1";
    return plan;
}

}  // namespace mavrix
