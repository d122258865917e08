#pragma once
// The picture rules for players, in one table: the pixel format each output codec is decoded
// in everywhere (8-bit 4:2:0 for H.264; 4:2:0 at 8 or 10 bit for HEVC, VP9 and AV1, limited
// range), HDR kept where the output carries it and tone-mapped to BT.709 where it cannot,
// interlaced pictures deinterlaced, odd sides made even. A source that needs none of it (8-bit
// 4:2:0 limited range, SDR, progressive, even size) gets an empty plan: no argument changes.
// Pure: the pre-flight gathers the facts, the pass command writes the result.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "probe/media_streams.hpp"

namespace mavrix {

inline constexpr const char* kToneMapPaleText =
    "HDR non convertito: questo ffmpeg non ha i filtri zscale e tonemap, i colori potrebbero apparire sbiaditi";

struct PicturePlanInput {
    const MediaStream* video = nullptr;  // the source's video; nothing: nothing is planned
    std::string encoder;                 // the chosen one
    bool scaled = false;                 // a chosen height already gives even sides
    bool tone_map_available = true;      // ffmpeg has zscale and tonemap
};

struct PicturePlan {
    std::vector<std::string> before_scale;  // filters on the picture as decoded (deinterlacing)
    std::vector<std::string> after_scale;   // even sides, tone-mapping, the pixel format
    std::vector<std::string> output_args;   // colour tags of the encoded stream
    std::vector<std::string> x265_params;   // "key=value" items libx265 is given (HDR10's metadata)
    std::vector<std::string> notes;         // what the log says first
    std::optional<std::string> notice;      // what the status line says (the HDR conversion)
    bool operator==(const PicturePlan&) const = default;
};

// Whether the source is HDR and the output cannot keep it (H.264, or an 8-bit output): the
// pre-flight then asks whether ffmpeg can tone-map.
bool needs_tone_map(const MediaStream* video, std::string_view encoder);

PicturePlan plan_picture(const PicturePlanInput& input);

// The "-vf" value: the plan's filters around the chosen height's scale; nothing when empty.
std::optional<std::string> picture_filter(const PicturePlan& plan, const std::optional<std::string>& scale);

// The filter chain that turns HDR with these tags into BT.709 SDR at 8 bit in the given pixel
// format (ffmpeg's zscale and tonemap); also what the capability test runs.
std::string tone_map_filter(const MediaStream& video, std::string_view pixel_format);

}  // namespace mavrix
