/*
 * Builds, applies and serialises the operations that change a queue, and reads and writes the
 * snapshot they start from. An operation made by one of the factories is turned into JSON, read
 * back by op_from_json and carried out by apply, which finds items by id and not by a remembered
 * index. Reading checks only the form of an operation; whether it fits the queue is decided in
 * apply, against the state at that moment. Since positions refer to the list as earlier operations
 * left it, operations must be applied in the order they were made.
 */
#include "queue/queue_ops.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace mavrix {

namespace {

struct KindName {
    QueueOp::Kind kind;
    std::string_view name;
};
constexpr std::array<KindName, 5> kKindNames{{
    {QueueOp::Kind::Add, "add"},
    {QueueOp::Kind::Set, "set"},
    {QueueOp::Kind::Remove, "remove"},
    {QueueOp::Kind::Move, "move"},
    {QueueOp::Kind::Run, "run"},
}};

std::string_view kind_name(QueueOp::Kind kind) {
    for (const auto& row : kKindNames)
        if (row.kind == kind) return row.name;
    return "";
}

// Only an unsigned JSON integer will do: -1 and 2.0 get the same failure as a missing member.
Result<std::size_t> read_position(const Json& value, const char* member) {
    auto it = value.find(member);
    if (it == value.end() || !it->is_number_unsigned()) return fail(std::string("manca \"") + member + "\"");
    return it->get<std::size_t>();
}

Result<std::string> read_id(const Json& value) {
    auto it = value.find("id");
    if (it == value.end() || !it->is_string()) return fail("manca \"id\"");
    return it->get<std::string>();
}

}  // namespace

QueueOp QueueOp::add(QueueItem item, std::size_t at) {
    QueueOp op;
    op.kind = Kind::Add;
    // The id has to be copied before the item is moved from on the next line.
    op.id = item.id;
    op.item = std::move(item);
    op.at = at;
    return op;
}

QueueOp QueueOp::set(QueueItem item) {
    QueueOp op;
    op.kind = Kind::Set;
    op.id = item.id;
    op.item = std::move(item);
    return op;
}

QueueOp QueueOp::remove(std::string id) {
    QueueOp op;
    op.kind = Kind::Remove;
    op.id = std::move(id);
    return op;
}

QueueOp QueueOp::move(std::string id, std::size_t to) {
    QueueOp op;
    op.kind = Kind::Move;
    op.id = std::move(id);
    op.at = to;
    return op;
}

QueueOp QueueOp::set_run(std::optional<RunClaim> run) {
    QueueOp op;
    op.kind = Kind::Run;
    op.run = std::move(run);
    return op;
}

// A linear search. The result equals items.size() when the id is absent, so callers must compare
// before using it as an index.
std::size_t position_of(const std::vector<QueueItem>& items, const std::string& id) {
    return static_cast<std::size_t>(
        std::find_if(items.begin(), items.end(), [&](const QueueItem& item) { return item.id == id; }) - items.begin());
}

// Each case makes its checks before it touches the list, which is what leaves the state unchanged
// on failure.
Result<void> apply(QueueState& state, const QueueOp& op) {
    auto& items = state.items;
    switch (op.kind) {
        case QueueOp::Kind::Add: {
            // A position equal to the size is allowed and appends; in an empty queue 0 is the only
            // one that fits.
            if (!op.item || op.at > items.size()) return fail("aggiunta fuori posto");
            if (position_of(items, op.item->id) != items.size()) return fail("\"id\" ripetuto: " + op.item->id);
            items.insert(items.begin() + static_cast<long>(op.at), *op.item);
            return {};
        }
        case QueueOp::Kind::Set: {
            if (!op.item) return fail("manca \"item\"");
            // The item's own id decides which entry is replaced, not op.id, and the entry keeps
            // its place.
            const std::size_t at = position_of(items, op.item->id);
            if (at == items.size()) return fail("elemento sconosciuto: " + op.item->id);
            items[at] = *op.item;
            return {};
        }
        case QueueOp::Kind::Remove: {
            const std::size_t at = position_of(items, op.id);
            if (at == items.size()) return fail("elemento sconosciuto: " + op.id);
            items.erase(items.begin() + static_cast<long>(at));
            return {};
        }
        case QueueOp::Kind::Move: {
            const std::size_t from = position_of(items, op.id);
            // The position counts in the finished list, after the item has been taken out, so it
            // must be below the current size. With A, B, C, D, moving A to 2 erases it to leave B,
            // C, D and inserts at 2, giving B, C, A, D; moving it to 3 puts it last.
            if (from == items.size() || op.at >= items.size()) return fail("spostamento fuori posto");
            QueueItem moving = std::move(items[from]);
            items.erase(items.begin() + static_cast<long>(from));
            items.insert(items.begin() + static_cast<long>(op.at), std::move(moving));
            return {};
        }
        case QueueOp::Kind::Run:
            state.run = op.run;
            return {};
    }
    return fail("operazione sconosciuta");
}

// An Add or Set must carry its item, which is dereferenced here without a check; the factories and
// op_from_json fill it in. The other kinds do not use write_item.
Json to_json(const QueueOp& op, Json (*write_item)(const QueueItem&)) {
    Json j = Json::object();
    j["op"] = std::string(kind_name(op.kind));
    switch (op.kind) {
        case QueueOp::Kind::Add:
            j["item"] = write_item(*op.item);
            j["at"] = op.at;
            break;
        case QueueOp::Kind::Set:
            j["item"] = write_item(*op.item);
            break;
        case QueueOp::Kind::Remove:
            j["id"] = op.id;
            break;
        case QueueOp::Kind::Move:
            j["id"] = op.id;
            j["at"] = op.at;
            break;
        case QueueOp::Kind::Run:
            // The end of a run is written as an explicit null, because op_from_json refuses a Run
            // operation that has no "run" member.
            j["run"] = op.run ? to_json(*op.run) : Json(nullptr);
            break;
    }
    return j;
}

Result<QueueOp> op_from_json(const Json& value) {
    if (!value.is_object()) return fail("operazione non valida");
    auto name = value.find("op");
    if (name == value.end() || !name->is_string()) return fail("operazione senza nome");
    const auto text = name->get<std::string>();
    const auto row = std::find_if(kKindNames.begin(), kKindNames.end(), [&](const KindName& r) { return r.name == text; });
    if (row == kKindNames.end()) return fail("operazione sconosciuta: " + text);
    QueueOp op;
    op.kind = row->kind;
    auto read_item = [&]() -> Result<void> {
        auto item = value.find("item");
        if (item == value.end()) return fail("manca \"item\"");
        // An operation holds a single item, so the index is always 0 and a failure text says
        // "elemento 1" wherever the item stands in the queue.
        auto read = read_queue_item(*item, 0);
        if (!read) return fail(read.error());
        op.id = read->id;
        op.item = std::move(read).value();
        return {};
    };
    switch (op.kind) {
        case QueueOp::Kind::Add: {
            if (auto read = read_item(); !read) return fail(read.error());
            auto at = read_position(value, "at");
            if (!at) return fail(at.error());
            op.at = *at;
            break;
        }
        case QueueOp::Kind::Set:
            if (auto read = read_item(); !read) return fail(read.error());
            break;
        case QueueOp::Kind::Remove: {
            auto id = read_id(value);
            if (!id) return fail(id.error());
            op.id = *id;
            break;
        }
        case QueueOp::Kind::Move: {
            auto id = read_id(value);
            if (!id) return fail(id.error());
            auto at = read_position(value, "at");
            if (!at) return fail(at.error());
            op.id = *id;
            op.at = *at;
            break;
        }
        case QueueOp::Kind::Run: {
            auto run = value.find("run");
            if (run == value.end()) return fail("manca \"run\"");
            if (!run->is_null()) {
                auto claim = run_claim_from_json(*run);
                if (!claim) return fail(claim.error());
                op.run = std::move(claim).value();
            }
            break;
        }
    }
    return op;
}

// Extends the plain queue document with the generation and the claim. Unlike in a Run operation,
// an absent claim is simply left out, which the reader takes the same way as null.
Json snapshot_document(const QueueState& state, unsigned long long generation) {
    Json doc = queue_document(state.items);
    doc["generation"] = generation;
    if (state.run) doc["run"] = to_json(*state.run);
    return doc;
}

Result<Snapshot> read_snapshot_document(const Json& document) {
    auto items = read_queue_document(document);
    if (!items) return fail(items.error());
    Snapshot snapshot;
    snapshot.state.items = std::move(items).value();
    // A missing generation leaves the default 0, but one that is present must be an unsigned
    // integer, so null, -1 and 1.5 make the whole snapshot unreadable.
    if (auto generation = document.find("generation"); generation != document.end()) {
        if (!generation->is_number_unsigned()) return fail("\"generation\" deve essere un intero");
        snapshot.generation = generation->get<unsigned long long>();
    }
    if (auto run = document.find("run"); run != document.end() && !run->is_null()) {
        auto claim = run_claim_from_json(*run);
        if (!claim) return fail("\"run\": " + claim.error());
        snapshot.state.run = std::move(claim).value();
    }
    return snapshot;
}

}  // namespace mavrix
