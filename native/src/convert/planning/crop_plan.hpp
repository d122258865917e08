#pragma once
// Black bars: what one sample frame shows of them, and the rectangle kept from what the samples
// agree on. A row or column is a bar only when it is black, not merely dark; samples that would
// lose much of the picture (titles, fades, black frames) are set aside, and when the rest
// disagree (a film that changes its shape) nothing is cropped. The kept rectangle has even
// sides and is rounded toward more picture, never into it. Pure: crop_detect runs ffmpeg.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/planning/picture_scale.hpp"

namespace mavrix {

// The black rows above and below the picture and the black columns beside it.
struct BlackBands {
    std::uint32_t top = 0;
    std::uint32_t bottom = 0;
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    bool operator==(const BlackBands&) const = default;
};

// One sample: its bands, or nothing when the whole frame is black.
using CropSample = std::optional<BlackBands>;

// The part of the picture kept, in the filter's coordinates (the picture as turned for display).
struct CropRect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const CropRect&) const = default;
};

// How the luma samples are stored: 8 bit, or 16 bit little-endian (any deeper source is widened
// to 16 bit), and the range the source declares.
struct LumaFormat {
    bool sixteen_bit = false;
    bool full_range = false;
};

// The highest value still black: the range's black level (16, or 0 at full range, in 8-bit
// units) with a small margin for the encoder's noise, in the sample's own units.
std::uint32_t black_threshold(const LumaFormat& format);

// The bands of one frame of luma (width × height samples, rows one after another). A row or
// column is picture when more than one in a hundred of its samples lie above the threshold.
CropSample measure_bands(std::span<const std::uint8_t> frame, std::uint32_t width, std::uint32_t height,
                         const LumaFormat& format);

// The rectangle kept over a picture of width × height, from the samples; nothing when no bar
// is found or the samples do not agree enough to crop safely.
std::optional<CropRect> decide_crop(std::uint32_t width, std::uint32_t height, const std::vector<CropSample>& samples);

// ffmpeg's filter for the rectangle: "crop=W:H:X:Y".
std::string crop_filter(const CropRect& rect);

// The source's picture as the encoder gets it after the crop: the rectangle's sides, stored
// sides swapped back for a picture turned by a quarter.
PictureFacts cropped_picture(const PictureFacts& source, const CropRect& rect);

// The times of the samples: count frames spread evenly over [start, start + duration), each
// in the middle of its share.
std::vector<double> crop_sample_times(double start, double duration, std::size_t count);

}  // namespace mavrix
