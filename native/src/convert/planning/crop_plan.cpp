#include "convert/planning/crop_plan.hpp"

#include <algorithm>

namespace mavrix {

namespace {

// In 8-bit units; the black level of limited range is 16, of full range 0.
constexpr std::uint32_t kLimitedBlack = 16;
constexpr std::uint32_t kNoiseMargin = 8;

// A sample whose bar on one side takes more than this share of the side shows a title or a
// fade, not the film's frame.
constexpr std::uint32_t kMaxBandShare = 4;

// Samples that agree with the least cropped one differ from it by at most this many lines
// (at least two, one in a hundred of the side for large pictures).
std::uint32_t tolerance(std::uint32_t side) { return std::max<std::uint32_t>(2, side / 100); }

std::uint32_t luma_at(std::span<const std::uint8_t> frame, std::size_t index, bool sixteen) {
    if (!sixteen) return frame[index];
    return frame[2 * index] | (std::uint32_t{frame[2 * index + 1]} << 8);
}

bool plausible(const BlackBands& b, std::uint32_t width, std::uint32_t height) {
    return b.top * kMaxBandShare <= height && b.bottom * kMaxBandShare <= height && b.left * kMaxBandShare <= width &&
           b.right * kMaxBandShare <= width;
}

bool near(std::uint32_t value, std::uint32_t least, std::uint32_t tol) { return value - least <= tol; }

// [begin, end) rounded outward to even bounds within [0, side]; an odd side with no bar at its
// end loses its last line, as any odd side does for the encoder.
std::pair<std::uint32_t, std::uint32_t> even_span(std::uint32_t begin, std::uint32_t end, std::uint32_t side) {
    begin -= begin % 2;
    if ((end - begin) % 2) end = end < side ? end + 1 : end - 1;
    return {begin, end};
}

}  // namespace

std::uint32_t black_threshold(const LumaFormat& format) {
    const std::uint32_t eight = (format.full_range ? 0 : kLimitedBlack) + kNoiseMargin;
    return format.sixteen_bit ? eight << 8 : eight;
}

CropSample measure_bands(std::span<const std::uint8_t> frame, std::uint32_t width, std::uint32_t height,
                         const LumaFormat& format) {
    const std::size_t bytes = format.sixteen_bit ? 2 : 1;
    if (width == 0 || height == 0 || frame.size() < std::size_t{width} * height * bytes) return std::nullopt;
    const std::uint32_t threshold = black_threshold(format);
    std::vector<std::uint32_t> rows(height, 0), columns(width, 0);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            if (luma_at(frame, std::size_t{y} * width + x, format.sixteen_bit) > threshold) {
                ++rows[y];
                ++columns[x];
            }
    auto picture_row = [&](std::uint32_t y) { return rows[y] * 100 > width; };
    auto picture_column = [&](std::uint32_t x) { return columns[x] * 100 > height; };
    BlackBands b;
    while (b.top < height && !picture_row(b.top)) ++b.top;
    if (b.top == height) return std::nullopt;
    while (!picture_row(height - 1 - b.bottom)) ++b.bottom;
    while (b.left < width && !picture_column(b.left)) ++b.left;
    if (b.left == width) return std::nullopt;
    while (!picture_column(width - 1 - b.right)) ++b.right;
    return b;
}

std::optional<CropRect> decide_crop(std::uint32_t width, std::uint32_t height, const std::vector<CropSample>& samples) {
    if (width < 2 || height < 2) return std::nullopt;
    std::vector<BlackBands> kept;
    for (const auto& s : samples)
        if (s && plausible(*s, width, height)) kept.push_back(*s);
    // Too few samples show the film's frame: nothing to judge by.
    if (kept.size() < 2 || kept.size() * 2 < samples.size()) return std::nullopt;

    // A line is a bar only if every sample sees it black: the least band on each side.
    BlackBands least = kept.front();
    for (const auto& b : kept) {
        least.top = std::min(least.top, b.top);
        least.bottom = std::min(least.bottom, b.bottom);
        least.left = std::min(least.left, b.left);
        least.right = std::min(least.right, b.right);
    }
    // Most samples must show that frame; a darker scene may show wider bands, but when the
    // least cropped frame is a minority the film changes its shape.
    const std::uint32_t tv = tolerance(height), th = tolerance(width);
    const auto agreeing = std::count_if(kept.begin(), kept.end(), [&](const BlackBands& b) {
        return near(b.top, least.top, tv) && near(b.bottom, least.bottom, tv) && near(b.left, least.left, th) &&
               near(b.right, least.right, th);
    });
    if (static_cast<std::size_t>(agreeing) * 2 < kept.size()) return std::nullopt;

    auto [x0, x1] = even_span(least.left, width - least.right, width);
    auto [y0, y1] = even_span(least.top, height - least.bottom, height);
    if (x0 == 0 && y0 == 0 && x1 >= width - width % 2 && y1 >= height - height % 2) return std::nullopt;
    return CropRect{x0, y0, x1 - x0, y1 - y0};
}

std::string crop_filter(const CropRect& r) {
    return "crop=" + std::to_string(r.width) + ":" + std::to_string(r.height) + ":" + std::to_string(r.x) + ":" +
           std::to_string(r.y);
}

PictureFacts cropped_picture(const PictureFacts& source, const CropRect& rect) {
    PictureFacts out = source;
    const int turn = ((source.rotation % 360) + 360) % 360;
    const bool quarter = turn == 90 || turn == 270;
    out.width = quarter ? rect.height : rect.width;
    out.height = quarter ? rect.width : rect.height;
    return out;
}

std::vector<double> crop_sample_times(double start, double duration, std::size_t count) {
    std::vector<double> times;
    if (count == 0 || !(duration > 0)) return times;
    for (std::size_t i = 0; i < count; ++i)
        times.push_back(start + duration * (static_cast<double>(i) + 0.5) / static_cast<double>(count));
    return times;
}

}  // namespace mavrix
