/*
 * Builds the JSON for a progress payload, with null for a percentage or time that is infinite or
 * not a number.
 */
#include "host/events.hpp"

#include <cmath>

namespace mavrix {

Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json to_json(const ProgressPayload& p) {
    Json j = Json::object();
    j["percent"] = finite_or_null(p.percent);
    j["out_time_seconds"] = finite_or_null(p.out_time_seconds);
    j["speed"] = p.speed ? Json(*p.speed) : Json(nullptr);
    return j;
}

}  // namespace mavrix
