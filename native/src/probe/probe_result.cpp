/*
 * Writes a probe's answer as a JSON object whose five keys are present even when nothing was
 * learnt, so readers test for null, not for a missing key.
 */
#include "probe/probe_result.hpp"

#include "host/events.hpp"

namespace mavrix {

Json to_json(const ProbeResult& r) {
    Json j = Json::object();
    j["duration_seconds"] = r.duration_seconds ? finite_or_null(*r.duration_seconds) : Json(nullptr);
    j["size_bytes"] = r.size_bytes ? Json(*r.size_bytes) : Json(nullptr);
    j["bitrate_bps"] = r.bitrate_bps ? Json(*r.bitrate_bps) : Json(nullptr);
    j["streams"] = to_json(r.streams);
    j["chapter_count"] = r.chapter_count ? Json(*r.chapter_count) : Json(nullptr);
    return j;
}

}  // namespace mavrix
