#pragma once
// The queue on disk, so that a change costs work in proportion to the change and not to the
// queue: queue.json is a snapshot (readable JSON, written atomically), and queue.journal beside
// it holds the changes made since, one line per change:
//   {"version":1,"generation":G,"snapshot_bytes":N}      the header: which snapshot it follows
//   {"ops":[{"op":"add","item":{…},"at":3}]}             one change, its operations in order
// A change is appended and flushed in one write; a line cut short by a crash is ignored (and cut
// away by the next writer). When the journal has grown past the snapshot, the queue is written
// whole as a new snapshot (the next generation) with a fresh journal. A journal whose header
// does not name the snapshot there (left by a crash between the two writes, or by a hand edit of
// queue.json) is ignored. Everything here runs under the lock of queue.json (host/file_lock).
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/result.hpp"
#include "queue/queue_ops.hpp"

namespace mavrix {

// The journal is folded into a new snapshot once it holds more than the snapshot itself, and
// never before this much: small queues are not rewritten at every other change.
inline constexpr std::uintmax_t kJournalFoldFloor = 64 * 1024;

class QueueFiles {
public:
    explicit QueueFiles(std::filesystem::path snapshot, std::uintmax_t fold_floor = kJournalFoldFloor);

    const std::filesystem::path& snapshot_path() const { return snapshot_; }
    const std::filesystem::path& journal_path() const { return journal_; }

    struct Synced {
        bool reloaded = false;               // read whole (the first time, or another process rewrote it)
        std::vector<QueueOp> ops;            // otherwise: the changes of others, already applied
        std::optional<std::string> notice;   // a damaged file was moved aside
        std::optional<QueueState> previous;  // after a reload: the state before it
    };
    // Brings the state up to date with the files.
    Synced sync(QueueState& state);

    // Writes the operations as one change (the state is synced), then applies them to the state.
    // On failure the state is unchanged.
    Result<void> write(QueueState& state, const std::vector<QueueOp>& ops);

private:
    struct FileId {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        struct timespec mtime {};
        bool same(const FileId& other) const;
    };
    static std::optional<FileId> id_of(const std::filesystem::path& path);

    Synced reload(QueueState& state);
    // Reads the journal's lines from offset_ on; ops of a damaged line are not applied.
    void read_journal(QueueState& state, Synced& out, bool from_header);
    Result<void> compact(const QueueState& state);

    std::filesystem::path snapshot_;
    std::filesystem::path journal_;
    bool loaded_ = false;
    unsigned long long generation_ = 0;
    std::optional<FileId> snapshot_id_;
    std::uintmax_t snapshot_bytes_ = 0;
    bool journal_ok_ = false;  // the journal there follows the snapshot we read
    std::optional<FileId> journal_id_;
    std::uintmax_t header_bytes_ = 0;
    std::uintmax_t offset_ = 0;  // end of the last whole line read
    bool temporaries_checked_ = false;
    std::uintmax_t fold_floor_;
};

// Reads a queue file as it stands, writing nothing and taking no lock, with the journal beside it
// when that journal follows it (the live queue.json of a window): nothing when the file is
// missing, the problem when it cannot be read; a journal line that does not apply ends there.
Result<std::optional<std::vector<QueueItem>>> peek_queue_file(const std::filesystem::path& snapshot);

}  // namespace mavrix
