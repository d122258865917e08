#pragma once
// The answer of probe_media: what was learnt of the input, null where nothing was.
#include <cstdint>
#include <optional>

#include "host/json.hpp"
#include "probe/media_streams.hpp"

namespace mavrix {

struct ProbeResult {
    std::optional<double> duration_seconds;
    std::optional<std::uint64_t> size_bytes;
    std::optional<std::uint64_t> bitrate_bps;
    // After the three above: null when no tool told (not the same as an empty list).
    std::optional<MediaStreams> streams;
    std::optional<std::uint64_t> chapter_count;
};

// Members in order; a non-finite duration becomes null.
Json to_json(const ProbeResult& result);

}  // namespace mavrix
