#pragma once
// Audio that ffmpeg cannot write by itself. ffmpeg resamples and downmixes to what each
// encoder lists on its own (MP3 to stereo at a rate LAME takes, Opus to one of its rates, AAC
// to at most 96 kHz), so the vector is left alone there. What remains: Opus and AAC refuse
// more than eight channels (AAC takes a few wider layouts the probe does not tell apart), and
// MP4 refuses MP3 below 16 kHz. Such a source is converted (downmixed, resampled) instead of
// failing in ffmpeg. Pure.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "probe/media_streams.hpp"

namespace mavrix {

struct AudioLimitPlan {
    std::vector<std::string> args;   // "-ac:a:N" / "-ar:a:N" (per output track when mapped)
    std::vector<std::string> notes;  // what the log says first
    bool operator==(const AudioLimitPlan&) const = default;
};

// The rate to ask for a source rate in a container: nothing when ffmpeg's own choice holds.
std::optional<std::uint32_t> allowed_sample_rate(std::string_view acodec, std::string_view container, std::uint32_t rate);

// The arguments for the audio tracks written (in output order). Mapped: one specifier per
// output track; not mapped (ffmpeg picks the track): unqualified options, when any track needs them.
AudioLimitPlan plan_audio_limits(std::string_view acodec, std::string_view container,
                                 const std::vector<const MediaStream*>& tracks, bool mapped);

}  // namespace mavrix
