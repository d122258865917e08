#pragma once
// One entry of the conversion queue and the queue file's format:
//   { "version": 1, "generation": G, "items": [ { "id", "request": {ConvertRequest}, "state",
//     "error", "claim", "duration_seconds" } ], "run": {RunClaim} }
// Members this version does not know are kept, in an item and in its request, so that a file
// written by a newer version loses nothing when this one changes it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/planning/convert_request.hpp"
#include "host/json.hpp"
#include "host/process_identity.hpp"
#include "host/result.hpp"

namespace mavrix {

enum class ItemState { Waiting, Running, Done, Error, Cancelled, Interrupted };

// The names used in the file and in the commands' answers ("waiting", "running", …).
std::string_view item_state_name(ItemState state);
std::optional<ItemState> item_state_from_name(std::string_view name);

// Ended items can be retried; "Rimuovi completati" removes the converted ones.
bool is_ended(ItemState state);

struct QueueItem {
    std::string id;
    ConvertRequest request;
    ItemState state = ItemState::Waiting;
    std::optional<std::string> error;       // the failure text of an item in error
    std::optional<ProcessIdentity> claim;   // a running item: the process converting it
    std::optional<double> duration_seconds; // the input's, as probed when the item was added
    Json extra = Json::object();            // members of the item this version does not know
    Json request_extra = Json::object();    // the same for its request
    bool operator==(const QueueItem&) const = default;
};

// The item as the file holds it.
Json to_json(const QueueItem& item);
Json queue_document(const std::vector<QueueItem>& items);

// Reads one item (index counts from 0, for the failure text).
Result<QueueItem> read_queue_item(const Json& value, std::size_t index);

// Reads a queue document. Strict about what is there (a wrong type anywhere, an unknown state
// or a request that does not decode makes the whole document unreadable); lenient about what
// a person writing one by hand may leave out: an item without "state" is waiting, one without
// "id" gets a fresh id.
Result<std::vector<QueueItem>> read_queue_document(const Json& document);

// A fresh item id, unique within the process and across restarts.
std::string new_item_id();

}  // namespace mavrix
