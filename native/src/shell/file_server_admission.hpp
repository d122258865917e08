#pragma once
// Which connection the local-file server takes next, and whose place it takes: decided on a
// plain picture of the open connections and a given instant, so that every case is a row of
// a table rather than a race against a clock.
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>

namespace mavrix::shell {

using ServerClock = std::chrono::steady_clock;

// What the policy sees of one open connection.
struct PlaceView {
    bool over_limit = false;  // taken beyond the limit, to be answered 503
    bool answering = false;   // a reply is going out (or went out, when it lingers)
    bool received = false;    // it has sent something
    bool lingering = false;   // answered and closing: its place is as good as free
    bool unread = false;      // bytes have arrived that are not read yet
    ServerClock::time_point accepted;
};

struct AdmissionLimits {
    std::size_t max_connections;
    std::chrono::milliseconds displace_grace;  // a connection is not displaced before this
};

// At the limit a newcomer displaces a connection that lingers, else the newest that has sent
// nothing after its grace (a flood displaces itself, not what was open before it). When every
// place holds a request, a few more are taken beyond the limit only to be answered 503; while a
// place may free soon (a silent connection still in its grace), a newcomer waits in the backlog.
struct Admission {
    enum class Kind { Take, Displace, OverLimit, Wait };
    Kind kind = Kind::Wait;
    std::size_t displaced = 0;  // Displace: the index of the connection whose place it takes
};
Admission admit(std::span<const PlaceView> places, const AdmissionLimits& limits, ServerClock::time_point now);

// A connection that has sent nothing and is not answered: it may be displaced once its grace ends.
bool silent(const PlaceView& place);

// When, while nothing can be taken, a place may come back: the end of the earliest grace of a
// silent connection; nothing when none is silent.
std::optional<ServerClock::time_point> room_returns_at(std::span<const PlaceView> places,
                                                       const AdmissionLimits& limits);

// Connections taken in one pass of the loop, and taken beyond the limit at most: a quarter of
// the limit (at least one).
std::size_t accept_batch(const AdmissionLimits& limits);
std::size_t over_limit_room(const AdmissionLimits& limits);

}  // namespace mavrix::shell
