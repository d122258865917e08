/*
 * Turns run claims to and from JSON and judges claims by whether their process still lives, so a
 * running item left by a dead process is shown as interrupted while the stored item keeps its
 * state.
 */
#include "queue/queue_claims.hpp"

namespace mavrix {

Json to_json(const RunClaim& run) {
    Json j = to_json(run.owner);
    j["stop"] = run.stop;
    return j;
}

// The owner's fields and "stop" share one flat object. A missing "stop" reads as false, but one
// that is not a boolean refuses the whole claim.
Result<RunClaim> run_claim_from_json(const Json& value) {
    auto owner = identity_from_json(value);
    if (!owner) return fail(owner.error());
    RunClaim run{std::move(owner).value(), false};
    if (auto stop = value.find("stop"); stop != value.end()) {
        if (!stop->is_boolean()) return fail("\"stop\" deve essere un booleano");
        run.stop = stop->get<bool>();
    }
    return run;
}

ItemState effective_state(const QueueItem& item) {
    if (item.state != ItemState::Running) return item.state;
    return item.claim && is_alive(*item.claim) ? ItemState::Running : ItemState::Interrupted;
}

bool claimed_by_other(const std::optional<ProcessIdentity>& owner) {
    return owner && !(*owner == self_identity()) && is_alive(*owner);
}

bool running_elsewhere(const QueueItem& item) { return item.state == ItemState::Running && claimed_by_other(item.claim); }

Json item_view(const QueueItem& item) {
    Json j = to_json(item);
    j.erase("claim");
    j["state"] = std::string(item_state_name(effective_state(item)));
    if (running_elsewhere(item)) j["elsewhere"] = true;
    return j;
}

}  // namespace mavrix
