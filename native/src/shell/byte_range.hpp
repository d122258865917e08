#pragma once
// Reading an HTTP Range header for one file, so the video element can seek.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mavrix::shell {

struct RangeAnswer {
    enum class Kind {
        Whole,          // 200 with the whole file: no header, or one we do not serve by range
        Partial,        // 206 with bytes first..last
        Unsatisfiable,  // 416
    };
    Kind kind = Kind::Whole;
    std::uint64_t first = 0;  // Partial: both inclusive
    std::uint64_t last = 0;
};

// One "bytes=" range (first-last, first-, or -suffix) against a file of the given size.
// A header that does not parse, or that asks for several ranges, is ignored (Whole).
RangeAnswer answer_range(std::optional<std::string_view> header, std::uint64_t size);

// "bytes first-last/size" for a 206, "bytes */size" for a 416.
std::string content_range(const RangeAnswer& answer, std::uint64_t size);

}  // namespace mavrix::shell
