#pragma once
// Reading the duration of MP4 and QuickTime files directly, from their moov box.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace mavrix {

struct Mp4Candidate {
    std::uint64_t start;  // offset of the box within the buffer searched
    std::uint64_t size;   // size of the whole box
};

std::optional<double> mp4_duration_seconds(const std::filesystem::path& path);

// The same reader with other limits than the 4 MiB window and the 64 MiB moov, so the
// window boundaries can be exercised with small files (tests, fuzzing).
std::optional<double> mp4_duration_seconds_with_limits(const std::filesystem::path& path, std::uint64_t window,
                                                       std::uint64_t max_moov);
std::optional<Mp4Candidate> mp4_find_moov_in_buf(const std::uint8_t* buf, std::size_t len, bool from_end);
std::optional<double> mp4_duration_from_moov(const std::uint8_t* box, std::size_t len);

}  // namespace mavrix
