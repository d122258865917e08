#pragma once
// The conversion queue as a process sees it: a copy of the queue file's content, brought up to
// date under the file's lock before every change and every read, so that no change of another
// process (another window, mavrix-cli) is lost or undone. Each change is written as its
// operations (queue/queue_files.hpp) and announced as such: a listener learns what changed,
// not the whole list. Shared by the commands, the queue runner and the window's file monitor;
// every operation takes the store's own lock, then the file's.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/result.hpp"
#include "queue/queue_files.hpp"
#include "queue/queue_item.hpp"
#include "queue/queue_ops.hpp"

namespace mavrix {

inline constexpr const char* kItemNotFoundText = "Elemento della coda non trovato";
inline constexpr const char* kItemRunningText = "L'elemento è in corso: annullalo prima di rimuoverlo";
inline constexpr const char* kItemNotEndedText = "Si può riprovare solo un elemento terminato";

// The refusal of an item whose output another waiting or running item already writes.
std::string output_taken_text(const std::string& output);

// The path itself when nothing is there and taken() says no; else the first of "stem (2).ext",
// "stem (3).ext", … that is free.
std::string free_output_name(const std::string& path, const std::function<bool(const std::string&)>& taken);

// The queue file of this user: $XDG_DATA_HOME/mavrix-video-converter/queue.json.
std::optional<std::filesystem::path> default_queue_file();

// What a listener learns of a change: the operations that lead from revision `base` to
// `revision`, or the whole list when the queue was read again from scratch.
struct QueueChange {
    std::uint64_t base = 0;
    std::uint64_t revision = 0;
    std::optional<std::vector<QueueItem>> items;  // a reload: the whole list
    std::vector<QueueOp> ops;                     // otherwise: the changes, in order
};

struct QueueView {
    std::vector<QueueItem> items;
    std::uint64_t revision = 0;
};

class QueueStore {
public:
    // Without a file the queue lives in memory only (mavrix-cli's run of a queue file).
    explicit QueueStore(std::optional<std::filesystem::path> file = std::nullopt,
                        std::uintmax_t fold_floor = kJournalFoldFloor);

    // Reads the file: a missing file is an empty queue; an unreadable one is moved aside
    // (reported once through take_notice()) and the queue starts empty. An item whose process
    // has gone reads as interrupted (effective_state), and the file is not changed for that.
    void load();
    // Replaces the content without touching any file (a queue file handed to mavrix-cli).
    void assign(std::vector<QueueItem> items);

    // The items as the file holds them now (claims included; see effective_state()).
    std::vector<QueueItem> items();
    // The same with the revision they belong to.
    QueueView view();
    // The damaged-file report, once.
    std::optional<std::string> take_notice();

    // Called after every change, own or found in the file, with the store's lock held (events
    // keep the order of the revisions): the listener must not call the store.
    void on_change(std::function<void(const QueueChange&)> listener);

    // Reads what other processes changed (the window's file monitor calls it).
    void refresh();
    // Announces the running items whose process has ended since the last look (they now read as
    // interrupted; nothing in the file changed).
    void recheck_claims();

    // User changes: refused (nothing changed) when the file cannot be written.
    // With unique_outputs, an output name that exists on disk or is already another item's output
    // gets " (2)", " (3)", … before its extension; without it, an output that a waiting or
    // running item writes is refused. An output that is the input is always refused. The same
    // file counts however it is named (output_owner.hpp). `durations`, when given, holds each
    // request's input length as probed (nothing when unknown), kept in its item.
    Result<std::vector<QueueItem>> add(std::vector<ConvertRequest> requests, bool unique_outputs = false,
                                       const std::vector<std::optional<double>>& durations = {});
    Result<void> remove(const std::string& id);
    Result<void> move(const std::string& id, int offset);
    // An ended item waits again, unless another waiting or running item writes its output.
    Result<void> retry(const std::string& id);
    Result<void> remove_done();

    // The runner's changes: kept in memory even when the file cannot be written (the queue goes
    // on); the write failure is answered so the runner can report it.
    std::optional<QueueItem> first_waiting();
    // Running claims the item for this process; any other state drops the claim.
    Result<void> set_state(const std::string& id, ItemState state, std::optional<std::string> error = std::nullopt);

    // A run of the queue: claimed for this process in the file; refused while another live
    // process runs it, or when nothing waits.
    Result<void> begin_run();
    void end_run();
    // Asks the process that runs the queue to stop after its current item; refused when no live
    // process runs it.
    Result<void> request_stop();
    struct Next {
        std::optional<QueueItem> item;  // claimed for this process, now running
        bool stop = false;              // a stop was asked through the file
    };
    // The runner's next item: the first waiting one that skip does not refuse, claimed in the
    // same change.
    Next take_next(const std::function<bool(const QueueItem&)>& skip = {});

private:
    using Edit = std::function<Result<std::vector<QueueOp>>(const QueueState&)>;
    // Syncs, asks the edit for its operations, writes and applies them.
    Result<void> change(const Edit& edit, bool keep_when_unsaved);
    // With mutex_ held: reads the file under its lock and announces what others changed.
    void sync_locked();
    // With mutex_ held (and the file's lock, when it could be had): the same.
    void absorb_file_changes();
    void announce(std::optional<std::vector<QueueItem>> items, std::vector<QueueOp> ops);

    mutable std::mutex mutex_;
    std::optional<QueueFiles> files_;
    bool loaded_ = false;
    QueueState state_;
    std::uint64_t revision_ = 0;
    std::optional<std::string> notice_;
    std::function<void(const QueueChange&)> listener_;
    std::vector<std::string> live_elsewhere_;  // running items last seen claimed by a live process
};

}  // namespace mavrix
