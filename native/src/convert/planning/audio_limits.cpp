/*
 * Compares the source's audio tracks with what the chosen codec accepts, and produces the ffmpeg
 * options and log notes for those that do not fit. Each track is first reduced to a change, with
 * channels and rate settled independently. Changes then become per-track options when the tracks
 * are mapped, or are merged into one unqualified pair when ffmpeg picks the track. A codec without
 * a row in the limits table gives an empty plan.
 */
#include "convert/planning/audio_limits.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace mavrix {

namespace {

// Keep these lists ascending and non-empty: the rate lookup takes the first entry that is high
// enough, and falls back on the last one as the highest.
constexpr std::array<std::uint32_t, 3> kMp3Rates{32000, 44100, 48000};
constexpr std::array<std::uint32_t, 1> kOpusRates{48000};
constexpr std::array<std::uint32_t, 9> kAacRates{8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

struct AudioCodecLimits {
    std::string_view acodec;
    std::string_view label;
    std::uint32_t max_channels;
    std::span<const std::uint32_t> rates;  // ascending
};
constexpr std::array<AudioCodecLimits, 3> kAudioCodecLimits{{
    {"mp3", "MP3", 2, kMp3Rates},
    {"opus", "Opus", 8, kOpusRates},
    {"aac", "AAC", 8, kAacRates},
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

// An unknown channel count or rate asks for no change. For MP3, a track with 6 channels at 96000
// Hz gives 2 channels and 48000 Hz; a stereo one at 44100 Hz gives an empty change.
TrackChange change_for(const AudioCodecLimits& limits, const MediaStream& track) {
    TrackChange change;
    if (track.channels && *track.channels > limits.max_channels) change.channels = limits.max_channels;
    if (track.sample_rate)
        if (auto rate = allowed_sample_rate(limits.acodec, *track.sample_rate); rate && *rate != *track.sample_rate)
            change.rate = rate;
    return change;
}

// Reads the track's own values only where a change is set, which change_for does only for known
// values.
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

std::optional<std::uint32_t> allowed_sample_rate(std::string_view acodec, std::uint32_t rate) {
    const AudioCodecLimits* limits = limits_of(acodec);
    if (!limits) return std::nullopt;
    // For MP3, 22050 gives 32000 and 44100 stays; 96000 passes the whole list and gives 48000.
    for (std::uint32_t allowed : limits->rates)
        if (allowed >= rate) return allowed;
    return limits->rates.back();
}

AudioLimitPlan plan_audio_limits(std::string_view acodec, const std::vector<const MediaStream*>& tracks, bool mapped) {
    AudioLimitPlan plan;
    const AudioCodecLimits* limits = limits_of(acodec);
    if (!limits) return plan;
    TrackChange overall;
    // The index counts unchanged tracks too, since it must match the position among the output's
    // audio tracks. The pointers are dereferenced, so none may be null.
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const TrackChange change = change_for(*limits, *tracks[i]);
        if (!change.channels && !change.rate) continue;
        plan.notes.push_back(note_for(*limits, *tracks[i], change));
        if (!mapped) {
            if (change.channels) overall.channels = change.channels;
            // One option has to serve whichever track ffmpeg picks, so the highest rate wins: MP3
            // tracks at 22050 and 96000 ask for 32000 and 48000, and 48000 is used. The channel
            // limit is the same for every track, so overwriting it loses nothing.
            if (change.rate && (!overall.rate || *change.rate > *overall.rate)) overall.rate = change.rate;
            continue;
        }
        // If only the second track has 6 channels, MP3 gets "-ac:a:1 2" and the first track is
        // left alone.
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
