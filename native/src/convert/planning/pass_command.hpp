#pragma once
// The ffmpeg command of one pass of a conversion job.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "convert/planning/conversion_job.hpp"
#include "tools/process.hpp"

namespace mavrix {

inline constexpr const char* kDiscardTarget = "/dev/null";

// The hardware decoding method that the hw preference asks for ("nvenc" -> "cuda"), if any.
std::optional<std::string_view> hwaccel_method(std::string_view hw);

// A text as one literal value inside "-x265-params" (its separators and quotes escaped).
std::string x265_param_value(std::string_view text);

// The rate (kbps) an audio choice is encoded at: the requested one, else the choice's own
// default. Nothing for "copy" and for a choice the table does not know.
std::optional<std::uint32_t> encoded_audio_kbps(std::string_view acodec, std::optional<std::uint32_t> requested);

// ffmpeg's encoder for an audio choice that encodes ("aac" -> "aac", "mp3" -> "libmp3lame").
std::optional<std::string_view> audio_encoder(std::string_view acodec);

// The last pass's maps when its audio comes from the job's audio_input (input 1): the video,
// subtitles and attachments from the source as the plan names them, the audio tracks from that
// file in order.
std::vector<std::string> sound_first_maps(const StreamPlan& plan);

// Seconds with exactly three decimals, rounded to nearest with exact ties to even.
std::string three_decimals(double seconds);

// Program and argument vector of one pass; standard streams are the runner's business.
// The three shapes used: first of two (two_pass, 1, "/dev/null", discard), second of
// two (two_pass, 2, output, keep), only pass (no two_pass, output, keep). The passes of
// libx265 go through "-x265-params" ("pass=N:stats=LOG"), every other encoder's through
// "-pass N -passlogfile LOG".
ProcessCommand build_pass_command(const ConversionJob& job, const std::optional<std::string>& pass_log,
                                  bool two_pass, std::uint8_t pass_number, const std::string& output_target,
                                  bool discard);

}  // namespace mavrix
