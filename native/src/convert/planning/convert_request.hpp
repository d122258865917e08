#pragma once
// One conversion as the page describes it, and its decoding from JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "convert/planning/encoder_speed.hpp"
#include "convert/planning/track_choice.hpp"
#include "host/json.hpp"
#include "host/result.hpp"

namespace mavrix {

struct ConvertRequest {
    std::string input_path;
    std::string output_path;
    std::string container;
    std::string hw;
    std::string vcodec;
    std::string acodec;
    std::optional<std::uint32_t> video_bitrate_kbps;
    std::optional<std::uint32_t> audio_bitrate_kbps;
    std::optional<std::string> rate_control;
    std::optional<std::uint8_t> pass_count;
    std::optional<std::string> framerate;
    std::optional<double> trim_start_seconds;
    std::optional<double> trim_end_seconds;
    // After the thirteen: "audio_tracks", "subtitle_tracks", "keep_chapters_metadata".
    TrackChoice tracks;
    // And a size the output must fit in (MB of 1,000,000 bytes) and a picture height to scale
    // down to. Object form only; absent ones are not written by to_json.
    std::optional<double> target_size_mb;
    std::optional<std::uint32_t> max_height;
    // "speed": how long the encoder may take (object form only; absent is Standard, not written).
    EncoderSpeed speed = EncoderSpeed::Standard;
    // Loudness ("Volume uniforme"): the integrated loudness (LUFS) every kept audio track is
    // brought to. Object form only; not written by to_json when absent.
    std::optional<double> loudness_lufs;
    // "crop": "none" (absent) or "auto", the black bars found and cut. Object form only;
    // to_json writes it only when "auto".
    bool crop_auto = false;
    // The SSIM the output must reach against its source (object form only).
    std::optional<double> quality_target;
    bool operator==(const ConvertRequest&) const = default;
};

// Object form by exact member names, or an array of 13 values (or 16, with the track
// choice). The failure text names the member and the problem (the dispatcher wraps it in its
// argument failure). The two paths arrive in the escaped form of host/path_text.hpp and are
// held as bytes.
Result<ConvertRequest> decode_convert_request(const Json& value);

// The object form, members in table order (absent optional members as null; the track
// choice's members, target_size_mb, max_height and quality_target only when present); decodes back to the
// same request. The paths go out escaped.
Json to_json(const ConvertRequest& request);

// True for the name of a member the request has.
bool is_convert_request_member(std::string_view name);

}  // namespace mavrix
