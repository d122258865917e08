#pragma once
// "Dimensione massima": the video bitrate that makes a conversion fit in a size, the refusal
// when no usable picture fits, and the bitrate of the one re-run of the last pass when the
// first result came out larger. Pure arithmetic; the page's script mirrors it
// (src/controller/pure/target-size.js), and one table of cases checks both.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/result.hpp"

namespace mavrix {

// Sizes the user types are in MB of 1,000,000 bytes: a file that fits a limit read either
// way (10^6 or 2^20) fits this one.
inline constexpr double kBytesPerMegabyte = 1'000'000.0;

// Below these video rates the picture is useless (blocks, smears) whatever the codec; by
// the output's picture height, each row serving heights up to its own.
inline constexpr std::uint32_t kVideoFloorKbps144p = 30;
inline constexpr std::uint32_t kVideoFloorKbps240p = 60;
inline constexpr std::uint32_t kVideoFloorKbps360p = 100;
inline constexpr std::uint32_t kVideoFloorKbps480p = 150;
inline constexpr std::uint32_t kVideoFloorKbps720p = 300;
inline constexpr std::uint32_t kVideoFloorKbps1080p = 500;
inline constexpr std::uint32_t kVideoFloorKbps1440p = 900;
inline constexpr std::uint32_t kVideoFloorKbps2160p = 1500;

struct VideoFloor {
    std::uint32_t height;
    std::uint32_t kbps;
};
std::span<const VideoFloor> video_floors();

// The floor for an output height; an unknown height takes the smallest row, a height above
// the table the largest.
std::uint32_t video_floor_kbps(std::optional<std::uint32_t> output_height);

// What a container adds to the streams it holds: headers (fixed), a sample-table entry or
// block header per packet (so much per second of video and audio packets), and interleaving
// and index (a share of the payload).
struct ContainerOverhead {
    std::string_view container;
    std::uint32_t fixed_bytes;
    std::uint32_t bytes_per_second;
    double share;
};
std::span<const ContainerOverhead> container_overheads();
// The row of a container; an unknown one is counted generously.
const ContainerOverhead& container_overhead(std::string_view container);

// The plan aims this far under the size, for the encoders' own inaccuracy; the re-run aims
// further under.
inline constexpr double kTargetAim = 0.97;
inline constexpr double kRerunAim = 0.93;

struct TargetSizeInput {
    double target_mb = 0;
    double duration_seconds = 0;           // what is converted: the trim range when active
    std::vector<std::uint32_t> audio_kbps;  // each audio track written, at its rate
    std::string container;
    std::optional<std::uint32_t> output_height;  // the picture's height once scaled
    std::optional<std::uint32_t> source_video_kbps;  // what the source's video spends, when told
    std::optional<std::uint32_t> default_quality_kbps;  // what the encoder spends at its default quality, when known
};

// The size in bytes (rounded down).
std::uint64_t target_bytes(double target_mb);

// The most a size limit lets the video spend: the source's rate, or the encoder's default
// quality when that is lower (or the one of them that is known; the estimate never under the
// floor of the output's height); nothing when neither is.
std::optional<std::uint32_t> kept_rate_kbps(const TargetSizeInput& input);

// The size is a limit, not a size to reach: whether that rate is no more than what fills it.
// The plan then keeps it instead of raising it.
bool source_fits_target(const TargetSizeInput& input);

// The video bitrate (kbps) that fills the size, never above the source's own, or the refusal:
// the audio alone does not fit, or the video would fall under its floor. Both texts name the
// smallest size that can be reached. The input's target and duration must be finite and above
// zero (checked before).
Result<std::uint32_t> target_video_kbps(const TargetSizeInput& input);

// The form's words when the source's rate is kept: "Il file è già sotto 25 MB: nessun aumento
// di bitrate".
std::string already_under_text(double target_mb);
// Its words when the source is over the size but the default quality's rate fits under it.
std::string default_quality_under_text(double target_mb);
// The words for a plan that keeps the rate: the first when the source itself fits, else the second.
std::string kept_rate_text(const TargetSizeInput& input);

// The size the conversion takes with the video at its floor, in bytes.
std::uint64_t smallest_reachable_bytes(const TargetSizeInput& input);

// Megabytes rounded up, so that asking for the amount shown is accepted: two decimals under
// 10 MB, one under 1000 MB, none from there ("0.27", "12.5", "1500").
std::string megabytes_text(std::uint64_t bytes);
// A size the user typed, as typed back ("25", "9.5").
std::string target_text(double target_mb);

// The bitrate for the one re-run of the last pass, when the first result measured
// `measured_bytes`, more than the size: the video's share of the result shrinks by the excess
// (the audio and the container's framing do not). At least 1.
std::uint32_t rerun_video_kbps(const TargetSizeInput& input, std::uint32_t first_kbps, std::uint64_t measured_bytes);

// The log line of the re-run: "Il file pesa 27.31 MB, più della dimensione massima di 25 MB:
// ripeto l'ultimo pass a 2310 kbps".
std::string rerun_notice(const TargetSizeInput& input, std::uint64_t measured_bytes, std::uint32_t next_kbps);

}  // namespace mavrix
