#pragma once
// What the pre-flight hands to the conversion thread: everything one job needs.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/planning/encoder_speed.hpp"
#include "convert/planning/stream_plan.hpp"
#include "convert/planning/target_size.hpp"
#include "host/app_handle.hpp"
#include "convert/running/conversion_state.hpp"

namespace mavrix {

struct ConversionJob {
    std::uint64_t job_id = 0;            // what its events and a cancel name it by
    std::string ffmpeg_path;
    std::string input_path;
    std::string output_path;
    std::string hw;                      // as requested, not as chosen
    std::vector<std::string> hwaccels;   // ffmpeg's hardware decoding methods
    std::string encoder;
    std::string rate_control = "vbr";
    EncoderSpeed speed = EncoderSpeed::Standard;  // "Velocità": the encoder's speed arguments, in every pass
    std::string acodec;
    std::optional<std::string> framerate;
    std::optional<std::uint32_t> video_bitrate_kbps;
    std::optional<std::uint32_t> audio_bitrate_kbps;
    std::uint8_t pass_count = 1;
    std::optional<double> seek_seconds;      // where reading of the input starts
    std::optional<double> segment_seconds;   // how much of the input is converted
    std::optional<double> duration_seconds;  // expected output length, for the percentage
    StreamPlan streams;                      // which tracks reach the output (nothing to name by default)
    std::optional<std::string> video_filter;  // "-vf": the picture scaled to the chosen height, and corrected for players
    std::vector<std::string> picture_args;    // the corrected picture's colour tags
    std::vector<std::string> x265_params;     // libx265's own parameters for the picture, "key=value"
    std::vector<std::string> audio_args;      // channels and rates the audio codec cannot take as they are
    // MP4 and MOV: the finished file is rewritten with its index first (players start at once),
    // HEVC tagged "hvc1" (Apple's players accept no other).
    bool index_first = false;
    bool hvc1_tag = false;
    // "Dimensione massima": what the video bitrate was planned from; the last pass runs once
    // more when its result is larger.
    std::optional<TargetSizeInput> target_size;
    // "Volume uniforme" and the sound first for a size: the target loudness (the job measures
    // each track and fills audio_filters), whether the audio is encoded on its own before the
    // video, and that audio's file once written (the last pass copies it in).
    std::optional<double> loudness_lufs;
    std::vector<std::string> audio_filters;
    bool sound_first = false;
    std::optional<std::string> audio_input;
    // The SSIM the output must reach; the job finds the encoder's quality value for it before
    // its pass, which then replaces the default quality arguments' value.
    std::optional<double> quality_target;
    std::optional<int> quality_value;
    std::vector<std::string> start_notes;  // log lines the job sends before its first pass
    std::optional<std::string> fallback_notice;  // the method asked for cannot run: which encoder does
    std::optional<std::string> picture_notice;   // the picture changed in a way the user sees (HDR to SDR)
    AppPtr app;                              // events (tagged with the job's id), and the shared child slot
};

}  // namespace mavrix
