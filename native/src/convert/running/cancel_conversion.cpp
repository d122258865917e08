#include "convert/running/cancel_conversion.hpp"

#include <unistd.h>

#include "convert/running/inflight_record.hpp"
#include "convert/running/pass_log.hpp"
#include "convert/running/pass_runner.hpp"

namespace mavrix {

Result<CancelOutcome> cancel_conversion(ConversionState& state, std::optional<std::uint64_t> job_id) {
    auto slot = state.child.lock();
    if (slot.damaged()) return fail(kLockFailureText);
    if (!slot->job_active && !slot->child) return CancelOutcome::NothingRuns;
    if (job_id && *job_id != slot->job_id) return CancelOutcome::OtherJob;
    if (slot->child) {
        // Kill and reap under the lock: the pass then finds the slot empty and its child gone.
        std::optional<Child> child;
        child.swap(slot->child);
        stop_and_reap(*child);
    } else if (slot->job_active) {
        // Between passes (or before the first): the job stops before its next pass.
        slot->cancel_requested = true;
    }
    return CancelOutcome::Stopped;
}

std::string cancel_too_late_text(std::uint64_t job_id) {
    return "Annullamento ignorato: la conversione " + std::to_string(job_id) + " è già terminata";
}

Result<void> stop_conversion_at_quit(ConversionState& state) {
    // Done even on a damaged lock: the process is ending, and what the slot names is ours.
    auto slot = state.child.lock();
    if (slot->child) {
        std::optional<Child> child;
        child.swap(slot->child);
        stop_and_reap(*child);
    }
    for (auto* temp : {&slot->output_temp, &slot->held_output_temp, &slot->index_temp}) {
        if (!*temp) continue;
        ::unlink((*temp)->c_str());
        temp->reset();
    }
    // The job's thread would remove them after the pass, but the process ends first.
    if (slot->pass_log) {
        remove_pass_log_files(*slot->pass_log);
        slot->pass_log.reset();
    }
    if (slot->job_active) slot->cancel_requested = true;
    if (slot.damaged()) return fail(kLockFailureText);
    return note_in_flight(InFlight{}, slot->inflight_lane);  // nothing is in flight any more
}

}  // namespace mavrix
