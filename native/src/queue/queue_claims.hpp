#pragma once
// Claims in the queue file: a running item names the process that converts it, a queue run the
// process that runs it. A claim counts only while that very process lives (its start identity
// survives the reuse of its id); what a dead process claimed reads as interrupted, and reading
// never changes the file.
#include <optional>

#include "host/json.hpp"
#include "host/process_identity.hpp"
#include "host/result.hpp"
#include "queue/queue_item.hpp"

namespace mavrix {

inline constexpr const char* kQueueRunElsewhereText = "La coda è già in corso in un altro processo";
inline constexpr const char* kQueueNotRunningText = "La coda non è in corso: non c'è nulla da fermare";

// The process running the queue, and whether it has been asked to stop after its current item.
struct RunClaim {
    ProcessIdentity owner;
    bool stop = false;
    bool operator==(const RunClaim&) const = default;
};

Json to_json(const RunClaim& run);
Result<RunClaim> run_claim_from_json(const Json& value);

// The state as shown: a running item whose process is gone (or that names none, as files of
// older versions) is interrupted.
ItemState effective_state(const QueueItem& item);

// A running item converted by another live process.
bool running_elsewhere(const QueueItem& item);

// A live claim of another process (false for this process's own).
bool claimed_by_other(const std::optional<ProcessIdentity>& owner);

// The item as the commands answer and the events carry it: its effective state, no claim, and
// "elsewhere": true while another process converts it.
Json item_view(const QueueItem& item);

}  // namespace mavrix
