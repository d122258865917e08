/*
 * Turns a hardware preference and a codec into an ffmpeg encoder name, and an encoder name into
 * the arguments and abilities tied to it. The pair selects an ordered candidate list, the first
 * candidate present in the available list is picked, and the picked name then keys the encoder
 * table. The two tables are joined by that name alone, so a candidate without an encoder row would
 * get no quality arguments and no two-pass mode, and would not count as hardware. Both tables are
 * constant, so the lookups can run in any order.
 */
#include "convert/planning/encoders.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace mavrix {

namespace {

using Args = std::string_view;

// These lists must stay option/value pairs, because apply_speed steps through arguments two at a
// time and replaces a value in place: at Small, the "medium" of libx264 becomes "slow".
constexpr std::array<Args, 4> kNvencQuality{"-preset", "p5", "-cq", "23"};
constexpr std::array<Args, 4> kQsvQuality{"-preset", "medium", "-global_quality", "23"};
constexpr std::array<Args, 8> kAmfQuality{"-quality", "quality", "-qp_i", "23", "-qp_p", "23", "-qp_b", "23"};
constexpr std::array<Args, 4> kX264Quality{"-preset", "medium", "-crf", "22"};
constexpr std::array<Args, 4> kX265Quality{"-preset", "medium", "-crf", "28"};
// For libvpx-vp9 a zero bitrate makes -crf a pure quality target; with a nonzero one the bitrate
// would act as a ceiling.
constexpr std::array<Args, 4> kVp9Quality{"-b:v", "0", "-crf", "32"};
constexpr std::array<Args, 2> kAv1Quality{"-crf", "35"};

// ffmpeg names the SVT-AV1 encoder "libsvtav1"; ffmpeg 5.1's wrapper of it has no
// two-pass mode (it ignores "-pass"), so it converts in one pass.
constexpr std::array<EncoderRow, 11> kEncoders{{
    {"h264_nvenc", "h264", "nvenc", kNvencQuality, TwoPass::None},
    {"hevc_nvenc", "hevc", "nvenc", kNvencQuality, TwoPass::None},
    {"h264_qsv", "h264", "qsv", kQsvQuality, TwoPass::None},
    {"hevc_qsv", "hevc", "qsv", kQsvQuality, TwoPass::None},
    {"h264_amf", "h264", "amf", kAmfQuality, TwoPass::None},
    {"hevc_amf", "hevc", "amf", kAmfQuality, TwoPass::None},
    {"libx264", "h264", "software", kX264Quality, TwoPass::PassOptions},
    {"libx265", "hevc", "software", kX265Quality, TwoPass::X265Params},
    {"libvpx-vp9", "vp9", "software", kVp9Quality, TwoPass::PassOptions},
    {"libaom-av1", "av1", "software", kAv1Quality, TwoPass::PassOptions},
    {"libsvtav1", "av1", "software", kAv1Quality, TwoPass::None},
}};

// Hardware names come first and the software encoder last, so auto falls back to software when
// none of the others is available.
constexpr std::array<Args, 4> kAutoH264{"h264_nvenc", "h264_qsv", "h264_amf", "libx264"};
constexpr std::array<Args, 4> kAutoHevc{"hevc_nvenc", "hevc_qsv", "hevc_amf", "libx265"};
constexpr std::array<Args, 1> kVp9{"libvpx-vp9"};
// libaom-av1 leads here; speed_candidate_order moves libsvtav1 ahead of it at Fastest and Fast,
// unless two passes are wanted.
constexpr std::array<Args, 2> kAv1{"libaom-av1", "libsvtav1"};
constexpr std::array<Args, 1> kX264{"libx264"};
constexpr std::array<Args, 1> kX265{"libx265"};
constexpr std::array<Args, 1> kH264Nvenc{"h264_nvenc"};
constexpr std::array<Args, 1> kHevcNvenc{"hevc_nvenc"};
constexpr std::array<Args, 1> kH264Qsv{"h264_qsv"};
constexpr std::array<Args, 1> kHevcQsv{"hevc_qsv"};
constexpr std::array<Args, 1> kH264Amf{"h264_amf"};
constexpr std::array<Args, 1> kHevcAmf{"hevc_amf"};

// Pairs that are absent have no candidate (hardware families offer no vp9 or av1).
constexpr std::array<CandidateRow, 14> kCandidates{{
    {"auto", "h264", kAutoH264},
    {"auto", "hevc", kAutoHevc},
    {"auto", "vp9", kVp9},
    {"auto", "av1", kAv1},
    {"none", "h264", kX264},
    {"none", "hevc", kX265},
    {"none", "vp9", kVp9},
    {"none", "av1", kAv1},
    {"nvenc", "h264", kH264Nvenc},
    {"nvenc", "hevc", kHevcNvenc},
    {"qsv", "h264", kH264Qsv},
    {"qsv", "hevc", kHevcQsv},
    {"amf", "h264", kH264Amf},
    {"amf", "hevc", kHevcAmf},
}};

std::string kbps_text(std::uint32_t kbps) { return std::to_string(kbps) + "k"; }

}  // namespace

std::span<const EncoderRow> encoder_table() { return kEncoders; }
std::span<const CandidateRow> candidate_table() { return kCandidates; }

const EncoderRow* find_encoder(std::string_view name) {
    auto it = std::find_if(kEncoders.begin(), kEncoders.end(), [&](const EncoderRow& r) { return r.name == name; });
    // The pointer refers to a constant table with static storage, so it stays valid for the whole
    // run and must not be freed.
    return it == kEncoders.end() ? nullptr : &*it;
}

std::span<const std::string_view> video_encoder_candidates(std::string_view hw, std::string_view vcodec) {
    for (const auto& row : kCandidates)
        if (row.hw == hw && row.codec == vcodec) return row.candidates;
    return {};
}

std::optional<std::string> pick_video_encoder(std::string_view hw, std::string_view vcodec,
                                              const std::vector<std::string>& available) {
    // The outer loop runs over the candidates, so their order wins over that of the available
    // list: for auto and h264, with libx264 listed before h264_qsv, the result is h264_qsv.
    for (std::string_view candidate : video_encoder_candidates(hw, vcodec))
        if (std::find(available.begin(), available.end(), candidate) != available.end())
            return std::string(candidate);
    return std::nullopt;
}

void apply_rate_control(ProcessCommand& command, std::uint32_t video_bitrate_kbps, std::string_view rate_control) {
    std::string bitrate = kbps_text(video_bitrate_kbps);
    command.args.push_back("-b:v");
    command.args.push_back(bitrate);
    if (rate_control != "cbr") return;
    constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
    // Doubling a value above half the 32-bit range would wrap to a small buffer, so it is clamped:
    // 3000 gives 6000k, while 3000000000 gives 4294967295k.
    std::uint32_t buffer = video_bitrate_kbps > kMax / 2 ? kMax : video_bitrate_kbps * 2;
    command.args.push_back("-maxrate");
    command.args.push_back(bitrate);
    command.args.push_back("-bufsize");
    command.args.push_back(kbps_text(buffer));
}

std::vector<std::string> default_quality_args(std::string_view encoder) {
    const EncoderRow* row = find_encoder(encoder);
    if (!row) return {};
    return {row->quality_args.begin(), row->quality_args.end()};
}

TwoPass two_pass_mode(std::string_view encoder) {
    const EncoderRow* row = find_encoder(encoder);
    return row ? row->two_pass : TwoPass::None;
}

bool is_two_pass_capable(std::string_view encoder) { return two_pass_mode(encoder) != TwoPass::None; }

bool is_hardware_encoder(std::string_view encoder) {
    const EncoderRow* row = find_encoder(encoder);
    return row && row->family != "software";
}

}  // namespace mavrix
