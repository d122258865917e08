#pragma once
// Who a process is, in a way that survives the reuse of its id: the process id, the time it
// started (clock ticks since boot, from /proc) and the boot it started in. A claim on a file
// the product keeps (a running queue item, a queue run, what a job has in flight) names its
// owner so; the claim counts only while that very process lives.
#include <sys/types.h>

#include <optional>
#include <string>

#include "host/json.hpp"
#include "host/result.hpp"

namespace mavrix {

struct ProcessIdentity {
    pid_t pid = 0;
    unsigned long long start = 0;  // field 22 of /proc/<pid>/stat
    std::string boot;              // /proc/sys/kernel/random/boot_id
    bool operator==(const ProcessIdentity&) const = default;
};

// The identity of a running process; nothing when it is gone (a zombie is gone).
std::optional<ProcessIdentity> identity_of(pid_t pid);

// This process (read again after a fork).
ProcessIdentity self_identity();

// True while the process named lives: same boot, same pid, same start, not a zombie.
bool is_alive(const ProcessIdentity& identity);

// The start time in a /proc/<pid>/stat line; nothing when the line cannot be read, or when
// the process is a zombie or dead.
std::optional<unsigned long long> live_start_time(std::string_view stat_line);

Json to_json(const ProcessIdentity& identity);
Result<ProcessIdentity> identity_from_json(const Json& value);

}  // namespace mavrix
