#pragma once
// ffprobe's JSON report (-print_format json -show_format -show_streams -show_chapters): the
// members the probe reads, and how they become a ProbeResult.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "probe/hdr_metadata.hpp"
#include "probe/probe_result.hpp"

namespace mavrix {

struct FfprobeFormat {
    std::optional<std::string> duration;
    std::optional<std::string> size;
    std::optional<std::string> bit_rate;
};

// What a stream's tags, disposition and side data tell.
struct FfprobeStreamFacts {
    std::optional<double> index;
    std::optional<std::string> codec_type;
    std::optional<std::string> codec_name;
    std::optional<double> width;
    std::optional<double> height;
    std::optional<std::string> sample_aspect_ratio;
    std::optional<std::string> display_aspect_ratio;
    std::optional<std::string> r_frame_rate;
    std::optional<std::string> avg_frame_rate;
    std::optional<double> channels;
    std::optional<std::string> sample_rate;
    std::optional<std::string> language;      // tags
    std::optional<std::string> title;         // tags
    std::optional<std::string> mimetype;      // tags (attachments)
    std::optional<std::string> rotate;        // tags (older files)
    std::optional<double> is_default;         // disposition
    std::optional<double> forced;             // disposition
    std::optional<double> attached_pic;       // disposition
    std::optional<double> rotation;           // side data: the display matrix's angle
    std::optional<double> dv_profile;         // side data: a Dolby Vision configuration
    std::optional<std::string> pix_fmt;
    std::optional<std::string> bits_per_raw_sample;
    std::optional<std::string> color_range;
    std::optional<std::string> color_space;
    std::optional<std::string> color_transfer;
    std::optional<std::string> color_primaries;
    std::optional<std::string> field_order;
    HdrSideData hdr;                          // side data: HDR10's static metadata
};

struct FfprobeStream {
    std::optional<std::string> duration;
    std::optional<std::string> bit_rate;
    FfprobeStreamFacts facts;
};

struct FfprobeReport {
    std::optional<FfprobeFormat> format;
    std::optional<std::vector<FfprobeStream>> streams;
    std::optional<std::uint64_t> chapter_count;  // the length of "chapters", when it is a list
};

// The report, or nothing when it is unreadable: not one JSON object, one of the five members
// the duration, size and bitrate come from (format duration, size, bit_rate; stream duration,
// bit_rate) of another type than text or given twice, or anything but white space after the
// document. Unlisted members are ignored; null counts as absent. The stream facts are read
// leniently: a fact of an unexpected type is absent, a repeated one keeps its first value,
// and neither spoils the report.
std::optional<FfprobeReport> read_ffprobe_report(std::string_view text);

// Duration, size and bitrate by the report's rules (format first, then the streams); the
// streams and chapter count as the report lists them.
ProbeResult probe_result_from_report(const FfprobeReport& report);

// The report's streams in its order, or nothing when it has no list.
std::optional<MediaStreams> media_streams_from_report(const FfprobeReport& report);

}  // namespace mavrix
