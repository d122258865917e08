#include "convert/snapshot/snapshot_naming.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "convert/snapshot/siphash.hpp"

namespace mavrix {

double quantise_snapshot_time(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return 0.0;
    const double doubled = seconds * 2;
    // Past 2^52 every double is whole already; doubling could overflow to infinity.
    if (!std::isfinite(doubled)) return seconds;
    // Adding +0 turns a requested -0 into 0, so "-ss" never reads "-0.000".
    return std::round(doubled) / 2 + 0.0;
}

std::uint64_t snapshot_milliseconds(double quantised_seconds) {
    const double ms = std::round(quantised_seconds * 1000);
    if (std::isnan(ms) || ms <= 0) return 0;
    // 2^64 is exact as a double; anything at or above it saturates.
    if (ms >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(ms);
}

std::uint64_t snapshot_cache_key(std::string_view input_path) {
    std::string bytes;
    bytes.reserve(input_path.size() + 1);
    bytes.append(input_path);
    bytes.push_back('\xff');
    return siphash_1_3(bytes);
}

std::string snapshot_file_name(std::uint64_t cache_key, std::uint64_t milliseconds) {
    return "vexo_trim_" + std::to_string(cache_key) + "_" + std::to_string(milliseconds) + ".jpg";
}

bool is_snapshot_file_name(std::string_view name) {
    constexpr std::string_view kPrefix = "vexo_trim_";
    constexpr std::string_view kSuffix = ".jpg";
    if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
        return false;
    std::string_view middle = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    auto digits = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    auto split = middle.find('_');
    return split != std::string_view::npos && digits(middle.substr(0, split)) && digits(middle.substr(split + 1));
}

std::string seconds_text(double seconds) {
    // to_chars ignores the locale: the window's Italian locale would otherwise write "12,500".
    std::array<char, 400> buf{};  // the largest double has 309 digits
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), seconds, std::chars_format::fixed, 3);
    if (ec != std::errc()) return "0.000";
    return std::string(buf.data(), end);
}

}  // namespace mavrix
