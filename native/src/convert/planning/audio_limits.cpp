#include "convert/planning/audio_limits.hpp"

#include <algorithm>
#include <array>

namespace mavrix {

namespace {

// Only where ffmpeg's own choice fails; every other source keeps the vector as it is.
struct AudioCodecLimits {
    std::string_view acodec;
    std::string_view label;
    std::optional<std::uint32_t> max_channels;  // more: the encoder does not open
    std::string_view rate_container;            // where min_rate holds ("" nowhere)
    std::uint32_t min_rate;                     // lower: that container's muxer refuses the stream
};
constexpr std::array<AudioCodecLimits, 3> kAudioCodecLimits{{
    // LAME downmixes to stereo and picks its own rate; MP4 takes MPEG-1 and MPEG-2 rates only.
    {"mp3", "MP3", std::nullopt, "mp4", 16000},
    {"opus", "Opus", 8, "", 0},
    {"aac", "AAC", 8, "", 0},
}};

const AudioCodecLimits* limits_of(std::string_view acodec) {
    auto it = std::find_if(kAudioCodecLimits.begin(), kAudioCodecLimits.end(),
                           [&](const AudioCodecLimits& l) { return l.acodec == acodec; });
    return it == kAudioCodecLimits.end() ? nullptr : &*it;
}

struct TrackChange {
    std::optional<std::uint32_t> channels;
    std::optional<std::uint32_t> rate;
};

TrackChange change_for(const AudioCodecLimits& limits, std::string_view container, const MediaStream& track) {
    TrackChange change;
    if (track.channels && limits.max_channels && *track.channels > *limits.max_channels)
        change.channels = limits.max_channels;
    if (track.sample_rate) change.rate = allowed_sample_rate(limits.acodec, container, *track.sample_rate);
    return change;
}

std::string note_for(const AudioCodecLimits& limits, const MediaStream& track, const TrackChange& change) {
    std::string note = "Audio adattato a " + std::string(limits.label) + ":";
    if (change.channels)
        note += " " + std::to_string(*track.channels) + " canali ridotti a " + std::to_string(*change.channels);
    if (change.channels && change.rate) note += ",";
    if (change.rate)
        note += " " + std::to_string(*track.sample_rate) + " Hz ricampionati a " + std::to_string(*change.rate) + " Hz";
    return note;
}

}  // namespace

std::optional<std::uint32_t> allowed_sample_rate(std::string_view acodec, std::string_view container, std::uint32_t rate) {
    const AudioCodecLimits* limits = limits_of(acodec);
    if (!limits || limits->rate_container != container || rate >= limits->min_rate) return std::nullopt;
    return limits->min_rate;
}

AudioLimitPlan plan_audio_limits(std::string_view acodec, std::string_view container,
                                 const std::vector<const MediaStream*>& tracks, bool mapped) {
    AudioLimitPlan plan;
    const AudioCodecLimits* limits = limits_of(acodec);
    if (!limits) return plan;
    TrackChange overall;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const TrackChange change = change_for(*limits, container, *tracks[i]);
        if (!change.channels && !change.rate) continue;
        plan.notes.push_back(note_for(*limits, *tracks[i], change));
        if (!mapped) {
            if (change.channels) overall.channels = change.channels;
            if (change.rate && (!overall.rate || *change.rate > *overall.rate)) overall.rate = change.rate;
            continue;
        }
        const std::string which = ":a:" + std::to_string(i);
        if (change.channels) plan.args.insert(plan.args.end(), {"-ac" + which, std::to_string(*change.channels)});
        if (change.rate) plan.args.insert(plan.args.end(), {"-ar" + which, std::to_string(*change.rate)});
    }
    if (!mapped) {
        if (overall.channels) plan.args.insert(plan.args.end(), {"-ac", std::to_string(*overall.channels)});
        if (overall.rate) plan.args.insert(plan.args.end(), {"-ar", std::to_string(*overall.rate)});
    }
    return plan;
}

}  // namespace mavrix
