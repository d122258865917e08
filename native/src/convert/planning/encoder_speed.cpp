#include "convert/planning/encoder_speed.hpp"

#include <algorithm>

namespace mavrix {

namespace {

using SpeedArgs = std::span<const std::string_view>;

// Standard gives nothing: the encoder table's own arguments stay as they are. Each software
// step was measured on a 2-core machine under heavy load (ffmpeg 5.1; processor seconds for
// 25 frames of a 1080p H.264 source with grain, of which decoding alone took 1.44 s; real
// time on two cores is 2.0 s):
//   libx264     ultrafast 1.55 | veryfast 2.54 | medium 3.86 | slow 5.94
//   libx265     ultrafast 3.25 | veryfast 4.40 | medium 6.46 | slow 11.2
//   libvpx-vp9  realtime/8 2.99 | good/4 6.51 | default 16.6 | good/0 30.3 (two passes: good/5 7.39)
//   libsvtav1   preset 13 2.96 | 11 3.44 | default (10) 3.85 | 6 9.54
//   libaom-av1  realtime/8 2.78 | good/6 19.2 | default ~254 | good/0 ~545
// The fastest step of every codec encodes a second of 1080p in less than two processor
// seconds once the decoding is set aside; only libx264 also with it, from so heavy a source.
constexpr std::array<std::string_view, 2> kX264Fastest{"-preset", "ultrafast"};
constexpr std::array<std::string_view, 2> kX264Fast{"-preset", "veryfast"};
constexpr std::array<std::string_view, 2> kX264Small{"-preset", "slow"};
constexpr std::array<std::string_view, 2> kX265Fastest{"-preset", "ultrafast"};
constexpr std::array<std::string_view, 2> kX265Fast{"-preset", "veryfast"};
constexpr std::array<std::string_view, 2> kX265Small{"-preset", "slow"};
constexpr std::array<std::string_view, 6> kVp9Fastest{"-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1"};
// libvpx keeps no first-pass statistics at the realtime deadline (the second pass then fails
// with "rc_twopass_stats_in.buf not set"): two passes take the quickest "good" step instead.
constexpr std::array<std::string_view, 6> kVp9FastestTwoPass{"-deadline", "good", "-cpu-used", "5", "-row-mt", "1"};
constexpr std::array<std::string_view, 6> kVp9Fast{"-deadline", "good", "-cpu-used", "4", "-row-mt", "1"};
constexpr std::array<std::string_view, 6> kVp9Small{"-deadline", "good", "-cpu-used", "0", "-row-mt", "1"};
constexpr std::array<std::string_view, 6> kAomFastest{"-usage", "realtime", "-cpu-used", "8", "-row-mt", "1"};
constexpr std::array<std::string_view, 4> kAomFast{"-cpu-used", "6", "-row-mt", "1"};
constexpr std::array<std::string_view, 4> kAomSmall{"-cpu-used", "0", "-row-mt", "1"};
constexpr std::array<std::string_view, 2> kSvtFastest{"-preset", "13"};
constexpr std::array<std::string_view, 2> kSvtFast{"-preset", "11"};
constexpr std::array<std::string_view, 2> kSvtSmall{"-preset", "6"};
// The hardware encoders from their documented presets (no GPU to measure them on).
constexpr std::array<std::string_view, 2> kNvencFastest{"-preset", "p1"};
constexpr std::array<std::string_view, 2> kNvencFast{"-preset", "p3"};
constexpr std::array<std::string_view, 2> kNvencSmall{"-preset", "p7"};
constexpr std::array<std::string_view, 2> kQsvFastest{"-preset", "veryfast"};
constexpr std::array<std::string_view, 2> kQsvFast{"-preset", "fast"};
constexpr std::array<std::string_view, 2> kQsvSmall{"-preset", "veryslow"};
constexpr std::array<std::string_view, 2> kAmfFastest{"-quality", "speed"};
constexpr std::array<std::string_view, 2> kAmfFast{"-quality", "balanced"};
// AMF has no level above "quality", which its table row already asks for.
constexpr std::array<std::string_view, 2> kAmfSmall{"-quality", "quality"};

struct SpeedRow {
    std::string_view encoder;
    SpeedArgs fastest, fast, small;
    SpeedArgs fastest_two_pass = {};  // in place of fastest when there are two passes, if not empty
};

constexpr std::array<SpeedRow, 11> kSpeedRows{{
    {"h264_nvenc", kNvencFastest, kNvencFast, kNvencSmall},
    {"hevc_nvenc", kNvencFastest, kNvencFast, kNvencSmall},
    {"h264_qsv", kQsvFastest, kQsvFast, kQsvSmall},
    {"hevc_qsv", kQsvFastest, kQsvFast, kQsvSmall},
    {"h264_amf", kAmfFastest, kAmfFast, kAmfSmall},
    {"hevc_amf", kAmfFastest, kAmfFast, kAmfSmall},
    {"libx264", kX264Fastest, kX264Fast, kX264Small},
    {"libx265", kX265Fastest, kX265Fast, kX265Small},
    {"libvpx-vp9", kVp9Fastest, kVp9Fast, kVp9Small, kVp9FastestTwoPass},
    {"libaom-av1", kAomFastest, kAomFast, kAomSmall},
    {"libsvtav1", kSvtFastest, kSvtFast, kSvtSmall},
}};

// At Fastest and Fast the first encoder goes ahead of the second; libsvtav1 makes no two
// passes in ffmpeg 5.1, so a request for them keeps libaom-av1 (at its own fast row) first.
struct QuickerRow {
    std::string_view quicker;
    std::string_view slower;
    bool makes_two_passes;
};
constexpr std::array<QuickerRow, 1> kQuicker{{{"libsvtav1", "libaom-av1", false}}};

}  // namespace

std::optional<EncoderSpeed> encoder_speed_from_name(std::string_view name) {
    auto it = std::find(kEncoderSpeedNames.begin(), kEncoderSpeedNames.end(), name);
    if (it == kEncoderSpeedNames.end()) return std::nullopt;
    return static_cast<EncoderSpeed>(it - kEncoderSpeedNames.begin());
}

std::string_view encoder_speed_name(EncoderSpeed speed) { return kEncoderSpeedNames[static_cast<std::size_t>(speed)]; }

std::span<const std::string_view> speed_arguments(std::string_view encoder, EncoderSpeed speed, bool two_passes) {
    auto row = std::find_if(kSpeedRows.begin(), kSpeedRows.end(), [&](const SpeedRow& r) { return r.encoder == encoder; });
    if (row == kSpeedRows.end()) return {};
    switch (speed) {
        case EncoderSpeed::Fastest: return two_passes && !row->fastest_two_pass.empty() ? row->fastest_two_pass : row->fastest;
        case EncoderSpeed::Fast: return row->fast;
        case EncoderSpeed::Small: return row->small;
        case EncoderSpeed::Standard: break;
    }
    return {};
}

void apply_speed(std::vector<std::string>& args, std::string_view encoder, EncoderSpeed speed, bool two_passes) {
    auto extra = speed_arguments(encoder, speed, two_passes);
    for (std::size_t i = 0; i + 1 < extra.size(); i += 2) {
        // Only option names are matched: a value is never taken for an option.
        bool replaced = false;
        for (std::size_t j = 0; j + 1 < args.size(); j += 2) {
            if (args[j] != extra[i]) continue;
            args[j + 1] = std::string(extra[i + 1]);
            replaced = true;
            break;
        }
        if (!replaced) {
            args.emplace_back(extra[i]);
            args.emplace_back(extra[i + 1]);
        }
    }
}

std::vector<std::string_view> speed_candidate_order(std::span<const std::string_view> candidates, EncoderSpeed speed,
                                                    bool two_passes_wanted) {
    std::vector<std::string_view> order(candidates.begin(), candidates.end());
    if (speed != EncoderSpeed::Fastest && speed != EncoderSpeed::Fast) return order;
    for (const auto& row : kQuicker) {
        if (two_passes_wanted && !row.makes_two_passes) continue;
        auto quicker = std::find(order.begin(), order.end(), row.quicker);
        auto slower = std::find(order.begin(), order.end(), row.slower);
        if (quicker == order.end() || slower == order.end() || quicker < slower) continue;
        std::rotate(slower, quicker, quicker + 1);
    }
    return order;
}

}  // namespace mavrix
