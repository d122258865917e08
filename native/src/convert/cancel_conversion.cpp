#include "convert/cancel_conversion.hpp"

#include <unistd.h>

#include "convert/inflight_record.hpp"
#include "convert/job.hpp"
#include "convert/pass_runner.hpp"

namespace mavrix {

Result<void> cancel_conversion(ConversionState& state) {
    auto slot = state.child.lock();
    if (slot.damaged()) return fail(kLockFailureText);
    if (slot->child) {
        // Kill and reap under the lock: the pass then finds the slot empty and its child gone.
        std::optional<Child> child;
        child.swap(slot->child);
        stop_and_reap(*child);
    } else if (slot->job_active) {
        // Between passes (or before the first): the job stops before its next pass.
        slot->cancel_requested = true;
    }
    return {};
}

Result<void> stop_conversion_at_quit(ConversionState& state) {
    // Done even on a damaged lock: the process is ending, and what the slot names is ours.
    auto slot = state.child.lock();
    if (slot->child) {
        std::optional<Child> child;
        child.swap(slot->child);
        stop_and_reap(*child);
    }
    if (slot->output_temp) {
        ::unlink(slot->output_temp->c_str());
        slot->output_temp.reset();
    }
    // The job's thread would remove them after the pass, but the process ends first.
    if (slot->pass_log) {
        remove_pass_log_files(*slot->pass_log);
        slot->pass_log.reset();
    }
    if (slot->job_active) slot->cancel_requested = true;
    if (slot.damaged()) return fail(kLockFailureText);
    return note_in_flight(InFlight{});  // nothing is in flight any more
}

}  // namespace mavrix
