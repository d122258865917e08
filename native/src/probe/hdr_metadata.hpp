#pragma once
// HDR10's static metadata (the mastering display and the content light level) as ffprobe
// reports it in side data, turned into x265's own notation. Every number from the file is
// checked as a whole number within its range before it reaches a text.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/json.hpp"
#include "host/result.hpp"
#include "probe/media_streams.hpp"

namespace mavrix {

// The side data members as ffprobe writes them: the chromaticities and luminances as
// "N/D" texts, the light levels as numbers.
struct HdrSideData {
    std::optional<std::string> red_x, red_y, green_x, green_y, blue_x, blue_y, white_point_x, white_point_y;
    std::optional<std::string> min_luminance, max_luminance;
    std::optional<double> max_content, max_average;
};

// ffprobe's names for the members, in one table per kind of value: read from a side data list
// here, and from the streaming report reader.
inline constexpr std::pair<const char*, std::optional<std::string> HdrSideData::*> kHdrRationalFields[] = {
    {"red_x", &HdrSideData::red_x},
    {"red_y", &HdrSideData::red_y},
    {"green_x", &HdrSideData::green_x},
    {"green_y", &HdrSideData::green_y},
    {"blue_x", &HdrSideData::blue_x},
    {"blue_y", &HdrSideData::blue_y},
    {"white_point_x", &HdrSideData::white_point_x},
    {"white_point_y", &HdrSideData::white_point_y},
    {"min_luminance", &HdrSideData::min_luminance},
    {"max_luminance", &HdrSideData::max_luminance},
};
inline constexpr std::pair<const char*, std::optional<double> HdrSideData::*> kHdrLevelFields[] = {
    {"max_content", &HdrSideData::max_content},
    {"max_average", &HdrSideData::max_average},
};

// "G(x,y)B(x,y)R(x,y)WP(x,y)L(max,min)": chromaticities in units of 1/50000, luminances in
// units of 1/10000 cd/m²; nothing when a member is missing or out of range.
std::optional<std::string> mastering_display_of(const HdrSideData& side);

// "cll,fall" in cd/m² (whole numbers up to 65535); nothing when either is missing or out of range.
std::optional<std::string> content_light_level_of(const HdrSideData& side);

// Fills a side data list's members (a stream's or a frame's "side_data_list") in.
void read_hdr_side_data(const Json& side_data_list, HdrSideData& side);

// ffprobe's arguments for the first video frame's side data.
std::vector<std::string> first_frame_side_data_args(const std::string& input_path);

// Fills in the first video stream's HDR10 metadata from its first frame when it is PQ and its
// stream side data lacked them. Fails only when ffprobe did not answer in time.
Result<void> read_first_frame_hdr_metadata(const std::string& ffprobe_path, const std::string& input_path,
                                           MediaStreams& streams);

}  // namespace mavrix
