#pragma once
// Claims of a queue folder shared by several machines. An item's attempt n is claimed by
// creating work/claims/<id>.<n>.json exclusively; the file is a lease: it names the host, the
// process, the attempt and an expiry, and its worker renews it while it converts. Nothing here
// takes a lock or appends to a shared file (neither is safe on common network file systems).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "host/json.hpp"
#include "host/process_identity.hpp"
#include "host/result.hpp"

namespace mavrix {

struct Lease {
    std::string host;
    ProcessIdentity owner;
    unsigned attempt = 1;
    std::int64_t expires_ms = 0;  // wall clock, milliseconds since the epoch
    bool operator==(const Lease&) const = default;
};

Json to_json(const Lease& lease);
Result<Lease> lease_from_json(const Json& value);

// How a worker names itself and how long its leases last.
struct WorkSettings {
    std::string host;
    std::chrono::milliseconds lease{std::chrono::seconds(60)};
    // Added before a lease of another host counts as expired: network file systems cache what
    // they show of a file for a while, and clocks differ a little.
    std::chrono::milliseconds margin{std::chrono::seconds(30)};
    unsigned max_attempts = 3;
};

// This machine's name, and the leases' lengths; the test-only MAVRIX_TEST_HOST and
// MAVRIX_TEST_LEASE_MS (read once) make a worker appear as another host and shorten its leases.
const WorkSettings& work_settings();

std::int64_t now_ms();

// What a claim's lease says of its item, as seen by `self` at `now`.
enum class LeaseView { Live, Abandoned };
LeaseView view_lease(const Lease& lease, const WorkSettings& self, std::int64_t now);

}  // namespace mavrix
