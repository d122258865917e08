#include "convert/planning/target_size.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace mavrix {

namespace {

constexpr std::array<VideoFloor, 8> kFloors{{
    {144, kVideoFloorKbps144p},
    {240, kVideoFloorKbps240p},
    {360, kVideoFloorKbps360p},
    {480, kVideoFloorKbps480p},
    {720, kVideoFloorKbps720p},
    {1080, kVideoFloorKbps1080p},
    {1440, kVideoFloorKbps1440p},
    {2160, kVideoFloorKbps2160p},
}};

// Measured by remuxing the same streams (video up to 60 fps, AAC or Opus audio): about 8 bytes
// a packet in MP4 and MOV sample tables, 7 in Matroska and WebM block headers, and a header of
// about a kilobyte; rounded up.
constexpr std::array<ContainerOverhead, 4> kOverheads{{
    {"mp4", 1500, 700, 0.003},
    {"mov", 1500, 700, 0.003},
    {"mkv", 1500, 600, 0.003},
    {"webm", 1500, 600, 0.003},
}};
constexpr ContainerOverhead kUnknownContainer{"", 4000, 1000, 0.01};


double audio_total_kbps(const TargetSizeInput& input) {
    double total = 0;
    for (auto kbps : input.audio_kbps) total += kbps;
    return total;
}

// Bytes of a stream of `kbps` over the converted duration.
double stream_bytes(double kbps, double seconds) { return kbps * 1000.0 * seconds / 8.0; }

// The whole file for a video rate: streams, then the container around them.
double fixed_overhead(const TargetSizeInput& input) {
    const auto& overhead = container_overhead(input.container);
    return overhead.fixed_bytes + overhead.bytes_per_second * input.duration_seconds;
}

double file_bytes(const TargetSizeInput& input, double video_kbps) {
    double payload = stream_bytes(video_kbps + audio_total_kbps(input), input.duration_seconds);
    return fixed_overhead(input) + (1.0 + container_overhead(input.container).share) * payload;
}

// The video rate whose file is `bytes` (may be zero or negative: the rest does not fit).
double video_kbps_for(const TargetSizeInput& input, double bytes) {
    double payload = (bytes - fixed_overhead(input)) / (1.0 + container_overhead(input.container).share);
    return payload * 8.0 / (1000.0 * input.duration_seconds) - audio_total_kbps(input);
}

std::string shortest(double value) {
    std::array<char, 64> buf{};
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    if (ec != std::errc()) return "?";
    return std::string(buf.data(), end);
}

// `units` hundredths (or tenths) as "12.34" (or "12.3").
std::string fixed_text(std::uint64_t units, int decimals) {
    std::uint64_t scale = decimals == 2 ? 100 : 10;
    std::string fraction = std::to_string(units % scale);
    while (static_cast<int>(fraction.size()) < decimals) fraction.insert(fraction.begin(), '0');
    return std::to_string(units / scale) + "." + fraction;
}

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return a / b + (a % b != 0); }

std::string height_text(std::optional<std::uint32_t> height) {
    if (!height) return "";
    return " per un video alto " + std::to_string(*height) + " pixel";
}

}  // namespace

std::span<const VideoFloor> video_floors() { return kFloors; }
std::span<const ContainerOverhead> container_overheads() { return kOverheads; }

std::uint32_t video_floor_kbps(std::optional<std::uint32_t> output_height) {
    if (!output_height) return kFloors.front().kbps;
    for (const auto& row : kFloors)
        if (*output_height <= row.height) return row.kbps;
    return kFloors.back().kbps;
}

const ContainerOverhead& container_overhead(std::string_view container) {
    for (const auto& row : kOverheads)
        if (row.container == container) return row;
    return kUnknownContainer;
}

std::uint64_t target_bytes(double target_mb) {
    double bytes = std::floor(target_mb * kBytesPerMegabyte);
    if (!(bytes > 0)) return 0;
    if (bytes >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(bytes);
}

std::uint64_t smallest_reachable_bytes(const TargetSizeInput& input) {
    double bytes = std::ceil(file_bytes(input, video_floor_kbps(input.output_height)) / kTargetAim);
    return static_cast<std::uint64_t>(std::max(bytes, 0.0));
}

namespace {

double filling_video_kbps(const TargetSizeInput& input) {
    return std::floor(video_kbps_for(input, static_cast<double>(target_bytes(input.target_mb)) * kTargetAim));
}

}  // namespace

std::optional<std::uint32_t> kept_rate_kbps(const TargetSizeInput& input) {
    // The estimate is a guess from the picture's size alone: never a rate under the useful floor.
    std::optional<std::uint32_t> estimate;
    if (input.default_quality_kbps && *input.default_quality_kbps > 0)
        estimate = std::max(*input.default_quality_kbps, video_floor_kbps(input.output_height));
    std::optional<std::uint32_t> kept;
    for (const auto& rate : {input.source_video_kbps, estimate})
        if (rate && *rate > 0 && (!kept || *rate < *kept)) kept = rate;
    return kept;
}

bool source_fits_target(const TargetSizeInput& input) {
    const auto kept = kept_rate_kbps(input);
    return kept && *kept <= filling_video_kbps(input);
}

std::string already_under_text(double target_mb) {
    return "Il file è già sotto " + target_text(target_mb) + " MB: nessun aumento di bitrate";
}

std::string default_quality_under_text(double target_mb) {
    return "Alla qualità predefinita il file resta sotto " + target_text(target_mb) + " MB: nessun aumento di bitrate";
}

std::string kept_rate_text(const TargetSizeInput& input) {
    const bool source_under = input.source_video_kbps && *input.source_video_kbps > 0 &&
                              *input.source_video_kbps <= filling_video_kbps(input);
    return source_under ? already_under_text(input.target_mb) : default_quality_under_text(input.target_mb);
}

Result<std::uint32_t> target_video_kbps(const TargetSizeInput& input) {
    // A file under the limit is never inflated to fill it.
    if (source_fits_target(input)) return *kept_rate_kbps(input);
    const double video = filling_video_kbps(input);
    const std::uint32_t floor = video_floor_kbps(input.output_height);
    const std::string reachable =
        ". La dimensione più piccola raggiungibile è " + megabytes_text(smallest_reachable_bytes(input)) + " MB.";
    if (video <= 0 && !input.audio_kbps.empty())
        return fail("Dimensione massima non raggiungibile: l'audio da solo occupa più di " + target_text(input.target_mb) +
                    " MB" + reachable);
    if (video < floor)
        return fail("Dimensione massima non raggiungibile: il video scenderebbe a " +
                    std::to_string(static_cast<std::uint64_t>(std::max(video, 0.0))) + " kbps, sotto il minimo utile di " +
                    std::to_string(floor) + " kbps" + height_text(input.output_height) + reachable);
    constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(std::min(video, kMax));
}

std::string megabytes_text(std::uint64_t bytes) {
    if (bytes < 10'000'000) return fixed_text(ceil_div(bytes, 10'000), 2);
    if (bytes < 1'000'000'000) return fixed_text(ceil_div(bytes, 100'000), 1);
    return std::to_string(ceil_div(bytes, 1'000'000));
}

std::string target_text(double target_mb) { return shortest(target_mb); }

std::uint32_t rerun_video_kbps(const TargetSizeInput& input, std::uint32_t first_kbps, std::uint64_t measured_bytes) {
    // The video rate the first result behaved as, and the one that fills the size with the
    // re-run's margin: the first rate scales by their ratio.
    const double behaved = video_kbps_for(input, static_cast<double>(measured_bytes));
    const double wanted = video_kbps_for(input, static_cast<double>(target_bytes(input.target_mb)) * kRerunAim);
    double scale = behaved > 0 ? wanted / behaved : 0;
    // A result whose video seems to weigh nothing (an audio far over its rate): scale the whole.
    if (!(behaved > 0) || !(scale > 0))
        scale = static_cast<double>(target_bytes(input.target_mb)) * kRerunAim / static_cast<double>(measured_bytes);
    double next = std::floor(first_kbps * std::min(scale, 1.0));
    if (next >= first_kbps) next = first_kbps > 1 ? first_kbps - 1.0 : 1.0;
    return static_cast<std::uint32_t>(std::max(next, 1.0));
}

std::string rerun_notice(const TargetSizeInput& input, std::uint64_t measured_bytes, std::uint32_t next_kbps) {
    return "Il file pesa " + megabytes_text(measured_bytes) + " MB, più della dimensione massima di " +
           target_text(input.target_mb) + " MB: ripeto l'ultimo pass a " + std::to_string(next_kbps) + " kbps";
}

}  // namespace mavrix
