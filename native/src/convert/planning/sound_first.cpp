/*
 * Splits a size limit between audio and video by encoding the audio before the video.
 * wants_sound_first decides whether a job goes this way, build_audio_first_command writes the
 * ffmpeg call for the audio alone, and once that file exists its size in bytes goes to
 * sound_first_video_kbps, which returns the video rate or a refusal. The order matters: the rate
 * can't be worked out before the audio pass has ended.
 */
#include "convert/planning/sound_first.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "convert/planning/pass_command.hpp"

namespace mavrix {

namespace {

void append(std::vector<std::string>& args, std::initializer_list<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
}

}  // namespace

bool wants_sound_first(const ConversionJob& job) {
    // An empty audio list means "none kept" only in a mapped plan; in an unmapped one it is simply
    // not filled in, and no_audio tells.
    const bool left_out = job.streams.no_audio || (job.streams.mapped && job.streams.audio.empty());
    return job.target_size && job.video_bitrate_kbps && !job.streams.no_video && !left_out &&
           audio_encoder(job.acodec).has_value();
}

// Needs a job that wants_sound_first accepts, since the audio encoder is dereferenced without a
// check.
ProcessCommand build_audio_first_command(const ConversionJob& job, const std::string& audio_path) {
    ProcessCommand cmd{job.ffmpeg_path, {"-y", "-hide_banner", "-nostats", "-progress", "pipe:1"}};
    // Before "-i" this seeks in the input, so the "-t" after it counts from the seek point.
    if (job.seek_seconds) append(cmd.args, {"-ss", three_decimals(*job.seek_seconds)});
    append(cmd.args, {"-i", path_argument(job.input_path)});
    if (job.segment_seconds) append(cmd.args, {"-t", three_decimals(*job.segment_seconds)});
    if (job.streams.mapped) {
        for (auto index : job.streams.audio) append(cmd.args, {"-map", "0:" + std::to_string(index)});
    } else {
        append(cmd.args, {"-map", "0:a:0"});
    }
    append(cmd.args, {"-map_chapters", "-1", "-c:a", std::string(*audio_encoder(job.acodec))});
    if (auto kbps = encoded_audio_kbps(job.acodec, job.audio_bitrate_kbps))
        append(cmd.args, {"-b:a", std::to_string(*kbps) + "k"});
    cmd.args.insert(cmd.args.end(), job.audio_args.begin(), job.audio_args.end());
    cmd.args.insert(cmd.args.end(), job.audio_filters.begin(), job.audio_filters.end());
    append(cmd.args, {"-f", "matroska", path_argument(audio_path)});
    return cmd;
}

Result<std::uint32_t> sound_first_video_kbps(const TargetSizeInput& input, std::uint64_t audio_bytes) {
    const ContainerOverhead overhead = container_overhead(input.container);
    const double seconds = input.duration_seconds;
    const double whole = static_cast<double>(target_bytes(input.target_mb)) * kSoundFirstAim;
    const double framing = overhead.fixed_bytes + overhead.bytes_per_second * seconds;
    // The container's share grows with the payload, so whole = framing + (audio + video) * (1 +
    // share), solved here for the video. The result is negative when the audio alone overfills the
    // size.
    const double video_bytes = (whole - framing) / (1.0 + overhead.share) - static_cast<double>(audio_bytes);
    // Rounded down to stay within the budget: 6,000,000 bytes over 60 s give 800 kbps. The
    // duration divides, so it must be above zero.
    const double video = std::floor(video_bytes * 8.0 / (1000.0 * seconds));
    // Tested before the floor: a kept rate under the useful minimum is returned, not refused.
    if (auto kept = kept_rate_kbps(input); kept && *kept <= video) return *kept;  // never inflated
    const std::uint32_t floor = video_floor_kbps(input.output_height);
    if (video < floor)
        return fail("Dimensione massima non raggiungibile: con l'audio di " + megabytes_text(audio_bytes) +
                    " MB il video scenderebbe a " + std::to_string(static_cast<std::uint64_t>(std::max(video, 0.0))) +
                    " kbps, sotto il minimo utile di " + std::to_string(floor) + " kbps");
    // Capped while still a double, because converting a value beyond the integer's range is
    // undefined.
    return static_cast<std::uint32_t>(std::min(video, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
}

std::string sound_first_notice(std::uint64_t audio_bytes, std::uint32_t video_kbps) {
    return "Audio codificato per primo: " + megabytes_text(audio_bytes) + " MB; video a " +
           std::to_string(video_kbps) + " kbps";
}

}  // namespace mavrix
