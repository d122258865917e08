#pragma once
// The sound first for a size: with "Dimensione massima", every kept audio track is encoded on
// its own into a private file, the video gets what the size leaves once that file's real size
// is known, and the last video pass copies the audio in. Silence or a pure tone then costs what
// it really weighs, not its nominal rate. Pure.
#include <cstdint>
#include <string>
#include <vector>

#include "convert/planning/conversion_job.hpp"
#include "convert/planning/stream_plan.hpp"
#include "convert/planning/target_size.hpp"
#include "host/result.hpp"
#include "tools/process.hpp"

namespace mavrix {

// Aimed at with the audio known: only the video encoder's own inaccuracy is left.
inline constexpr double kSoundFirstAim = 0.985;

// Whether a planned job encodes its audio first: a size, a video, kept audio that is encoded.
bool wants_sound_first(const ConversionJob& job);

// The audio pass: the kept tracks over the job's range, encoded with the job's codec, rate,
// limits and loudness, into a Matroska file. The last pass copies it in (build_pass_command,
// with the job's audio_input).
ProcessCommand build_audio_first_command(const ConversionJob& job, const std::string& audio_path);

// The video rate that fills the size with the audio at its real size (the container's framing
// as target_size counts it), never above the rate a size limit keeps; refused under the floor.
Result<std::uint32_t> sound_first_video_kbps(const TargetSizeInput& input, std::uint64_t audio_bytes);

// The log line: "Audio codificato per primo: 0.05 MB; video a 812 kbps".
std::string sound_first_notice(std::uint64_t audio_bytes, std::uint32_t video_kbps);

}  // namespace mavrix
