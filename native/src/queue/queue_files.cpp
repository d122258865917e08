/*
 * Keeps the queue on disk as a snapshot, written whole, and a journal beside it that takes one
 * JSON line per change. sync brings the caller's state up to date by reading just the new lines,
 * or everything when the snapshot changed; write appends a line, and compact folds the state into
 * a new snapshot with an empty journal. A journal counts only while its header names the
 * snapshot's generation and size. write relies on the offset and identity sync left, so call sync
 * first and let no other writer in between.
 */
#include "queue/queue_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/text.hpp"
#include "host/user_files.hpp"

namespace fs = std::filesystem;

namespace mavrix {

namespace {

constexpr int kJournalVersion = 1;

// The dump escapes line breaks inside strings, so a record is one line and '\n' can mark its end.
// Text that is not valid UTF-8 gets replacement characters instead of an exception.
std::string json_line(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

Json journal_header(unsigned long long generation, std::uintmax_t snapshot_bytes) {
    return Json{{"version", kJournalVersion}, {"generation", generation}, {"snapshot_bytes", snapshot_bytes}};
}

// The bytes of a file from an offset to its end, with the identity of what was read.
struct Read {
    struct stat st {};
    std::string bytes;
};
// A missing file is an empty optional, not a failure. The identity comes from the open descriptor,
// so it describes the very file the bytes came from even if the path is replaced meanwhile. A
// symbolic link is refused.
Result<std::optional<Read>> read_from(const fs::path& path, std::uintmax_t offset) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<Read>();
        return fail("Impossibile leggere " + path_to_text(path) + ": " + os_error_text(errno));
    }
    Read read;
    if (::fstat(fd, &read.st) != 0 || !S_ISREG(read.st.st_mode)) {
        ::close(fd);
        return fail("Impossibile leggere " + path_to_text(path) + ": non è un file normale");
    }
    const auto size = static_cast<std::uintmax_t>(read.st.st_size);
    // An offset at or past the end gives no bytes. What is appended after the fstat is left for
    // the next read.
    if (size > offset) {
        read.bytes.resize(static_cast<std::size_t>(size - offset));
        std::size_t got = 0;
        while (got < read.bytes.size()) {
            ssize_t n = ::pread(fd, read.bytes.data() + got, read.bytes.size() - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        // The file may have shrunk since its size was taken: keep only what arrived, not the zeros
        // that filled the buffer.
        read.bytes.resize(got);
    }
    ::close(fd);
    return std::optional<Read>(std::move(read));
}

// pwrite may take only part of the bytes, so the loop goes on from where it stopped.
Result<void> write_all_at(int fd, std::string_view bytes, std::uintmax_t offset) {
    while (!bytes.empty()) {
        ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error_text(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uintmax_t>(n);
    }
    return {};
}

}  // namespace

// Size and modification time count beside device and inode, so a file edited in place is noticed
// as well as one replaced by a rename.
bool QueueFiles::FileId::same(const FileId& other) const {
    return dev == other.dev && ino == other.ino && size == other.size && mtime.tv_sec == other.mtime.tv_sec &&
           mtime.tv_nsec == other.mtime.tv_nsec;
}

std::optional<QueueFiles::FileId> QueueFiles::id_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

// The journal sits beside the snapshot under the same stem: "queue.json" goes with
// "queue.journal".
QueueFiles::QueueFiles(fs::path snapshot, std::uintmax_t fold_floor)
    : snapshot_(std::move(snapshot)), journal_(fs::path(snapshot_).replace_extension(".journal")),
      fold_floor_(fold_floor) {}

QueueFiles::Synced QueueFiles::sync(QueueState& state) {
    const auto snapshot = id_of(snapshot_);
    // A snapshot missing both then and now counts as unchanged, so an absent queue file is not
    // loaded anew at each call.
    const bool same_snapshot =
        loaded_ && snapshot.has_value() == snapshot_id_.has_value() && (!snapshot || snapshot->same(*snapshot_id_));
    if (!same_snapshot) return reload(state);
    Synced out;
    const auto journal = id_of(journal_);
    // The state in memory stays as it is; with journal_ok_ false the next write stores the queue
    // whole.
    if (!journal) {
        journal_ok_ = false;
        journal_id_.reset();
        return out;
    }
    // Only device and inode are compared, since the size grows with each append. compact renames a
    // new file into place, which shows here as another journal.
    const bool same_journal = journal_ok_ && journal_id_ && journal->dev == journal_id_->dev && journal->ino == journal_id_->ino;
    if (same_journal) {
        // Lines are only ever added (or a cut line removed): a shorter journal was edited by hand.
        if (static_cast<std::uintmax_t>(journal->size) < offset_) return reload(state);
        // Only the tail is read: with offset_ at 500 and a file of 620 bytes, the last 120. Equal
        // sizes mean nothing new.
        if (static_cast<std::uintmax_t>(journal->size) != offset_) read_journal(state, out, false);
    } else {
        // Another journal: one written for this snapshot (ours was stale or missing), or a stale one.
        read_journal(state, out, true);
    }
    return out;
}

// Builds the queue apart in fresh and swaps it in at the end, handing the old state to the caller
// as previous. A missing snapshot is simply an empty queue with generation 0, without a notice.
QueueFiles::Synced QueueFiles::reload(QueueState& state) {
    Synced out;
    out.reloaded = true;
    QueueState fresh;
    generation_ = 0;
    snapshot_bytes_ = 0;
    journal_ok_ = false;
    journal_id_.reset();
    offset_ = header_bytes_ = 0;

    auto content = read_whole_file(snapshot_);
    std::optional<std::string> problem;
    if (!content) {
        problem = content.error();
    } else if (content->has_value()) {
        Json document = Json::parse(**content, nullptr, false);
        auto snapshot = document.is_discarded() ? Result<Snapshot>(fail("non è JSON valido"))
                                                : read_snapshot_document(document);
        if (snapshot) {
            fresh = std::move(snapshot->state);
            generation_ = snapshot->generation;
            snapshot_bytes_ = (*content)->size();
        } else {
            problem = snapshot.error();
        }
    }
    if (problem) {
        // The journal's changes follow the lost snapshot: both go aside, together.
        auto moved = move_aside_damaged(snapshot_);
        out.notice = "Coda illeggibile (" + path_to_text(snapshot_) + ": " + *problem + "): " +
                     (moved ? "spostata in " + path_to_text(*moved) : "non spostata: " + moved.error()) +
                     "; si riparte da una coda vuota.";
        if (id_of(journal_)) (void)move_aside_damaged(journal_);
    }
    // Taken after a damaged file went aside, so the identity is that of what is there now, often
    // nothing, and the next sync does not reload again.
    snapshot_id_ = id_of(snapshot_);
    if (loaded_) out.previous = std::move(state);
    loaded_ = true;
    state = std::move(fresh);
    if (snapshot_id_) read_journal(state, out, true);
    return out;
}

// Applies complete lines in order and moves offset_ past them. An unfinished last line is left
// unread, so the next call starts at its beginning.
void QueueFiles::read_journal(QueueState& state, Synced& out, bool from_header) {
    auto read = read_from(journal_, from_header ? 0 : offset_);
    if (!read || !read->has_value()) {
        journal_ok_ = false;
        journal_id_.reset();
        return;
    }
    const Read& got = **read;
    const FileId id{got.st.st_dev, got.st.st_ino, got.st.st_size, got.st.st_mtim};
    std::string_view bytes = got.bytes;
    std::uintmax_t offset = from_header ? 0 : offset_;
    std::size_t line_number = 0;

    if (from_header) {
        const auto end = bytes.find('\n');
        // Without a full first line the header is null and fails the test below, so end + 1 is
        // never computed from npos.
        Json header = end == std::string_view::npos ? Json() : Json::parse(bytes.substr(0, end), nullptr, false);
        // Generation 0 is excluded because a header lacking the field also reads as 0 and would
        // otherwise match a snapshot that has none.
        const bool follows = header.is_object() && header.value("version", 0) == kJournalVersion &&
                             header.value("generation", 0ULL) == generation_ && generation_ != 0 &&
                             header.value("snapshot_bytes", std::uintmax_t{0}) == snapshot_bytes_;
        journal_id_ = id;
        journal_ok_ = follows;
        if (!follows) return;  // left by a crash or a hand edit: ignored, replaced at the next change
        header_bytes_ = end + 1;
        offset = header_bytes_;
        bytes.remove_prefix(end + 1);
        line_number = 1;
    }

    while (true) {
        const auto end = bytes.find('\n');
        if (end == std::string_view::npos) break;  // a line still being written, or cut by a crash
        ++line_number;
        const std::string_view line = bytes.substr(0, end);
        std::string problem;
        std::vector<QueueOp> ops;
        Json change = Json::parse(line, nullptr, false);
        auto list = change.is_object() ? change.find("ops") : change.end();
        if (change.is_discarded() || !change.is_object() || list == change.end() || !list->is_array()) {
            problem = "non è una modifica";
        } else {
            // The line's operations are all parsed before the first is applied, so one that cannot
            // be read leaves the state untouched by that line.
            for (const auto& value : *list) {
                auto op = op_from_json(value);
                if (!op) {
                    problem = op.error();
                    break;
                }
                ops.push_back(std::move(op).value());
            }
        }
        for (std::size_t i = 0; problem.empty() && i < ops.size(); ++i)
            if (auto applied = apply(state, ops[i]); !applied) problem = applied.error();
            else out.ops.push_back(ops[i]);
        if (!problem.empty()) {
            auto moved = move_aside_damaged(journal_);
            out.notice = "Modifiche della coda illeggibili (" + path_to_text(journal_) + ", riga " +
                         std::to_string(line_number) + ": " + problem + "): " +
                         (moved ? "spostate in " + path_to_text(*moved) : "non spostate: " + moved.error()) +
                         "; la coda resta com'era prima di quella riga.";
            journal_ok_ = false;
            journal_id_.reset();
            // Every process must see the same queue: what was read so far becomes the snapshot.
            (void)compact(state);
            // offset_ is not set here: compact has already pointed it at the new journal, and the
            // old position means nothing there.
            return;
        }
        offset += end + 1;
        bytes.remove_prefix(end + 1);
    }
    offset_ = offset;
    journal_id_ = id;
}

// Either appends to the journal or, when none follows the snapshot, writes a new snapshot. In both
// cases the caller's state changes only after the disk has taken the change.
Result<void> QueueFiles::write(QueueState& state, const std::vector<QueueOp>& ops) {
    if (ops.empty()) return {};
    if (!temporaries_checked_) {
        // What a writer killed between its temporary file and the rename left behind.
        remove_stale_temporaries(snapshot_);
        remove_stale_temporaries(journal_);
        temporaries_checked_ = true;
    }
    if (!journal_ok_ || generation_ == 0 || !snapshot_id_) {
        // No journal follows the snapshot (the first change, or after a crash or a hand edit):
        // the queue is written whole.
        QueueState next = state;
        for (const auto& op : ops)
            if (auto applied = apply(next, op); !applied) return fail("Modifica della coda non valida: " + applied.error());
        if (auto written = compact(next); !written) return written;
        state = std::move(next);
        return {};
    }

    const std::string line = [&] {
        Json list = Json::array();
        // All operations of one call share a line, so a crash keeps them together: without its
        // final '\n' the line is not read at all.
        for (const auto& op : ops) list.push_back(to_json(op));
        return json_line(Json{{"ops", std::move(list)}});
    }();
    auto refused = [&](int error) {
        return fail("Impossibile scrivere " + path_to_text(journal_) + ": " + os_error_text(error));
    };
    int fd = ::open(journal_.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return refused(errno);
    struct stat st {};
    // The path may now lead to another file than the one sync read, or to a shorter one; writing
    // at offset_ would then damage it.
    if (::fstat(fd, &st) != 0 || st.st_dev != journal_id_->dev || st.st_ino != journal_id_->ino ||
        static_cast<std::uintmax_t>(st.st_size) < offset_) {
        ::close(fd);
        loaded_ = false;  // read it all again next time
        return fail("Impossibile scrivere " + path_to_text(journal_) + ": il file è cambiato");
    }
    // A line cut short by a writer that died goes before this one is written.
    if (static_cast<std::uintmax_t>(st.st_size) != offset_ && ::ftruncate(fd, static_cast<off_t>(offset_)) != 0) {
        const int error = errno;
        ::close(fd);
        return refused(error);
    }
    auto written = write_all_at(fd, line, offset_);
    // Flushed before the state in memory changes, so a change reported as done is not one still
    // waiting in the system's cache.
    if (written && ::fdatasync(fd) != 0) written = fail(os_error_text(errno));
    if (!written) {
        (void)::ftruncate(fd, static_cast<off_t>(offset_));
        ::close(fd);
        return fail("Impossibile scrivere " + path_to_text(journal_) + ": " + written.error());
    }
    ::close(fd);
    // Moves past the line just written, so the next sync does not read it back and apply it twice.
    offset_ += line.size();
    journal_id_->size = static_cast<off_t>(offset_);
    for (const auto& op : ops)
        if (auto applied = apply(state, op); !applied) loaded_ = false;  // cannot happen: read it all again
    // Folds once the change lines outweigh the snapshot, but not below the floor: with a floor of
    // 1000 bytes, a 5000-byte snapshot folds after 5000 bytes of changes, a 300-byte one after
    // 1000. A failed fold is ignored, as the journal already holds the change.
    if (offset_ - header_bytes_ > std::max(fold_floor_, snapshot_bytes_)) (void)compact(state);
    return {};
}

// Reads the queue without touching the disk: nothing is moved aside or rewritten. A bad snapshot
// is an error, while a bad journal line just ends the reading and the items so far are returned.
Result<std::optional<std::vector<QueueItem>>> peek_queue_file(const fs::path& snapshot_path) {
    auto content = read_whole_file(snapshot_path);
    if (!content) return fail(content.error());
    if (!content->has_value()) return std::optional<std::vector<QueueItem>>();
    Json document = Json::parse(**content, nullptr, false);
    if (document.is_discarded()) return fail("non è JSON valido");
    auto snapshot = read_snapshot_document(document);
    if (!snapshot) return fail(snapshot.error());
    QueueState state = std::move(snapshot->state);
    auto journal = read_from(fs::path(snapshot_path).replace_extension(".journal"), 0);
    if (snapshot->generation != 0 && journal && journal->has_value()) {
        std::string_view bytes = (*journal)->bytes;
        auto end = bytes.find('\n');
        Json header = end == std::string_view::npos ? Json() : Json::parse(bytes.substr(0, end), nullptr, false);
        if (header.is_object() && header.value("generation", 0ULL) == snapshot->generation &&
            header.value("snapshot_bytes", std::uintmax_t{0}) == (*content)->size()) {
            bytes.remove_prefix(end + 1);
            for (end = bytes.find('\n'); end != std::string_view::npos; end = bytes.find('\n')) {
                Json change = Json::parse(bytes.substr(0, end), nullptr, false);
                bytes.remove_prefix(end + 1);
                if (!change.is_object() || !change.contains("ops") || !change["ops"].is_array()) break;
                bool applied = true;
                for (const auto& value : change["ops"]) {
                    auto op = op_from_json(value);
                    if (!op || !apply(state, *op)) {
                        applied = false;
                        break;
                    }
                }
                if (!applied) break;
            }
        }
    }
    return std::optional<std::vector<QueueItem>>(std::move(state.items));
}

// The snapshot is written before the journal. A crash between the two leaves, say, a journal of
// generation 7 beside snapshot 8; its header no longer matches, so it is ignored, and its changes
// are already in the snapshot.
Result<void> QueueFiles::compact(const QueueState& state) {
    remove_stale_temporaries(snapshot_);
    remove_stale_temporaries(journal_);
    const unsigned long long generation = generation_ + 1;
    const std::string text = snapshot_document(state, generation).dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    if (auto written = write_file_atomically(snapshot_, text); !written) return written;
    // Remembers our own file, so the next sync does not take it for another process's change and
    // reload.
    snapshot_id_ = id_of(snapshot_);
    snapshot_bytes_ = text.size();
    generation_ = generation;
    const std::string header = json_line(journal_header(generation, snapshot_bytes_));
    if (auto written = write_file_atomically(journal_, header); !written) {
        // The snapshot holds everything; the next change writes it whole again.
        journal_ok_ = false;
        journal_id_.reset();
        return {};
    }
    journal_id_ = id_of(journal_);
    journal_ok_ = journal_id_.has_value();
    // The new journal holds only its header, so the next line goes right after it and the count of
    // change bytes starts again at 0.
    header_bytes_ = offset_ = header.size();
    return {};
}

}  // namespace mavrix
