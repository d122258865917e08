#include "queue/queue_store.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "convert/output_checks.hpp"
#include "host/text.hpp"
#include "host/user_files.hpp"

namespace fs = std::filesystem;

namespace mavrix {

namespace {

std::vector<QueueItem>::iterator find_item(std::vector<QueueItem>& items, const std::string& id) {
    return std::find_if(items.begin(), items.end(), [&](const QueueItem& item) { return item.id == id; });
}

bool names_something(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string free_output_name(const std::string& path, const std::function<bool(const std::string&)>& taken) {
    auto used = [&](const std::string& candidate) { return taken(candidate) || names_something(candidate); };
    if (!used(path)) return path;
    // The extension is the last dot of the file name, not of a folder.
    const auto slash = path.find_last_of('/');
    auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) dot = path.size();
    const std::string stem = path.substr(0, dot), extension = path.substr(dot);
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

QueueStore::QueueStore(std::optional<fs::path> file) : file_(std::move(file)) {}

void QueueStore::load() {
    std::function<void(const std::vector<QueueItem>&)> listener;
    std::vector<QueueItem> snapshot;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (loaded_) return;
        load_locked();
        listener = listener_;
        snapshot = items_;
    }
    if (listener) listener(snapshot);
}

void QueueStore::load_locked() {
    loaded_ = true;
    if (!file_) return;
    auto content = read_whole_file(*file_);
    std::string problem;
    if (!content) {
        problem = content.error();
    } else if (!content->has_value()) {
        return;
    } else {
        Json document = Json::parse(**content, nullptr, false);
        auto items = document.is_discarded() ? Result<std::vector<QueueItem>>(fail("non è JSON valido"))
                                             : read_queue_document(document);
        if (items) {
            items_ = std::move(items).value();
            bool interrupted = false;
            for (auto& item : items_)
                if (item.state == ItemState::Running) {
                    item.state = ItemState::Interrupted;
                    interrupted = true;
                }
            if (interrupted) (void)save(items_);
            return;
        }
        problem = items.error();
    }
    auto moved = move_aside_damaged(*file_);
    notice_ = "Coda illeggibile (" + path_to_text(*file_) + ": " + problem + "): " +
              (moved ? "spostata in " + path_to_text(*moved) : "non spostata: " + moved.error()) +
              "; si riparte da una coda vuota.";
}

void QueueStore::assign(std::vector<QueueItem> items) {
    std::lock_guard<std::mutex> lock(mutex_);
    loaded_ = true;
    items_ = std::move(items);
}

std::vector<QueueItem> QueueStore::items() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loaded_) load_locked();
    return items_;
}

std::optional<std::string> QueueStore::take_notice() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto notice = std::move(notice_);
    notice_.reset();
    return notice;
}

void QueueStore::on_change(std::function<void(const std::vector<QueueItem>&)> listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = std::move(listener);
}

Result<void> QueueStore::save(const std::vector<QueueItem>& items) const {
    if (!file_) return {};
    return write_file_atomically(*file_, queue_document(items).dump(2) + "\n");
}

Result<void> QueueStore::change(const Edit& edit, bool keep_when_unsaved) {
    std::function<void(const std::vector<QueueItem>&)> listener;
    std::vector<QueueItem> snapshot;
    Result<void> saved;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!loaded_) load_locked();
        std::vector<QueueItem> next = items_;
        if (auto edited = edit(next); !edited) return edited;
        saved = save(next);
        if (!saved && !keep_when_unsaved) return saved;
        items_ = std::move(next);
        listener = listener_;
        snapshot = items_;
    }
    if (listener) listener(snapshot);
    return saved;
}

namespace {

// An item still to write its output that writes this path, however the path is spelled.
const QueueItem* pending_output_owner(const std::vector<QueueItem>& items, const std::string& output) {
    for (const auto& item : items)
        if ((item.state == ItemState::Waiting || item.state == ItemState::Running) &&
            names_same_file(item.request.output_path, output))
            return &item;
    return nullptr;
}

}  // namespace

std::string output_taken_text(const std::string& output) {
    return "Un altro elemento della coda scrive già in " + output;
}

Result<std::vector<QueueItem>> QueueStore::add(std::vector<ConvertRequest> requests, bool unique_outputs) {
    std::vector<QueueItem> added;
    auto changed = change(
        [&](std::vector<QueueItem>& items) -> Result<void> {
            for (auto& request : requests) {
                if (unique_outputs) {
                    request.output_path = free_output_name(request.output_path, [&](const std::string& candidate) {
                        return std::any_of(items.begin(), items.end(), [&](const QueueItem& item) {
                            return item.request.output_path == candidate;
                        });
                    });
                } else if (pending_output_owner(items, request.output_path)) {
                    return fail(output_taken_text(request.output_path));
                }
                // Also through another spelling of the path or a link: the run would truncate
                // the file it reads.
                if (names_same_file(request.input_path, request.output_path)) return fail(kSameFileText);
                items.push_back(QueueItem{new_item_id(), std::move(request), ItemState::Waiting, {}});
                added.push_back(items.back());
            }
            return {};
        },
        false);
    if (!changed) return fail(changed.error());
    return added;
}

Result<void> QueueStore::remove(const std::string& id) {
    return change(
        [&](std::vector<QueueItem>& items) -> Result<void> {
            auto it = find_item(items, id);
            if (it == items.end()) return fail(kItemNotFoundText);
            if (it->state == ItemState::Running) return fail(kItemRunningText);
            items.erase(it);
            return {};
        },
        false);
}

Result<void> QueueStore::move(const std::string& id, int offset) {
    return change(
        [&](std::vector<QueueItem>& items) -> Result<void> {
            auto it = find_item(items, id);
            if (it == items.end()) return fail(kItemNotFoundText);
            auto from = static_cast<long>(it - items.begin());
            long to = std::clamp(from + offset, 0L, static_cast<long>(items.size()) - 1);
            QueueItem moving = std::move(*it);
            items.erase(it);
            items.insert(items.begin() + to, std::move(moving));
            return {};
        },
        false);
}

Result<void> QueueStore::retry(const std::string& id) {
    return change(
        [&](std::vector<QueueItem>& items) -> Result<void> {
            auto it = find_item(items, id);
            if (it == items.end()) return fail(kItemNotFoundText);
            if (!is_ended(it->state)) return fail(kItemNotEndedText);
            it->state = ItemState::Waiting;
            it->error.reset();
            return {};
        },
        false);
}

Result<void> QueueStore::remove_done() {
    return change(
        [](std::vector<QueueItem>& items) -> Result<void> {
            std::erase_if(items, [](const QueueItem& item) { return item.state == ItemState::Done; });
            return {};
        },
        false);
}

std::optional<QueueItem> QueueStore::first_waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loaded_) load_locked();
    for (const auto& item : items_)
        if (item.state == ItemState::Waiting) return item;
    return std::nullopt;
}

Result<void> QueueStore::set_state(const std::string& id, ItemState state, std::optional<std::string> error) {
    return change(
        [&](std::vector<QueueItem>& items) -> Result<void> {
            auto it = find_item(items, id);
            if (it == items.end()) return fail(kItemNotFoundText);
            it->state = state;
            it->error = std::move(error);
            return {};
        },
        true);
}

}  // namespace mavrix
