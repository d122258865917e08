#pragma once
// The conversion queue as the native side keeps it: a list of items in run order, saved to its
// file at every change (atomically), read back at start. Shared by the commands and the queue
// runner; every operation takes the store's own lock.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/result.hpp"
#include "queue/queue_item.hpp"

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

class QueueStore {
public:
    // Without a file the queue lives in memory only (mavrix-cli's queue runs).
    explicit QueueStore(std::optional<std::filesystem::path> file = std::nullopt);

    // Reads the file once: a missing file is an empty queue; an unreadable one is moved aside
    // (reported once through take_notice()) and the queue starts empty; an item that was
    // running when the product ended becomes interrupted. Later calls do nothing.
    void load();
    // Replaces the content without touching any file (a queue file handed to mavrix-cli).
    void assign(std::vector<QueueItem> items);

    std::vector<QueueItem> items();
    // The damaged-file report, once.
    std::optional<std::string> take_notice();

    // Called after every change with the new list (from the thread that made the change).
    void on_change(std::function<void(const std::vector<QueueItem>&)> listener);

    // User changes: refused (nothing changed) when the file cannot be written.
    // With unique_outputs, an output name that exists on disk or is already another item's output
    // gets " (2)", " (3)", … before its extension; without it, an output that a waiting or
    // running item writes is refused. An output that is the input is always refused.
    Result<std::vector<QueueItem>> add(std::vector<ConvertRequest> requests, bool unique_outputs = false);
    Result<void> remove(const std::string& id);
    Result<void> move(const std::string& id, int offset);
    Result<void> retry(const std::string& id);
    Result<void> remove_done();

    // The runner's changes: kept in memory even when the file cannot be written (the queue goes
    // on); the write failure is answered so the runner can report it.
    std::optional<QueueItem> first_waiting();
    Result<void> set_state(const std::string& id, ItemState state, std::optional<std::string> error = std::nullopt);

private:
    using Edit = std::function<Result<void>(std::vector<QueueItem>&)>;
    // Applies the edit to a copy, writes it, then makes it the queue.
    Result<void> change(const Edit& edit, bool keep_when_unsaved);
    Result<void> save(const std::vector<QueueItem>& items) const;
    void load_locked();

    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> file_;
    bool loaded_ = false;
    std::vector<QueueItem> items_;
    std::optional<std::string> notice_;
    std::function<void(const std::vector<QueueItem>&)> listener_;
};

}  // namespace mavrix
