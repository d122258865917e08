#pragma once
// The encoders this product ever hands to ffmpeg, the candidates tried for each
// hardware preference and codec, and how an encoder's output is sized.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/process.hpp"

namespace mavrix {

// How an encoder runs two passes, if it can: ffmpeg's "-pass"/"-passlogfile", or (libx265,
// whose ffmpeg wrapper ignores those) its own "pass" and "stats" parameters.
enum class TwoPass { None, PassOptions, X265Params };

struct EncoderRow {
    std::string_view name;
    std::string_view codec;
    std::string_view family;  // "nvenc", "qsv", "amf" or "software"
    std::span<const std::string_view> quality_args;  // used when there is no video bitrate
    TwoPass two_pass;
};

struct CandidateRow {
    std::string_view hw;
    std::string_view codec;
    std::span<const std::string_view> candidates;  // in the order they are tried
};

std::span<const EncoderRow> encoder_table();
std::span<const CandidateRow> candidate_table();

// The row of an encoder name, when it is one of ours.
const EncoderRow* find_encoder(std::string_view name);

// The ordered candidates for an (hw, vcodec) pair; empty for an unknown pair.
std::span<const std::string_view> video_encoder_candidates(std::string_view hw, std::string_view vcodec);

// The first candidate (candidate order decides) that appears byte for byte in the
// available list, or nothing.
std::optional<std::string> pick_video_encoder(std::string_view hw, std::string_view vcodec,
                                              const std::vector<std::string>& available);

// "-b:v" NNNk; for exactly "cbr" also "-maxrate" NNNk "-bufsize" (2×, saturating)k.
void apply_rate_control(ProcessCommand& command, std::uint32_t video_bitrate_kbps, std::string_view rate_control);

// The encoder's fixed quality arguments; empty for a name not in the table.
std::vector<std::string> default_quality_args(std::string_view encoder);

// TwoPass::None for a name not in the table.
TwoPass two_pass_mode(std::string_view encoder);
bool is_two_pass_capable(std::string_view encoder);

// True for encoders that need hardware which may be missing even when ffmpeg lists them.
bool is_hardware_encoder(std::string_view encoder);

}  // namespace mavrix
