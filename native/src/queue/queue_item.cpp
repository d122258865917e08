/*
 * Converts queue items and the whole queue document between C++ values and JSON. Reading goes from
 * the document to its items in order and stops at the first failure, so a caller gets the full
 * list or one failure text naming the item by its place counted from 1. Members outside the known
 * lists are set aside while reading and put back while writing, which lets a read followed by a
 * write keep them. The state table serves both directions, and the id generator fills in for items
 * that arrive without an id.
 */
#include "queue/queue_item.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <set>

namespace mavrix {

namespace {

constexpr int kQueueFormatVersion = 1;

struct StateName {
    ItemState state;
    std::string_view name;
};
// Searched by state when writing and by name when reading, so a state has to have a row here:
// without one it would be written as "waiting" and its name would be refused on reading.
constexpr std::array<StateName, 6> kStateNames{{
    {ItemState::Waiting, "waiting"},
    {ItemState::Running, "running"},
    {ItemState::Done, "done"},
    {ItemState::Error, "error"},
    {ItemState::Cancelled, "cancelled"},
    {ItemState::Interrupted, "interrupted"},
}};

// A member that read_queue_item handles must be listed here too. Otherwise it would also land in
// extra, and to_json, which starts from extra, would write the old value back after the field had
// been cleared.
constexpr std::string_view kItemMembers[] = {"id", "request", "state", "error", "claim", "duration_seconds"};

// The members of an object that are not among the known ones.
Json unknown_members(const Json& object, auto known) {
    Json extra = Json::object();
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!known(it.key())) extra[it.key()] = it.value();
    return extra;
}

}  // namespace

Result<QueueItem> read_queue_item(const Json& value, std::size_t index) {
    const std::string where = "elemento " + std::to_string(index + 1) + ": ";
    if (!value.is_object()) return fail(where + "atteso un oggetto");
    QueueItem item;
    // Null counts as absent for the optional members, this one included, while an empty id is
    // refused instead of being replaced.
    if (auto it = value.find("id"); it != value.end() && !it->is_null()) {
        if (!it->is_string() || it->get<std::string>().empty()) return fail(where + "\"id\" deve essere un testo");
        item.id = it->get<std::string>();
    } else {
        item.id = new_item_id();
    }
    auto request = value.find("request");
    if (request == value.end()) return fail(where + "manca \"request\"");
    auto decoded = decode_convert_request(*request);
    if (!decoded) return fail(where + decoded.error());
    item.request = std::move(decoded).value();
    if (request->is_object()) item.request_extra = unknown_members(*request, is_convert_request_member);
    if (auto it = value.find("state"); it != value.end() && !it->is_null()) {
        // A state that is not a string becomes nullopt here, so one check covers both a wrong type
        // and an unknown name.
        auto state = it->is_string() ? item_state_from_name(it->get<std::string>()) : std::nullopt;
        if (!state) return fail(where + "\"state\" non riconosciuto");
        item.state = *state;
    }
    if (auto it = value.find("error"); it != value.end() && !it->is_null()) {
        if (!it->is_string()) return fail(where + "\"error\" deve essere un testo");
        item.error = it->get<std::string>();
    }
    if (auto it = value.find("claim"); it != value.end() && !it->is_null()) {
        auto claim = identity_from_json(*it);
        if (!claim) return fail(where + "\"claim\": " + claim.error());
        item.claim = std::move(claim).value();
    }
    if (auto it = value.find("duration_seconds"); it != value.end() && !it->is_null()) {
        if (!it->is_number()) return fail(where + "\"duration_seconds\" deve essere un numero");
        // A length that says nothing (zero, negative) is as good as none.
        if (const double d = it->get<double>(); std::isfinite(d) && d > 0) item.duration_seconds = d;
    }
    item.extra = unknown_members(value, [](std::string_view key) {
        for (auto known : kItemMembers)
            if (key == known) return true;
        return false;
    });
    return item;
}

std::string_view item_state_name(ItemState state) {
    for (const auto& row : kStateNames)
        if (row.state == state) return row.name;
    return "waiting";
}

std::optional<ItemState> item_state_from_name(std::string_view name) {
    for (const auto& row : kStateNames)
        if (row.name == name) return row.state;
    return std::nullopt;
}

bool is_ended(ItemState state) {
    return state == ItemState::Done || state == ItemState::Error || state == ItemState::Cancelled ||
           state == ItemState::Interrupted;
}

// Starts from the unknown members and then sets the known ones, so the typed fields win if a name
// occurs in both. "error" is written even when unset, as null, while "claim" and
// "duration_seconds" are left out; the reader takes null and absent alike.
Json to_json(const QueueItem& item) {
    Json j = item.extra.is_object() ? item.extra : Json::object();
    j["id"] = item.id;
    Json request = to_json(item.request);
    // The decoded request has precedence: a kept member is added only where the request's own JSON
    // has no member of that name.
    if (item.request_extra.is_object())
        for (auto it = item.request_extra.begin(); it != item.request_extra.end(); ++it)
            if (!request.contains(it.key())) request[it.key()] = it.value();
    j["request"] = std::move(request);
    j["state"] = std::string(item_state_name(item.state));
    j["error"] = item.error ? Json(*item.error) : Json(nullptr);
    if (item.claim) j["claim"] = to_json(*item.claim);
    if (item.duration_seconds) j["duration_seconds"] = *item.duration_seconds;
    return j;
}

Json queue_document(const std::vector<QueueItem>& items) {
    Json list = Json::array();
    for (const auto& item : items) list.push_back(to_json(item));
    Json doc = Json::object();
    doc["version"] = kQueueFormatVersion;
    doc["items"] = std::move(list);
    return doc;
}

Result<std::vector<QueueItem>> read_queue_document(const Json& document) {
    if (!document.is_object()) return fail("atteso un oggetto con \"items\"");
    // A document without "version" is accepted, but one that is present must be the integer 1: 1.0
    // and "1" are both refused.
    if (auto version = document.find("version"); version != document.end()) {
        if (!version->is_number_integer() || version->get<long long>() != kQueueFormatVersion)
            return fail("versione del formato non supportata");
    }
    auto items = document.find("items");
    if (items == document.end() || !items->is_array()) return fail("atteso un oggetto con \"items\"");
    std::vector<QueueItem> out;
    std::set<std::string> ids;
    for (std::size_t i = 0; i < items->size(); ++i) {
        auto item = read_queue_item((*items)[i], i);
        if (!item) return fail(item.error());
        // The id is copied into the set before the item is moved out on the next line. Ids must
        // not repeat because the queue operations find items by id alone.
        if (!ids.insert(item->id).second) return fail("elemento " + std::to_string(i + 1) + ": \"id\" ripetuto");
        out.push_back(std::move(item).value());
    }
    return out;
}

// Joins the clock in microseconds and a counter, as in "1700000000000000-1". The atomic counter
// separates ids made in the same microsecond, also by different threads; the time separates runs
// of the process, since the counter starts again at each start.
std::string new_item_id() {
    static std::atomic<unsigned long long> counter{0};
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
    return std::to_string(us) + "-" + std::to_string(++counter);
}

}  // namespace mavrix
