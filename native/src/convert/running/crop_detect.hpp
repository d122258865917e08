#pragma once
// Finding the black bars of a source: a few frames spread over the range that is converted,
// their luma read at the source's own depth through one ffmpeg run, each measured and the
// rectangle decided (convert/planning/crop_plan). Kept per file, tools and range, so that the
// window's question and the conversion after it run ffmpeg once.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/planning/crop_plan.hpp"
#include "host/json.hpp"
#include "host/result.hpp"
#include "probe/media_streams.hpp"

namespace mavrix {

inline constexpr std::size_t kCropSampleCount = 10;

struct CropDetection {
    std::uint32_t width = 0;   // the picture as filtered (turned for display)
    std::uint32_t height = 0;
    std::optional<CropRect> crop;
    std::size_t frames = 0;              // samples read
    std::optional<std::string> problem;  // why nothing could be measured (said in the log)
    bool operator==(const CropDetection&) const = default;
};

// The picture's sides as the filters see them, and how its luma is read.
struct CropSource {
    std::uint64_t stream_index = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    LumaFormat luma;
    bool plane_copy = true;  // the luma plane is copied as stored; else ffmpeg converts to gray
};
std::optional<CropSource> crop_source(const MediaStream& video);

// ffmpeg's arguments: one input per time (seeking to the keyframe before it), the first frame
// of each, its luma plane, joined into one raw stream on standard output (every frame passed
// through: a constant output rate would drop or repeat samples by their times).
std::vector<std::string> crop_sample_args(const std::string& input_path, const CropSource& source,
                                          const std::vector<double>& times);

// The detection over [start, start + duration). Fails only when ffmpeg could not be started or
// did not answer in time; a run that read nothing gives no crop and says why.
Result<CropDetection> detect_crop(const std::string& ffmpeg_path, const std::string& input_path,
                                  const MediaStream& video, std::optional<double> start,
                                  std::optional<double> duration);

// {width, height, crop: null | {x, y, width, height}}.
Json to_json(const CropDetection& detection);

// What the log says of it.
std::string crop_note(const CropDetection& detection);

}  // namespace mavrix
