#pragma once
// Pure pieces of the trim snapshot: the half-second quantising, the cache key and the
// file name "vexo_trim_{key}_{ms}.jpg", and ffmpeg's three-decimal time text.
#include <cstdint>
#include <string>
#include <string_view>

namespace mavrix {

// Rounded to the nearest half second, halves away from zero; a negative, NaN or
// infinite time gives 0 (never -0).
double quantise_snapshot_time(double seconds);

// A quantised time in whole milliseconds, rounded halves away from zero and saturated
// to the unsigned 64-bit range (NaN gives 0).
std::uint64_t snapshot_milliseconds(double quantised_seconds);

// SipHash-1-3 with the all-zero key over the path's bytes exactly as received, then one 0xFF byte.
std::uint64_t snapshot_cache_key(std::string_view input_path);

std::string snapshot_file_name(std::uint64_t cache_key, std::uint64_t milliseconds);

// Whether a file name has that form: "vexo_trim_", decimal digits, "_", decimal digits, ".jpg".
bool is_snapshot_file_name(std::string_view name);

// Seconds as a plain decimal with exactly three decimals ("12.500").
std::string seconds_text(double seconds);

}  // namespace mavrix
