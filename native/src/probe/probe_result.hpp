#pragma once
// The answer of probe_media: what was learnt of the input, null where nothing was.
#include <cstdint>
#include <optional>

#include "host/json.hpp"

namespace mavrix {

struct ProbeResult {
    std::optional<double> duration_seconds;
    std::optional<std::uint64_t> size_bytes;
    std::optional<std::uint64_t> bitrate_bps;
};

// Members in order; a non-finite duration becomes null.
Json to_json(const ProbeResult& result);

}  // namespace mavrix
