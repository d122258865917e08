/*
 * Keeps a conversion queue in memory in step with its file, and turns each edit into a list of
 * operations. The edits all go through change(): it takes the store's mutex and then the file's
 * lock, absorbs what other processes wrote, asks a small callback for operations against that
 * fresh state, writes them and announces them to the listener under a new revision. Reads take the
 * same two locks and sync first, except recheck_claims(), which looks only at memory. Callbacks
 * run with the mutex held, so none of them may call the store again.
 */
#include "queue/queue_store.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "convert/running/output_checks.hpp"
#include "host/file_lock.hpp"
#include "host/text.hpp"
#include "host/user_files.hpp"
#include "queue/output_owner.hpp"

namespace fs = std::filesystem;

namespace mavrix {

namespace {

// lstat does not follow links, so a dangling symlink still occupies its name. Any lstat failure,
// not only a missing file, counts as nothing there.
bool names_something(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Judged by the effective state: an item stored as running whose process has gone no longer holds
// its output.
bool is_pending(const QueueItem& item) {
    const ItemState state = effective_state(item);
    return state == ItemState::Waiting || state == ItemState::Running;
}

// An item still to write its output that writes this file, however the path is spelled; the
// items of the change being made count too.
const QueueItem* pending_output_owner(const std::vector<QueueItem>& items, const std::vector<QueueItem>& adding,
                                      const std::string& output, const std::string& except_id = {}) {
    // Built once for the output and then compared with each item's path, in the stored list first
    // and then in the batch being added.
    SameFileCheck check(output);
    for (const auto* list : {&items, &adding})
        for (const auto& item : *list)
            if (item.id != except_id && is_pending(item) && check.same_as(item.request.output_path)) return &item;
    return nullptr;
}

// The pointer leads into state.items, so it is good only until that vector changes; the edits copy
// the item before they alter it.
const QueueItem* find(const QueueState& state, const std::string& id) {
    const std::size_t at = position_of(state.items, id);
    return at == state.items.size() ? nullptr : &state.items[at];
}

}  // namespace

std::string free_output_name(const std::string& path, const std::function<bool(const std::string&)>& taken) {
    auto used = [&](const std::string& candidate) { return taken(candidate) || names_something(candidate); };
    if (!used(path)) return path;
    // The extension is the last dot of the file name, not of a folder.
    const auto slash = path.find_last_of('/');
    auto dot = path.find_last_of('.');
    // The suffix goes at the end when the last dot starts no extension: none at all, one in a
    // folder ("/a.b/clip" gives "/a.b/clip (2)"), or one that opens the name ("/v/.clip" gives
    // "/v/.clip (2)"). Without a slash, npos + 1 wraps to 0, so the last test also catches a bare
    // ".clip".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) dot = path.size();
    const std::string stem = path.substr(0, dot), extension = path.substr(dot);
    // Numbering starts at 2 because the plain name counts as the first: "clip.mp4", then "clip
    // (2).mp4". There is no upper limit, so taken() must refuse only a finite set of names.
    for (int n = 2;; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
        if (!used(candidate)) return candidate;
    }
}

std::optional<fs::path> default_queue_file() {
    auto folder = user_folder(UserFolder::Data);
    if (!folder) return std::nullopt;
    return *folder / "queue.json";
}

std::string output_taken_text(const std::string& output) {
    return "Un altro elemento della coda scrive già in " + path_to_text(output);
}

// Without a path files_ stays empty, and the other methods read that as a queue held in memory
// only.
QueueStore::QueueStore(std::optional<fs::path> file, std::uintmax_t fold_floor) {
    if (file) files_.emplace(std::move(*file), fold_floor);
}

// Call with mutex_ held. A change made only of run operations leaves here without using up a
// revision, so listeners see no gap: each announced base equals the revision announced before it.
void QueueStore::announce(std::optional<std::vector<QueueItem>> items, std::vector<QueueOp> ops) {
    // The run's claim is the runners' business; the list did not change.
    std::erase_if(ops, [](const QueueOp& op) { return op.kind == QueueOp::Kind::Run; });
    if (!items && ops.empty()) return;
    QueueChange change;
    change.base = revision_;
    change.revision = ++revision_;
    change.items = std::move(items);
    change.ops = std::move(ops);
    if (listener_) listener_(change);
}

void QueueStore::sync_locked() {
    if (!files_) {
        loaded_ = true;
        return;
    }
    // Without the lock (a folder that cannot be written) the file is still read: every write
    // to it is whole or ignored.
    auto lock = FileLock::acquire(files_->snapshot_path());
    absorb_file_changes();
}

void QueueStore::absorb_file_changes() {
    loaded_ = true;
    if (!files_) return;
    auto synced = files_->sync(state_);
    // Replaced only by a newer notice, so one that nobody has taken yet survives later syncs.
    if (synced.notice) notice_ = synced.notice;
    if (synced.reloaded) {
        // The conditional yields a temporary copy, which the const reference keeps alive. Without
        // a previous state the comparison is with an empty list, so a first load that finds no
        // items announces nothing.
        const auto& before = synced.previous ? synced.previous->items : std::vector<QueueItem>{};
        if (before != state_.items) announce(state_.items, {});
    } else if (!synced.ops.empty()) {
        announce(std::nullopt, std::move(synced.ops));
    }
}

void QueueStore::load() {
    std::lock_guard<std::mutex> lock(mutex_);
    sync_locked();
}

void QueueStore::refresh() { load(); }

// Neither announces nor advances the revision: a listener is not told of this replacement.
void QueueStore::assign(std::vector<QueueItem> items) {
    std::lock_guard<std::mutex> lock(mutex_);
    loaded_ = true;
    state_.items = std::move(items);
}

std::vector<QueueItem> QueueStore::items() {
    std::lock_guard<std::mutex> lock(mutex_);
    sync_locked();
    return state_.items;
}

QueueView QueueStore::view() {
    std::lock_guard<std::mutex> lock(mutex_);
    sync_locked();
    return QueueView{state_.items, revision_};
}

std::optional<std::string> QueueStore::take_notice() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto notice = std::move(notice_);
    // A moved-from optional still holds a value, so without the reset the next call would answer
    // with a notice again.
    notice_.reset();
    return notice;
}

void QueueStore::on_change(std::function<void(const QueueChange&)> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = std::move(listener);
}

// An item is announced only if an earlier look found it live and this one does not. It then drops
// out of live_elsewhere_, so it is told once; an item already dead at the first look is never told
// here.
void QueueStore::recheck_claims() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> live;
    std::vector<QueueOp> ended;
    for (const auto& item : state_.items) {
        if (item.state != ItemState::Running || !item.claim) continue;
        if (running_elsewhere(item)) live.push_back(item.id);
        else if (std::find(live_elsewhere_.begin(), live_elsewhere_.end(), item.id) != live_elsewhere_.end())
            ended.push_back(QueueOp::set(item));  // unchanged in the file, now shown interrupted
    }
    live_elsewhere_ = std::move(live);
    if (!ended.empty()) announce(std::nullopt, std::move(ended));
}

// The single path for edits. With keep_when_unsaved false, a failed lock or write leaves the queue
// without the edit; with true, the edit is applied in memory and the failure is still returned.
Result<void> QueueStore::change(const Edit& edit, bool keep_when_unsaved) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<FileLock> file_lock;
    Result<void> locked;
    if (files_) {
        auto acquired = FileLock::acquire(files_->snapshot_path());
        if (acquired) file_lock.emplace(std::move(acquired).value());
        else locked = fail(acquired.error());
        if (!locked && !keep_when_unsaved) return locked;
    }
    // Must come before the edit, which decides by the current list. What others changed is
    // absorbed and announced even if the edit then refuses.
    absorb_file_changes();
    auto ops = edit(state_);
    if (!ops) return fail(ops.error());
    // No operations means success with nothing written or announced, even when the lock could not
    // be had.
    if (ops->empty()) return {};
    // Starts as the lock's result, so a change kept without the lock skips the write and reports
    // why.
    Result<void> saved = locked;
    if (files_ && file_lock) saved = files_->write(state_, *ops);
    if (!files_ || !saved) {
        if (files_ && !keep_when_unsaved) return saved;
        // In memory only: the queue goes on, and the failure is told.
        for (const auto& op : *ops) (void)apply(state_, op);
    }
    announce(std::nullopt, std::move(*ops));
    return saved;
}

// The batch is all or nothing: operations are returned only after the last request passes, so one
// refusal leaves out the earlier requests too.
Result<std::vector<QueueItem>> QueueStore::add(std::vector<ConvertRequest> requests, bool unique_outputs,
                                               const std::vector<std::optional<double>>& durations) {
    std::vector<QueueItem> added;
    auto changed = change(
        [&](const QueueState& state) -> Result<std::vector<QueueOp>> {
            added.clear();
            std::vector<QueueOp> ops;
            for (std::size_t k = 0; k < requests.size(); ++k) {
                ConvertRequest request = requests[k];
                if (unique_outputs) {
                    request.output_path = free_output_name(request.output_path, [&](const std::string& candidate) {
                        // Compares with every item, ended ones included, and with those already
                        // accepted from this batch, so two requests for "a.mp4" get different
                        // names. The refusal branch below looks only at pending items.
                        SameFileCheck check(candidate);
                        auto same = [&](const QueueItem& item) { return check.same_as(item.request.output_path); };
                        return std::any_of(state.items.begin(), state.items.end(), same) ||
                               std::any_of(added.begin(), added.end(), same);
                    });
                } else if (pending_output_owner(state.items, added, request.output_path)) {
                    return fail(output_taken_text(request.output_path));
                }
                // Also through another spelling of the path or a link: the run would truncate
                // the file it reads.
                if (names_same_file(request.input_path, request.output_path)) return fail(kSameFileText);
                QueueItem item;
                item.id = new_item_id();
                item.request = std::move(request);
                if (k < durations.size()) item.duration_seconds = durations[k];
                // Positions continue past the list: with 3 items, two requests land at 3 and 4.
                // The operation must take its item before the next line moves it away.
                ops.push_back(QueueOp::add(item, state.items.size() + added.size()));
                added.push_back(std::move(item));
            }
            return ops;
        },
        false);
    if (!changed) return fail(changed.error());
    return added;
}

Result<void> QueueStore::remove(const std::string& id) {
    return change(
        [&](const QueueState& state) -> Result<std::vector<QueueOp>> {
            const QueueItem* item = find(state, id);
            if (!item) return fail(kItemNotFoundText);
            if (effective_state(*item) == ItemState::Running) return fail(kItemRunningText);
            return std::vector<QueueOp>{QueueOp::remove(id)};
        },
        false);
}

Result<void> QueueStore::move(const std::string& id, int offset) {
    return change(
        [&](const QueueState& state) -> Result<std::vector<QueueOp>> {
            const std::size_t from = position_of(state.items, id);
            if (from == state.items.size()) return fail(kItemNotFoundText);
            // Signed arithmetic lets the target fall below zero before it is clamped: in a list of
            // 4, item 1 moved by -5 goes to 0, and by 9 to 3. The upper bound is never negative,
            // because the id was found.
            const long to = std::clamp(static_cast<long>(from) + offset, 0L, static_cast<long>(state.items.size()) - 1);
            if (static_cast<std::size_t>(to) == from) return std::vector<QueueOp>{};
            return std::vector<QueueOp>{QueueOp::move(id, static_cast<std::size_t>(to))};
        },
        false);
}

Result<void> QueueStore::retry(const std::string& id) {
    return change(
        [&](const QueueState& state) -> Result<std::vector<QueueOp>> {
            const QueueItem* item = find(state, id);
            if (!item) return fail(kItemNotFoundText);
            if (!is_ended(effective_state(*item))) return fail(kItemNotEndedText);
            // One output, one item: the same rule as an add.
            if (pending_output_owner(state.items, {}, item->request.output_path, id))
                return fail(output_taken_text(item->request.output_path));
            // The item keeps its id and place in the list; the old error and claim must go, as
            // they belong to the finished attempt.
            QueueItem again = *item;
            again.state = ItemState::Waiting;
            again.error.reset();
            again.claim.reset();
            return std::vector<QueueOp>{QueueOp::set(std::move(again))};
        },
        false);
}

Result<void> QueueStore::remove_done() {
    return change(
        [](const QueueState& state) -> Result<std::vector<QueueOp>> {
            std::vector<QueueOp> ops;
            for (const auto& item : state.items)
                if (item.state == ItemState::Done) ops.push_back(QueueOp::remove(item.id));
            return ops;
        },
        false);
}

// Answers a copy and claims nothing, so the item may be taken by the time the caller looks at it;
// take_next() is the one that claims.
std::optional<QueueItem> QueueStore::first_waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    sync_locked();
    for (const auto& item : state_.items)
        if (item.state == ItemState::Waiting) return item;
    return std::nullopt;
}

Result<void> QueueStore::set_state(const std::string& id, ItemState state, std::optional<std::string> error) {
    return change(
        [&](const QueueState& queue) -> Result<std::vector<QueueOp>> {
            const QueueItem* item = find(queue, id);
            if (!item) return fail(kItemNotFoundText);
            QueueItem next = *item;
            next.state = state;
            // Replaces the old message, so a call without an error clears it. Moving out of the
            // parameter works because change() calls the edit at most once.
            next.error = std::move(error);
            next.claim = state == ItemState::Running ? std::optional<ProcessIdentity>(self_identity()) : std::nullopt;
            return std::vector<QueueOp>{QueueOp::set(std::move(next))};
        },
        true);
}

Result<void> QueueStore::begin_run() {
    return change(
        [](const QueueState& state) -> Result<std::vector<QueueOp>> {
            if (state.run && claimed_by_other(state.run->owner))
                return fail(std::string(kQueueRunElsewhereText) + " (pid " + std::to_string(state.run->owner.pid) + ")");
            // The fresh claim starts with stop false, so a stop left in an earlier claim does not
            // end this run.
            return std::vector<QueueOp>{QueueOp::set_run(RunClaim{self_identity(), false})};
        },
        false);
}

void QueueStore::end_run() {
    (void)change(
        [](const QueueState& state) -> Result<std::vector<QueueOp>> {
            // Only this process's own claim is removed; a run that another process holds stays as
            // it is.
            if (!state.run || !(state.run->owner == self_identity())) return std::vector<QueueOp>{};
            return std::vector<QueueOp>{QueueOp::set_run(std::nullopt)};
        },
        true);
}

Result<void> QueueStore::request_stop() {
    return change(
        [](const QueueState& state) -> Result<std::vector<QueueOp>> {
            if (!state.run || !is_alive(state.run->owner)) return fail(kQueueNotRunningText);
            if (state.run->stop) return std::vector<QueueOp>{};
            // Keeps the owner and sets only the flag. The owner meets it in take_next(), between
            // items, so the current conversion is not cut short.
            return std::vector<QueueOp>{QueueOp::set_run(RunClaim{state.run->owner, true})};
        },
        false);
}

// Neither an item nor a stop in the answer means that nothing is left to take. skip runs with the
// store's mutex held and must not call the store.
QueueStore::Next QueueStore::take_next(const std::function<bool(const QueueItem&)>& skip) {
    Next next;
    (void)change(
        [&](const QueueState& state) -> Result<std::vector<QueueOp>> {
            next = Next{};
            // A stop counts only in a run claimed by this process, and it is checked before any
            // item is claimed, so none is left marked running.
            if (state.run && state.run->owner == self_identity() && state.run->stop) {
                next.stop = true;
                return std::vector<QueueOp>{};
            }
            for (const auto& item : state.items) {
                if (item.state != ItemState::Waiting) continue;
                if (skip && skip(item)) continue;
                QueueItem claimed = item;
                claimed.state = ItemState::Running;
                claimed.claim = self_identity();
                next.item = claimed;
                return std::vector<QueueOp>{QueueOp::set(std::move(claimed))};
            }
            return std::vector<QueueOp>{};
        },
        true);
    return next;
}

}  // namespace mavrix
