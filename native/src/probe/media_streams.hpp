#pragma once
// The streams of an input as the probes tell them: what each track is, in the file's own
// order, and the few facts the page and the pre-flight act on.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/json.hpp"

namespace mavrix {

enum class StreamKind { Video, Audio, Subtitle, Attachment, Data };

// "video", "audio", "subtitle", "attachment", "data".
std::string_view stream_kind_name(StreamKind kind);

// A media type as ffprobe and ffmpeg name it; anything else ("unknown", a newer type) is data.
StreamKind stream_kind_from(std::string_view codec_type);

struct MediaStream {
    std::uint64_t index = 0;             // the stream's number in the file (ffmpeg's "0:N")
    StreamKind kind = StreamKind::Data;
    std::optional<std::string> codec;    // ffmpeg's codec name ("h264", "subrip", "hdmv_pgs_subtitle")
    std::optional<std::string> language; // as tagged ("ita", "und")
    std::optional<std::string> title;
    bool default_track = false;
    bool forced = false;
    bool attached_picture = false;       // a cover image stored as a video stream
    // Video.
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<double> frame_rate;            // frames per second
    std::optional<std::uint32_t> rotation;       // the display matrix's turn in degrees, 0 to 359
    std::optional<std::string> sample_aspect_ratio;   // "N:D", both above 0
    std::optional<std::string> display_aspect_ratio;  // "N:D", both above 0
    std::optional<std::string> pix_fmt;          // ffmpeg's pixel format ("yuv420p10le")
    std::optional<std::uint32_t> bit_depth;      // bits a component
    std::optional<std::string> chroma;           // "4:2:0", "4:2:2", "4:4:4"
    std::optional<std::string> color_range;      // "tv" (limited), "pc" (full)
    std::optional<std::string> color_primaries;  // "bt709", "bt2020"
    std::optional<std::string> color_transfer;   // "bt709", "arib-std-b67" (HLG), "smpte2084" (PQ)
    std::optional<std::string> color_space;      // the matrix: "bt709", "bt2020nc"
    std::optional<std::string> field_order;      // "progressive", "tt", "bb", "tb", "bt"
    std::optional<std::string> dynamic_range;    // "sdr", "hlg", "pq", "dolby_vision"
    // HDR10's static metadata in x265's notation, built from checked whole numbers only:
    // "G(x,y)B(x,y)R(x,y)WP(x,y)L(max,min)" and "cll,fall".
    std::optional<std::string> mastering_display;
    std::optional<std::string> content_light_level;
    // Interlaced pictures: from the field order, else from ffmpeg's detector over a sample of
    // frames; unknown when neither told.
    std::optional<bool> interlaced;
    // Audio.
    std::optional<std::uint32_t> channels;
    std::optional<std::uint32_t> sample_rate;    // Hz
    // Any kind.
    std::optional<std::uint64_t> bitrate_bps;
    std::optional<std::string> mime_type;        // attachments
    bool operator==(const MediaStream&) const = default;
};

using MediaStreams = std::vector<MediaStream>;

// Every member, in the order above ("default" for default_track), null where unknown.
Json to_json(const MediaStream& stream);
Json to_json(const std::optional<MediaStreams>& streams);

// "N:D" when both are whole numbers above 0 (ffprobe writes "0:1" for an unknown ratio).
std::optional<std::string> aspect_ratio(std::string_view text);

// "N/D" or a plain number, above 0 and finite ("0/0" is ffprobe's unknown rate).
std::optional<double> frame_rate_value(std::string_view text);

// Any angle in degrees, rounded to whole degrees and brought into 0..359.
std::uint32_t normalized_rotation(double degrees);

// The first stream of the kind that is not a cover picture, or nothing.
const MediaStream* first_stream(const MediaStreams& streams, StreamKind kind);

// Streams of one kind, in file order (cover pictures count as video here).
std::vector<const MediaStream*> streams_of(const MediaStreams& streams, StreamKind kind);

}  // namespace mavrix
