/*
 * Chooses what to do with a connection waiting to be accepted, purely from a snapshot of the open
 * ones, the limits and the time passed in. admit tries its outcomes in order of preference: a free
 * place, another connection's place, an extra place over the limit, then waiting. room_returns_at
 * gives the time from which a silent connection's grace no longer stands in the way.
 */
#include "shell/file_server_admission.hpp"

#include <algorithm>

namespace mavrix::shell {

namespace {

std::size_t count_places(std::span<const PlaceView> places, bool over_limit) {
    return static_cast<std::size_t>(
        std::count_if(places.begin(), places.end(), [&](const PlaceView& p) { return p.over_limit == over_limit; }));
}

// A silent connection still in its grace: a place that frees soon, which a newcomer waits for.
bool place_freeing_soon(std::span<const PlaceView> places, const AdmissionLimits& limits,
                        ServerClock::time_point now) {
    // Uses the same bound as displaceable: a silent connection exactly as old as the grace no
    // longer counts here and may be displaced there.
    return std::any_of(places.begin(), places.end(), [&](const PlaceView& p) {
        return silent(p) && now - p.accepted < limits.displace_grace;
    });
}

// The place a newcomer may take: one that lingers, else the newest silent one past its grace
// with nothing waiting unread.
std::optional<std::size_t> displaceable(std::span<const PlaceView> places, const AdmissionLimits& limits,
                                        ServerClock::time_point now) {
    std::optional<std::size_t> newest;
    for (std::size_t i = 0; i < places.size(); ++i) {
        const PlaceView& p = places[i];
        // Displacing an over-limit connection would not free a place within the limit.
        if (p.over_limit) continue;
        if (p.lingering) return i;
        if (!silent(p) || now - p.accepted < limits.displace_grace || p.unread) continue;
        if (!newest || p.accepted > places[*newest].accepted) newest = i;
    }
    return newest;
}

}  // namespace

bool silent(const PlaceView& place) { return !place.over_limit && !place.answering && !place.received; }

// At least 1, since a limit below 4 would otherwise divide down to 0 and nothing would be
// accepted.
std::size_t accept_batch(const AdmissionLimits& limits) { return std::max<std::size_t>(1, limits.max_connections / 4); }

std::size_t over_limit_room(const AdmissionLimits& limits) {
    return std::max<std::size_t>(1, limits.max_connections / 4);
}

Admission admit(std::span<const PlaceView> places, const AdmissionLimits& limits, ServerClock::time_point now) {
    if (count_places(places, false) < limits.max_connections) return {Admission::Kind::Take};
    // The index refers to places as passed in, so the caller must keep its connections in the same
    // order.
    if (auto displaced = displaceable(places, limits, now)) return {Admission::Kind::Displace, *displaced};
    if (count_places(places, true) < over_limit_room(limits) && !place_freeing_soon(places, limits, now))
        return {Admission::Kind::OverLimit};
    return {Admission::Kind::Wait};
}

std::optional<ServerClock::time_point> room_returns_at(std::span<const PlaceView> places,
                                                       const AdmissionLimits& limits) {
    std::optional<ServerClock::time_point> at;
    // The earliest end of a grace wins: with a grace of 20 ms and silent arrivals at 100 and 110,
    // the answer is 120. Without a silent place it stays empty.
    for (const PlaceView& p : places)
        if (silent(p)) at = std::min(at.value_or(ServerClock::time_point::max()), p.accepted + limits.displace_grace);
    return at;
}

}  // namespace mavrix::shell
