#pragma once
// What each audio codec takes: MP3 at most two channels at 32, 44.1 or 48 kHz; Opus 48 kHz and
// up to eight channels; AAC up to eight channels at most 48 kHz. A source outside is converted
// (downmixed, resampled) instead of failing in ffmpeg or writing what players refuse. Pure.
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

// The rate a codec takes for a source rate: the rate itself when allowed, else the nearest
// allowed one above it, else the highest allowed. Nothing when the codec has no limits.
std::optional<std::uint32_t> allowed_sample_rate(std::string_view acodec, std::uint32_t rate);

// The arguments for the audio tracks written (in output order). Mapped: one specifier per
// output track; not mapped (ffmpeg picks the track): unqualified options, when any track needs them.
AudioLimitPlan plan_audio_limits(std::string_view acodec, const std::vector<const MediaStream*>& tracks, bool mapped);

}  // namespace mavrix
