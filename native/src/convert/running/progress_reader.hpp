#pragma once
// Reading ffmpeg's pipes: bytes into lines, and the "-progress" key=value stream into
// progress payloads. Pure state machines; the pass runner does the reading and emitting.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/events.hpp"

namespace mavrix {

// Splits a byte stream into lines at line feeds, dropping the line feed and a carriage
// return just before it. Lines are handed on as raw bytes (not necessarily UTF-8).
class LineSplitter {
public:
    // Calls on_line for every complete line in the chunk; false from on_line stops early
    // and makes push return false.
    bool push(std::string_view chunk, const std::function<bool(std::string_view)>& on_line);
    // The final line without a line feed, if any.
    std::optional<std::string> finish();

private:
    std::string pending_;
};

// "+"/"-" then decimal digits only, within the signed 64-bit range.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

class ProgressReader {
public:
    ProgressReader(std::optional<double> duration_seconds, double offset, double weight)
        : duration_(duration_seconds), offset_(offset), weight_(weight) {}

    struct Step {
        std::optional<ProgressPayload> emit;  // one per "progress" line
        bool stop = false;                    // "progress=end": read no further
    };

    // One raw line of standard output.
    Step feed(std::string_view raw_line);

private:
    std::optional<double> duration_;
    double offset_;
    double weight_;
    double out_time_ = 0.0;
    std::optional<std::string> speed_;
};

}  // namespace mavrix
