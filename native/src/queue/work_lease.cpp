/*
 * Defines the lease that backs a claim: its JSON form, the settings behind its length, and the
 * judgement whether its holder still counts as alive. Settings are read once per process and
 * shared by writers and readers of leases.
 */
#include "queue/work_lease.hpp"

#include <unistd.h>

#include <cstdlib>
#include <limits>

namespace mavrix {

Json to_json(const Lease& lease) {
    return Json{{"host", lease.host}, {"owner", to_json(lease.owner)}, {"attempt", lease.attempt},
                {"expires_ms", lease.expires_ms}};
}

Result<Lease> lease_from_json(const Json& value) {
    if (!value.is_object()) return fail("lease non valido");
    Lease lease;
    auto host = value.find("host");
    auto attempt = value.find("attempt");
    auto expires = value.find("expires_ms");
    auto owner = value.find("owner");
    // Every field is checked before any is read, so a truncated or foreign file gives an error
    // instead of an exception. A negative attempt is refused as well.
    if (host == value.end() || !host->is_string() || attempt == value.end() || !attempt->is_number_unsigned() ||
        expires == value.end() || !expires->is_number_integer() || owner == value.end())
        return fail("lease incompleto");
    auto identity = identity_from_json(*owner);
    if (!identity) return fail(identity.error());
    lease.host = host->get<std::string>();
    lease.attempt = attempt->get<unsigned>();
    lease.expires_ms = expires->get<std::int64_t>();
    lease.owner = std::move(identity).value();
    return lease;
}

namespace {

std::string machine_name() {
    char name[256] = {};
    // The zeroed buffer with one byte held back keeps the name terminated even if it was cut
    // short.
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

std::optional<long> test_number(const char* variable) {
    const char* text = std::getenv(variable);
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value <= 0) return std::nullopt;
    return value;
}

}  // namespace

const WorkSettings& work_settings() {
    // Initialised once, at the first call, even with several threads; later changes to the
    // environment have no effect.
    static const WorkSettings settings = [] {
        WorkSettings s;
        const char* host = std::getenv("MAVRIX_TEST_HOST");
        s.host = host && *host ? host : machine_name();
        if (auto lease = test_number("MAVRIX_TEST_LEASE_MS")) {
            s.lease = std::chrono::milliseconds(*lease);
            // A test lease of 2000 ms gets a margin of 1000 ms.
            s.margin = std::chrono::milliseconds(*lease / 2);
        }
        return s;
    }();
    return settings;
}

std::int64_t now_ms() {
    // Wall-clock time, because expiries are compared between machines, and a steady clock has no
    // common origin.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

LeaseView view_lease(const Lease& lease, const WorkSettings& self, std::int64_t now) {
    // On this host a dead claimant is known at once; elsewhere only its expiry tells.
    if (lease.host == self.host && lease.owner.boot == self_identity().boot)
        return is_alive(lease.owner) ? LeaseView::Live : LeaseView::Abandoned;
    // With expiry at 10000 and a margin of 500, the lease is live up to 10500. The margin absorbs
    // small differences between the machines' clocks.
    return now > lease.expires_ms + self.margin.count() ? LeaseView::Abandoned : LeaseView::Live;
}

}  // namespace mavrix
