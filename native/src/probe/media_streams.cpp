/*
 * Holds the rules that turn probe texts and numbers into stream facts, and writes those facts as
 * JSON. The parsers return nothing for values they can't use, and the JSON writer shows such gaps
 * as null, so an unknown value stays distinct from a real one. The lookups at the end return
 * pointers into the caller's list instead of copies.
 */
#include "probe/media_streams.hpp"

#include <array>
#include <cmath>

#include "host/events.hpp"
#include "probe/number_rules.hpp"

namespace mavrix {

namespace {

struct KindName {
    StreamKind kind;
    std::string_view name;
};
// Read in both directions, kind to name and name to kind, so a new kind needs its row here;
// without one both lookups fall back to data.
constexpr std::array<KindName, 5> kKindNames{{
    {StreamKind::Video, "video"},
    {StreamKind::Audio, "audio"},
    {StreamKind::Subtitle, "subtitle"},
    {StreamKind::Attachment, "attachment"},
    {StreamKind::Data, "data"},
}};

// Zero gives the same empty result as text that does not parse, so callers need a single check.
std::optional<std::uint64_t> whole_above_zero(std::string_view text) {
    auto n = parse_unsigned_rule(text);
    if (!n || *n == 0) return std::nullopt;
    return n;
}

template <class T>
Json optional_json(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

}  // namespace

std::string_view stream_kind_name(StreamKind kind) {
    for (const auto& k : kKindNames)
        if (k.kind == kind) return k.name;
    return "data";
}

StreamKind stream_kind_from(std::string_view codec_type) {
    for (const auto& k : kKindNames)
        if (k.name == codec_type) return k.kind;
    return StreamKind::Data;
}

Json to_json(const MediaStream& s) {
    Json j = Json::object();
    j["index"] = s.index;
    j["kind"] = std::string(stream_kind_name(s.kind));
    j["codec"] = optional_json(s.codec);
    j["language"] = optional_json(s.language);
    j["title"] = optional_json(s.title);
    j["default"] = s.default_track;
    j["forced"] = s.forced;
    j["attached_picture"] = s.attached_picture;
    j["width"] = optional_json(s.width);
    j["height"] = optional_json(s.height);
    // The only floating-point member: JSON has no infinity or NaN, so it goes through
    // finite_or_null instead of optional_json.
    j["frame_rate"] = s.frame_rate ? finite_or_null(*s.frame_rate) : Json(nullptr);
    j["rotation"] = optional_json(s.rotation);
    j["sample_aspect_ratio"] = optional_json(s.sample_aspect_ratio);
    j["display_aspect_ratio"] = optional_json(s.display_aspect_ratio);
    j["pix_fmt"] = optional_json(s.pix_fmt);
    j["bit_depth"] = optional_json(s.bit_depth);
    j["chroma"] = optional_json(s.chroma);
    j["color_range"] = optional_json(s.color_range);
    j["color_primaries"] = optional_json(s.color_primaries);
    j["color_transfer"] = optional_json(s.color_transfer);
    j["color_space"] = optional_json(s.color_space);
    j["field_order"] = optional_json(s.field_order);
    j["dynamic_range"] = optional_json(s.dynamic_range);
    j["mastering_display"] = optional_json(s.mastering_display);
    j["content_light_level"] = optional_json(s.content_light_level);
    j["interlaced"] = optional_json(s.interlaced);
    j["channels"] = optional_json(s.channels);
    j["sample_rate"] = optional_json(s.sample_rate);
    j["bitrate_bps"] = optional_json(s.bitrate_bps);
    j["mime_type"] = optional_json(s.mime_type);
    return j;
}

Json to_json(const std::optional<MediaStreams>& streams) {
    // No list at all becomes null, while a list without streams becomes an empty array.
    if (!streams) return nullptr;
    Json list = Json::array();
    for (const auto& s : *streams) list.push_back(to_json(s));
    return list;
}

std::optional<std::string> aspect_ratio(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto num = whole_above_zero(text.substr(0, colon));
    auto den = whole_above_zero(text.substr(colon + 1));
    if (!num || !den) return std::nullopt;
    // Written anew from the parsed numbers and not reduced: "32:18" stays "32:18".
    return std::to_string(*num) + ":" + std::to_string(*den);
}

std::optional<double> frame_rate_value(std::string_view text) {
    double rate = 0;
    if (auto slash = text.find('/'); slash != std::string_view::npos) {
        auto num = parse_float_rule(text.substr(0, slash));
        auto den = parse_float_rule(text.substr(slash + 1));
        // Written as !(x > 0) so that a NaN denominator is refused along with zero and negative
        // ones. "30000/1001" passes and gives about 29.97.
        if (!num || !den || !(*den > 0)) return std::nullopt;
        rate = *num / *den;
    } else {
        auto plain = parse_float_rule(text);
        if (!plain) return std::nullopt;
        rate = *plain;
    }
    // Checked again on the result, since the numerator may be zero or negative and a quotient of
    // two finite numbers can still overflow to infinity.
    if (!std::isfinite(rate) || !(rate > 0)) return std::nullopt;
    return rate;
}

std::uint32_t normalized_rotation(double degrees) {
    if (!std::isfinite(degrees)) return 0;
    // Rounding comes before the remainder, so 359.6 becomes 360 and then 0. fmod keeps the sign of
    // its input, so -90 stays -90 here and the next line lifts it to 270.
    double turned = std::fmod(std::round(degrees), 360.0);
    if (turned < 0) turned += 360.0;
    return static_cast<std::uint32_t>(turned) % 360;
}

// The pointer refers to an element of `streams`, so it is valid only while that vector lives and
// is not resized.
const MediaStream* first_stream(const MediaStreams& streams, StreamKind kind) {
    for (const auto& s : streams)
        if (s.kind == kind && !s.attached_picture) return &s;
    return nullptr;
}

// Holds pointers into `streams`, with the same lifetime limit as first_stream; no match gives an
// empty vector.
std::vector<const MediaStream*> streams_of(const MediaStreams& streams, StreamKind kind) {
    std::vector<const MediaStream*> out;
    for (const auto& s : streams)
        if (s.kind == kind) out.push_back(&s);
    return out;
}

}  // namespace mavrix
