#pragma once
// The queue as a value, and the changes made to it. A change is written to the queue's journal
// as the operations it made, and every process that reads the journal applies the same
// operations to its own copy; the page receives them too, so that it redraws only what changed.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/json.hpp"
#include "host/result.hpp"
#include "queue/queue_claims.hpp"
#include "queue/queue_item.hpp"

namespace mavrix {

struct QueueState {
    std::vector<QueueItem> items;
    std::optional<RunClaim> run;
    bool operator==(const QueueState&) const = default;
};

struct QueueOp {
    enum class Kind { Add, Set, Remove, Move, Run };
    Kind kind = Kind::Add;
    std::string id;                 // Remove, Move
    std::optional<QueueItem> item;  // Add (a new id), Set (an existing one, replaced in place)
    std::size_t at = 0;             // Add, Move: the position it takes
    std::optional<RunClaim> run;    // Run: the new claim of the run, none when it ends

    static QueueOp add(QueueItem item, std::size_t at);
    static QueueOp set(QueueItem item);
    static QueueOp remove(std::string id);
    static QueueOp move(std::string id, std::size_t to);
    static QueueOp set_run(std::optional<RunClaim> run);
};

// Applies one operation; fails (changing nothing) when it does not fit the state: an id that
// is missing or already there, a position past the end.
Result<void> apply(QueueState& state, const QueueOp& op);

// The operation as the journal holds it; item is written by write_item (the file form or
// the page's view).
Json to_json(const QueueOp& op, Json (*write_item)(const QueueItem&) = &to_json);
Result<QueueOp> op_from_json(const Json& value);

// The index of an item, or items.size().
std::size_t position_of(const std::vector<QueueItem>& items, const std::string& id);

// The snapshot document: version, generation, items and the run's claim.
Json snapshot_document(const QueueState& state, unsigned long long generation);

struct Snapshot {
    QueueState state;
    unsigned long long generation = 0;  // 0: a file without one (written by hand, or by an older version)
};
Result<Snapshot> read_snapshot_document(const Json& document);

}  // namespace mavrix
