#include "convert/planning/pass_command.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "convert/planning/encoder_speed.hpp"
#include "convert/planning/encoders.hpp"
#include "convert/planning/quality_target.hpp"
#include "tools/process.hpp"

namespace mavrix {

namespace {

// Hardware decoding follows the requested preference, when ffmpeg offers the method.
struct HwaccelRow {
    std::string_view hw;
    std::string_view method;
};
constexpr std::array<HwaccelRow, 3> kHwaccels{{{"qsv", "qsv"}, {"amf", "d3d11va"}, {"nvenc", "cuda"}}};

struct AudioRow {
    std::string_view acodec;
    std::string_view encoder;
    std::optional<std::uint32_t> default_kbps;  // absent: no bitrate argument (stream copy)
};
constexpr std::array<AudioRow, 4> kAudio{{
    {"copy", "copy", std::nullopt},
    {"aac", "aac", 192},
    {"mp3", "libmp3lame", 192},
    {"opus", "libopus", 160},
}};

void append(ProcessCommand& cmd, std::initializer_list<std::string> args) {
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
}

void append_audio(ProcessCommand& cmd, const ConversionJob& job, bool first_of_two) {
    const bool left_out = job.streams.no_audio || (job.streams.mapped && job.streams.audio.empty());
    if (first_of_two || left_out) {
        append(cmd, {"-an"});
        return;
    }
    if (job.audio_input) {  // encoded already: copied in from its own file
        append(cmd, {"-c:a", "copy"});
        return;
    }
    auto row = std::find_if(kAudio.begin(), kAudio.end(), [&](const AudioRow& r) { return r.acodec == job.acodec; });
    if (row == kAudio.end()) return;  // ffmpeg's own default for the output applies
    append(cmd, {"-c:a", std::string(row->encoder)});
    if (row->default_kbps)
        append(cmd, {"-b:a", std::to_string(job.audio_bitrate_kbps.value_or(*row->default_kbps)) + "k"});
}

// libx265 takes one "-x265-params": the picture's own items first, then the pass's.
std::string joined_x265_params(const std::vector<std::string>& items, const std::string& pass_items) {
    std::string joined;
    for (const auto& item : items) joined += (joined.empty() ? "" : ":") + item;
    if (!pass_items.empty()) joined += (joined.empty() ? "" : ":") + pass_items;
    return joined;
}

void append_pass_arguments(ProcessCommand& cmd, const ConversionJob& job, std::uint8_t pass_number,
                           const std::string& pass_log) {
    const std::string pass = std::to_string(pass_number);
    switch (two_pass_mode(job.encoder)) {
        case TwoPass::X265Params:
            append(cmd, {"-x265-params", joined_x265_params(job.x265_params, "pass=" + pass + ":stats=" + x265_param_value(pass_log))});
            break;
        case TwoPass::PassOptions:
        case TwoPass::None:  // the job never asks for two passes then; ffmpeg's own options are the neutral form
            append(cmd, {"-pass", pass, "-passlogfile", pass_log});
            break;
    }
}

}  // namespace

std::optional<std::uint32_t> encoded_audio_kbps(std::string_view acodec, std::optional<std::uint32_t> requested) {
    auto row = std::find_if(kAudio.begin(), kAudio.end(), [&](const AudioRow& r) { return r.acodec == acodec; });
    if (row == kAudio.end() || !row->default_kbps) return std::nullopt;
    return requested.value_or(*row->default_kbps);
}

std::optional<std::string_view> audio_encoder(std::string_view acodec) {
    auto row = std::find_if(kAudio.begin(), kAudio.end(), [&](const AudioRow& r) { return r.acodec == acodec; });
    if (row == kAudio.end() || !row->default_kbps) return std::nullopt;
    return row->encoder;
}

std::vector<std::string> sound_first_maps(const StreamPlan& plan) {
    std::vector<std::string> args;
    if (!plan.mapped) {
        args.insert(args.end(), {"-map", "0:V:0", "-map", "1:a"});
        return args;
    }
    if (plan.video) args.insert(args.end(), {"-map", "0:" + std::to_string(*plan.video)});
    for (std::size_t i = 0; i < plan.audio.size(); ++i) args.insert(args.end(), {"-map", "1:a:" + std::to_string(i)});
    for (const auto& s : plan.subtitles) args.insert(args.end(), {"-map", "0:" + std::to_string(s.index)});
    for (auto i : plan.attachments) args.insert(args.end(), {"-map", "0:" + std::to_string(i)});
    return args;
}

std::string x265_param_value(std::string_view text) {
    // ffmpeg splits "-x265-params" at ':' and '=', honours quotes and backslashes, and
    // drops white space at both ends of a value: all of them are taken literally once escaped.
    static constexpr std::string_view kSpecial = "\\':= \t\n\r";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (kSpecial.find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string three_decimals(double seconds) {
    std::array<char, 400> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), seconds, std::chars_format::fixed, 3);
    if (ec != std::errc()) return "nan";  // cannot happen: the buffer holds any double
    return std::string(buf.data(), end);
}

std::optional<std::string_view> hwaccel_method(std::string_view hw) {
    for (const auto& row : kHwaccels)
        if (row.hw == hw) return row.method;
    return std::nullopt;
}

ProcessCommand build_pass_command(const ConversionJob& job, const std::optional<std::string>& pass_log,
                                  bool two_pass, std::uint8_t pass_number, const std::string& output_target,
                                  bool discard) {
    ProcessCommand cmd{job.ffmpeg_path, {"-y", "-hide_banner", "-nostats", "-progress", "pipe:1"}};

    if (auto method = hwaccel_method(job.hw);
        method && std::find(job.hwaccels.begin(), job.hwaccels.end(), *method) != job.hwaccels.end())
        append(cmd, {"-hwaccel", std::string(*method)});

    if (job.seek_seconds) append(cmd, {"-ss", three_decimals(*job.seek_seconds)});
    append(cmd, {"-i", path_argument(job.input_path)});
    const bool audio_from_file = job.audio_input && !(two_pass && pass_number == 1);
    if (audio_from_file) append(cmd, {"-i", path_argument(*job.audio_input)});
    if (job.segment_seconds) append(cmd, {"-t", three_decimals(*job.segment_seconds)});
    const bool first_of_two = two_pass && pass_number == 1;
    auto maps = audio_from_file ? sound_first_maps(job.streams) : map_arguments(job.streams, first_of_two);
    cmd.args.insert(cmd.args.end(), maps.begin(), maps.end());
    append(cmd, {"-c:v", job.encoder});
    if (job.framerate) append(cmd, {"-r", *job.framerate});
    // Scaled in software: the decoder hands its frames over in memory, also with "-hwaccel",
    // so the filter serves every encoder, hardware ones included.
    if (job.video_filter) append(cmd, {"-vf", *job.video_filter});
    cmd.args.insert(cmd.args.end(), job.picture_args.begin(), job.picture_args.end());
    // The discarded first pass goes to the "null" format, for which ffmpeg keeps every frame
    // as it comes, while MP4 and MOV outputs get a constant frame rate (duplicated or dropped
    // frames). Then the second pass encodes more frames than the first one measured and the
    // encoder gives up (libx264: "Incomplete MB-tree stats file"), for instance after a trim
    // or with a frame rate. The same explicit mode in both passes keeps their frames equal.
    if (two_pass) append(cmd, {"-fps_mode", "cfr"});

    // The speed's options replace the same options of the quality arguments ("-preset"), or
    // follow the rate; a quality target's value replaces the default quality's.
    ProcessCommand rate{"", {}};
    if (job.video_bitrate_kbps) {
        apply_rate_control(rate, *job.video_bitrate_kbps, job.rate_control);
    } else {
        rate.args = default_quality_args(job.encoder);
        if (const QualityKnob* knob = find_quality_knob(job.encoder); knob && job.quality_value)
            rate.args = with_quality_value(std::move(rate.args), *knob, *job.quality_value);
    }
    apply_speed(rate.args, job.encoder, job.speed, two_pass);
    cmd.args.insert(cmd.args.end(), rate.args.begin(), rate.args.end());

    append_audio(cmd, job, first_of_two);
    if (!first_of_two) {
        auto kept = stream_arguments(job.streams);
        cmd.args.insert(cmd.args.end(), kept.begin(), kept.end());
        const bool left_out = job.streams.no_audio || (job.streams.mapped && job.streams.audio.empty());
        if (!left_out && !audio_from_file) {
            cmd.args.insert(cmd.args.end(), job.audio_args.begin(), job.audio_args.end());
            cmd.args.insert(cmd.args.end(), job.audio_filters.begin(), job.audio_filters.end());
        }
    }

    if (pass_log && two_pass) append_pass_arguments(cmd, job, pass_number, *pass_log);
    else if (job.encoder == "libx265" && !job.x265_params.empty())
        append(cmd, {"-x265-params", joined_x265_params(job.x265_params, "")});
    if (discard) append(cmd, {"-f", "null"});
    cmd.args.push_back(path_argument(output_target));
    return cmd;
}

}  // namespace mavrix
