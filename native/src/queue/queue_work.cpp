/*
 * Converts the waiting items of a shared queue folder, with small files under work/ as the only
 * channel between workers. The Worker class loops over the queue: it picks an item, claims an
 * attempt by exclusive file creation, converts into a hidden work file, then renames that to the
 * output and records the end. While ffmpeg runs, a second thread keeps the lease and the status
 * file fresh. Sharded runs skip the claims and rely on every worker computing the same split. The
 * free functions at the end let a run outside Worker join the same claims and merge the workers'
 * files into an item list.
 */
#include "queue/queue_work.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "convert/running/job.hpp"
#include "convert/running/start_conversion.hpp"
#include "host/path_text.hpp"
#include "host/user_files.hpp"
#include "convert/running/failure_reason.hpp"
#include "queue/item_app.hpp"
#include "queue/queue_claims.hpp"
#include "queue/queue_files.hpp"
#include "queue/queue_runner.hpp"
#include "queue/queue_store.hpp"
#include "queue/work_lease.hpp"

namespace fs = std::filesystem;

namespace mavrix {

namespace {

// Shared by the whole process and read between items, so setting it lets the current conversion
// finish.
std::atomic<bool> g_stop{false};

// How often a converting worker rewrites its status and renews its lease: every 3 s, or every
// quarter lease when leases are shorter.
std::chrono::milliseconds status_interval() {
    // A lease of 8 s gives 2 s, one of 60 s gives 3 s. Staying at or below a quarter of the lease
    // leaves room for several renewals before it expires.
    return std::min<std::chrono::milliseconds>(work_settings().lease / 4, std::chrono::seconds(3));
}

// Only builds paths and creates nothing; writers make the folders they need first. A claim and a
// failure of the same attempt share the name <id>.<n>.json, which is how they are matched.
struct WorkPaths {
    fs::path root;
    fs::path claims, failed, results, status, stop;
    explicit WorkPaths(const fs::path& folder)
        : root(folder / "work"),
          claims(root / "claims"),
          failed(root / "failed"),
          results(root / "results"),
          status(root / "status"),
          stop(root / "stop") {}
    fs::path claim(const std::string& id, unsigned n) const { return claims / (id + "." + std::to_string(n) + ".json"); }
    fs::path failure(const std::string& id, unsigned n) const { return failed / (id + "." + std::to_string(n) + ".json"); }
    fs::path result(const std::string& id) const { return results / (id + ".json"); }
};

// A missing, unreadable or malformed file all give nothing, so callers can't tell these apart.
// Parsing runs with exceptions off, because another worker's file may be read at a bad moment.
std::optional<Json> read_json(const fs::path& path) {
    auto content = read_whole_file(path);
    if (!content || !*content) return std::nullopt;
    Json j = Json::parse(**content, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

// An item id is used in file names: only ids that cannot name another folder take part.
bool usable_id(const std::string& id) {
    // Refusing a leading dot also rules out "..". The length limit leaves room for the suffix: 199
    // characters plus ".1000.json" make 209, below the usual 255 bytes for a file name.
    return !id.empty() && id.size() < 200 && id.find('/') == std::string::npos && id[0] != '.';
}

// The highest attempt claimed of each item, from one listing of the claims.
std::map<std::string, unsigned> latest_claims(const WorkPaths& paths) {
    std::map<std::string, unsigned> latest;
    std::error_code ec;
    // The increment that takes an error code keeps a folder that is missing or vanishes from
    // throwing; the listing then just ends early, with what was found so far.
    for (fs::directory_iterator it(paths.claims, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() < 6 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
        name.resize(name.size() - 5);
        // The last dot separates the attempt, so ids may contain dots: "a.b.2.json" is attempt 2
        // of "a.b".
        const auto dot = name.rfind('.');
        if (dot == std::string::npos) continue;
        char* end_number = nullptr;
        const unsigned long n = std::strtoul(name.c_str() + dot + 1, &end_number, 10);
        // Attempts count from 1. An empty number ("x..json") parses as 0 and is dropped here too,
        // as is anything with trailing characters.
        if (*end_number != '\0' || n == 0 || n > 1000) continue;
        // A new entry starts at 0, below every valid attempt, so the maximum needs no first-time
        // case.
        auto& seen = latest[name.substr(0, dot)];
        seen = std::max(seen, static_cast<unsigned>(n));
    }
    return latest;
}

// A file that can't be examined gives 0, which reads as very old: a stop file is then ignored and
// an unreadable claim counts as expired.
std::int64_t mtime_ms(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Creates the claim of attempt n; false when another worker made it first.
Result<bool> create_claim(const WorkPaths& paths, const std::string& id, const Lease& lease) {
    // Makes the folder first, then lets the file system choose the winner. False means only that
    // the file already existed; every other failure is an error.
    if (auto made = make_user_folders(paths.claims); !made) return fail(made.error());
    const fs::path path = paths.claim(id, lease.attempt);
    // O_EXCL is what makes the claim exclusive: of several workers creating the same name, one
    // gets a descriptor and the others get EEXIST. Checking for the file first and then creating
    // it would let two of them through.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        return fail("Impossibile creare " + path_to_text(path) + ": " + std::string(std::strerror(errno)));
    }
    // The name exists before its text does, so others can briefly find an empty claim. decide()
    // and taken_by_workers() then go by its modification time instead of its content.
    const std::string text = to_json(lease).dump() + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) return fail("Impossibile scrivere " + path_to_text(path));
    return true;
}

Lease fresh_lease(unsigned attempt) {
    // Used for the first claim and for each renewal; a renewal keeps the attempt number and only
    // moves the expiry forward from the present.
    const auto& settings = work_settings();
    return Lease{settings.host, self_identity(), attempt, now_ms() + settings.lease.count()};
}

// The claim of attempt n is still this worker's: nobody took the item over, and it has not
// ended elsewhere.
bool still_own(const WorkPaths& paths, const std::string& id, unsigned n) {
    std::error_code ec;
    // A takeover always creates attempt n + 1, so its claim file is enough to show that attempt n
    // has been superseded, even if claim n still names this worker.
    if (fs::exists(paths.claim(id, n + 1), ec) || fs::exists(paths.result(id), ec)) return false;
    auto current = read_json(paths.claim(id, n));
    if (!current) return false;
    auto lease = lease_from_json(*current);
    // Both the host name and the process identity must match, since process identities mean
    // something only on their own machine.
    return lease && lease->host == work_settings().host && lease->owner == self_identity();
}

// Once this file exists, claiming workers pass over the item and still_own() turns false for
// whoever holds it. A failed write is only printed, and the caller carries on as if it had been
// recorded.
void write_result(const WorkPaths& paths, const std::string& id, const char* state, const std::string& host,
                  unsigned attempt, const std::optional<std::string>& error) {
    Json j{{"state", state}, {"host", host}, {"attempt", attempt}};
    if (error) j["error"] = *error;
    (void)make_user_folders(paths.results);
    if (auto written = write_file_atomically(paths.result(id), j.dump() + "\n"); !written)
        std::cerr << written.error() << std::endl;
}

// The file a worker's conversion writes before it takes the output's name.
fs::path work_file(const fs::path& output, const std::string& host, pid_t pid) {
    // For /out/film.mkv on host pc1 with pid 42 this gives /out/.film.mavrix-work-pc1-42.mkv. The
    // same folder keeps the final rename within one file system, and host and pid keep two workers
    // on the same item from writing to one file.
    return output.parent_path() / ("." + output.stem().string() + ".mavrix-work-" + host + "-" + std::to_string(pid) +
                                   output.extension().string());
}

// Compares the folders themselves rather than their spelling, so a link to the user's own queue
// folder counts as own. If the comparison fails the answer is false, and write roots are then
// required.
bool own_queue_folder(const fs::path& folder) {
    auto own = default_queue_file();
    if (!own) return false;
    std::error_code ec;
    return fs::equivalent(folder, own->parent_path(), ec);
}

bool stop_asked(const WorkPaths& paths, std::int64_t started_ms) {
    if (g_stop.load()) return true;
    std::error_code ec;
    // The stop file is left in place afterwards; comparing its time with the worker's start is
    // what keeps an old request from stopping workers started later.
    return fs::exists(paths.stop, ec) && mtime_ms(paths.stop) >= started_ms;
}

// What is done with one item, after its claim (if any) is made.
enum class ItemEnd { Done, Failed, FailedForGood, Lost, StorageUnavailable, Cancelled };

// Meant for one run(): the counters and the start time belong to that run.
class Worker {
public:
    Worker(AppPtr app, const WorkOptions& options)
        : app_(std::move(app)), options_(options), paths_(options.folder), own_(own_queue_folder(options.folder)) {}

    int run() {
        std::error_code ec;
        if (!fs::is_directory(options_.folder, ec)) {
            std::cerr << kStorageUnavailableText << ": " << path_to_text(options_.folder) << std::endl;
            return 1;
        }
        // The queue file of another folder names output paths that this user didn't choose, so the
        // worker refuses to start without knowing where it may write.
        if (!own_ && options_.write_roots.empty()) {
            std::cerr << kWriteRootRequiredText << path_to_text(options_.folder) << std::endl;
            return 1;
        }
        // One second of slack: a stop file stamped up to 1000 ms before this moment still stops
        // the worker.
        started_ms_ = now_ms() - 1000;
        (void)make_user_folders(paths_.status);
        const int status = options_.shard ? run_shard() : run_claims();
        // The status file goes only after the loop has returned, when the renewing thread of the
        // last item has been joined and can't write it again.
        std::error_code ignored;
        fs::remove(status_path(), ignored);
        QueueRunSummary summary{converted_, failed_, 0, stopped_};
        app_->emit(kEventQueueFinished, to_json(summary));
        return status;
    }

private:
    // A read that succeeds without yielding a list counts as an empty queue; only a real read
    // failure becomes an error and ends the worker.
    Result<std::vector<QueueItem>> items() {
        auto read = peek_queue_file(options_.folder / "queue.json");
        if (!read) return fail("File di coda illeggibile: " + read.error());
        if (!*read) return std::vector<QueueItem>{};
        return std::move(**read);
    }

    fs::path status_path() const {
        return paths_.status / (work_settings().host + "-" + std::to_string(self_identity().pid) + ".json");
    }

    // Each pass reads the queue and the claims afresh and converts at most one item. The loop ends
    // when a pass finds nothing to take and nothing that others are still converting.
    int run_claims() {
        const auto& settings = work_settings();
        // Waits a quarter of the lease within 50 ms to 5 s: a 60 s lease polls every 5 s, a 100 ms
        // one every 50 ms.
        const auto poll = std::clamp<std::chrono::milliseconds>(settings.lease / 4, std::chrono::milliseconds(50),
                                                                std::chrono::milliseconds(5000));
        while (true) {
            if (stop_asked(paths_, started_ms_)) {
                stopped_ = true;
                break;
            }
            auto list = items();
            if (!list) {
                std::cerr << list.error() << std::endl;
                return 1;
            }
            // A snapshot that may be out of date by the time an item is claimed. That does no
            // harm, because create_claim() fails on an attempt someone else has made meanwhile.
            auto latest = latest_claims(paths_);
            bool pending = false;
            bool took = false;
            for (std::size_t index = 0; index < list->size() && !took; ++index) {
                const QueueItem& item = (*list)[index];
                if (item.state != ItemState::Waiting || !usable_id(item.id)) continue;
                if (running_elsewhere(item)) continue;  // the window converts it
                std::error_code ec;
                if (fs::exists(paths_.result(item.id), ec)) continue;
                const unsigned n = latest.count(item.id) ? latest[item.id] : 0;
                // An item without claims starts at attempt 1; otherwise decide() says whether a
                // further attempt is due.
                unsigned next = 1;
                if (n > 0) {
                    auto decided = decide(item.id, n);
                    if (!decided) {
                        // Remembering this keeps the worker alive: if the other one dies, its
                        // lease runs out and a later pass can take the item over.
                        pending = true;  // converting elsewhere
                        continue;
                    }
                    if (*decided == 0) continue;  // ended for good
                    next = *decided;
                }
                auto claimed = create_claim(paths_, item.id, fresh_lease(next));
                if (!claimed) {
                    std::cerr << claimed.error() << std::endl;
                    return 1;
                }
                if (!*claimed) {
                    pending = true;  // another worker was first: look again
                    continue;
                }
                took = true;
                const ItemEnd end = convert(item, index, next, true);
                // The claim was already released, so the item can be taken by a worker whose
                // storage works. Going on would probably meet the same folder again, so this
                // worker ends.
                if (end == ItemEnd::StorageUnavailable) return 1;
                if (end == ItemEnd::Cancelled) {
                    stopped_ = true;
                    return failed_ ? 1 : 130;
                }
            }
            // The conversion may have taken long, so the queue and the claims are read again
            // before the next choice, without sleeping.
            if (took) continue;
            if (!pending) break;
            std::this_thread::sleep_for(poll);
        }
        // Attempts that failed but can be repeated don't count here, only items that this worker
        // ended with an error.
        return failed_ ? 1 : 0;
    }

    // For an item whose latest claim is attempt n: the attempt to take now, 0 when the item
    // has ended for good, nothing while its lease lives.
    std::optional<unsigned> decide(const std::string& id, unsigned n) {
        const auto& settings = work_settings();
        // A recorded failure is looked at before the lease, so the next attempt can start at once
        // instead of waiting for the lease to run out.
        if (auto failure = read_json(paths_.failure(id, n))) {
            // With max_attempts at 3, a failure of attempt 2 returns 3, while a failure of attempt
            // 3 writes the final error and returns 0.
            if (n < settings.max_attempts) return n + 1;
            write_result(paths_, id, "error", failure->value("host", ""), n, failure->value("error", ""));
            return 0u;
        }
        auto content = read_json(paths_.claim(id, n));
        auto lease = content ? lease_from_json(*content) : Result<Lease>(fail("illeggibile"));
        // Starts from abandoned, so a claim that is neither readable nor recent is taken over
        // rather than blocking the item forever.
        LeaseView view = LeaseView::Abandoned;
        std::string host = "?";
        if (lease) {
            view = view_lease(*lease, settings, now_ms());
            host = lease->host;
        } else if (now_ms() <= mtime_ms(paths_.claim(id, n)) + settings.lease.count() + settings.margin.count()) {
            view = LeaseView::Live;  // a claim being written
        }
        if (view == LeaseView::Live) return std::nullopt;
        if (n < settings.max_attempts) return n + 1;
        // The last allowed attempt died without leaving a failure file, so whichever worker
        // notices it writes the result, naming the host that held the lease.
        write_result(paths_, id, "error", host, n,
                     "Conversione abbandonata su " + host + " (tentativo " + std::to_string(n) + " di " +
                         std::to_string(settings.max_attempts) + ")");
        return 0u;
    }

    // Takes its share from a single reading of the queue. With no claims nothing stops two workers
    // given the same share from converting the same items, so each index must be run once at a
    // time.
    int run_shard() {
        auto list = items();
        if (!list) {
            std::cerr << list.error() << std::endl;
            return 1;
        }
        for (std::size_t index : shard_items(*list, *options_.shard)) {
            if (stop_asked(paths_, started_ms_)) {
                stopped_ = true;
                break;
            }
            const QueueItem& item = (*list)[index];
            // Only a "done" result is skipped; an item that ended in error is converted again when
            // the shard is rerun.
            if (auto result = read_json(paths_.result(item.id)); result && result->value("state", "") == "done") continue;
            const ItemEnd end = convert(item, index, 1, false);
            if (end == ItemEnd::StorageUnavailable) return 1;
            if (end == ItemEnd::Cancelled) return 130;
        }
        return failed_ ? 1 : 0;
    }

    // Deleting the claim makes the attempt number free again: after releasing attempt 2, the
    // latest claim is 1 and the next worker takes 2. The try therefore doesn't use up one of the
    // allowed attempts.
    void release(const std::string& id, unsigned n, bool claimed) {
        if (!claimed) return;
        std::error_code ec;
        fs::remove(paths_.claim(id, n), ec);
    }

    void end_attempt(const std::string& id, unsigned n, bool claimed, const std::string& error) {
        const auto& settings = work_settings();
        // Without claims there is no next attempt to hand over to, so the first failure is final.
        // With claims, earlier attempts leave a failure file that decide() reads, and the item
        // stays open.
        if (!claimed || n >= settings.max_attempts) {
            write_result(paths_, id, "error", settings.host, n, error);
            ++failed_;
            return;
        }
        (void)make_user_folders(paths_.failed);
        (void)write_file_atomically(paths_.failure(id, n),
                                    Json{{"host", settings.host}, {"error", error}}.dump() + "\n");
    }

    // Expects the claim of attempt n to be made already when claimed is true, and settles it on
    // every way out: released, recorded as failed, closed by a result, or left to its new holder.
    ItemEnd convert(const QueueItem& item, std::size_t index, unsigned n, bool claimed) {
        const auto& settings = work_settings();
        // A copy, because the paths are rewritten for this machine and the output is swapped for
        // the work file; the item keeps the paths of the queue.
        ConvertRequest request = item.request;
        request.input_path = map_path(request.input_path, options_.maps);
        request.output_path = map_path(request.output_path, options_.maps);
        const fs::path input(request.input_path), output(request.output_path);
        std::error_code ec;
        for (const fs::path& folder : {input.parent_path(), output.parent_path()}) {
            if (!fs::is_directory(folder, ec)) {
                // Nothing is marked: the item waits for storage that works.
                release(item.id, n, claimed);
                std::cerr << kStorageUnavailableText << ": " << path_to_text(folder) << std::endl;
                return ItemEnd::StorageUnavailable;
            }
        }
        // Checked on the mapped path, the one that would really be written. The refusal is final
        // and goes straight to a result, without further attempts.
        if (!own_ && !under_write_root(output, options_.write_roots)) {
            const std::string text = "Elemento " + item.id + " rifiutato: l'output " + path_to_text(output) +
                                     " è fuori dalle cartelle date con --write-root";
            std::cerr << text << std::endl;
            write_result(paths_, item.id, "error", settings.host, n, text);
            ++failed_;
            return ItemEnd::FailedForGood;
        }
        const fs::path work = work_file(output, settings.host, self_identity().pid);
        request.output_path = work.string();

        auto item_app = std::make_shared<ItemApp>(app_, index, item.id, nullptr);
        std::mutex mutex;
        std::condition_variable ended;
        bool over = false;
        // Renews the lease and tells the folder how far the item is, every few seconds.
        std::thread renewer([&] {
            std::unique_lock<std::mutex> lock(mutex);
            while (!over) {
                // The first round runs at once, so the status file appears as the conversion
                // starts. A negative percentage means not known and is written as null.
                const double percent = item_app->percent();
                Json status{{"item", item.id}, {"host", settings.host}, {"attempt", n},
                            {"percent", percent < 0 ? Json(nullptr) : Json(percent)}};
                // The lock isn't held during the file writes, which can be slow on shared storage;
                // otherwise the main thread would have to wait for them to set the end flag.
                lock.unlock();
                (void)write_file_atomically(status_path(), status.dump() + "\n");
                // Ownership is read again before every renewal, since the write replaces claim n
                // whatever it holds. A worker that was overtaken stops renewing but goes on
                // converting until the check after the end.
                if (claimed && still_own(paths_, item.id, n))
                    (void)write_file_atomically(paths_.claim(item.id, n), to_json(fresh_lease(n)).dump() + "\n");
                lock.lock();
                // The predicate covers an end that comes during the writes above: the notification
                // is missed, but the flag is seen and the wait returns at once.
                ended.wait_for(lock, status_interval(), [&] { return over; });
            }
        });
        ItemApp::Outcome outcome;
        if (auto started = start_conversion(item_app, request); started) {
            outcome = item_app->wait();
        } else {
            // A conversion that can't start is reported like one that failed, so both go through
            // the same cleanup and attempt counting below.
            item_app->emit(kEventError, Json(started.error()));
            outcome = {false, started.error()};
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            over = true;
        }
        ended.notify_all();
        // Must come before anything below touches the claim: a renewal still under way could
        // otherwise recreate a claim that release() has just deleted.
        renewer.join();

        if (outcome.done) {
            // Only the lease's holder gives the output its name; a worker that lost it discards.
            if (claimed && !still_own(paths_, item.id, n)) {
                fs::remove(work, ec);
                app_->emit(kEventLog, Json("Risultato scartato: l'elemento " + item.id + " è passato a un altro worker"));
                return ItemEnd::Lost;
            }
            // Renaming replaces an existing output in one step, so readers see the old file or the
            // complete new one. The result is written only after this, so "done" implies the
            // output had its name.
            if (::rename(work.c_str(), output.c_str()) != 0) {
                const std::string text = "Impossibile rinominare " + path_to_text(work) + ": " + std::strerror(errno);
                fs::remove(work, ec);
                end_attempt(item.id, n, claimed, text);
                return ItemEnd::Failed;
            }
            write_result(paths_, item.id, "done", settings.host, n, std::nullopt);
            ++converted_;
            return ItemEnd::Done;
        }
        // Failed and cancelled conversions both leave a partial work file, which nobody would pick
        // up later.
        fs::remove(work, ec);
        // A cancellation isn't the item's fault: its claim is released and no failure is recorded,
        // so it stays waiting.
        if (outcome.cancelled) {
            release(item.id, n, claimed);
            return ItemEnd::Cancelled;
        }
        // The item says ffmpeg's reason, not only its exit status.
        end_attempt(item.id, n, claimed, item_failure_text(last_meaningful_line(item_app->recent_log()), outcome.text));
        return ItemEnd::Failed;
    }

    AppPtr app_;
    // Held by reference, so the options must outlive the worker.
    const WorkOptions& options_;
    WorkPaths paths_;
    bool own_;
    std::int64_t started_ms_ = 0;
    std::size_t converted_ = 0;
    // Items ended for good with an error by this worker; it decides between exit status 0 and 1.
    std::size_t failed_ = 0;
    bool stopped_ = false;
};

// The root "/" keeps its slash, so the result is empty only if the input was.
std::string without_trailing_slash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

fs::path resolved(const fs::path& path) {
    std::error_code ec;
    auto r = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? path.lexically_normal() : r;
}

}  // namespace

// The environment is read through lookup, which returns null for an unset variable.
Result<Shard> parse_shard(const std::string& text, const char* (*lookup)(const char*)) {
    auto number = [](const char* digits) -> std::optional<long> {
        if (!digits || !*digits) return std::nullopt;
        char* end = nullptr;
        const long value = std::strtol(digits, &end, 10);
        // Signs and trailing text are refused, so "-1" and "3x" give nothing rather than a partial
        // number.
        if (*end != '\0' || value < 0) return std::nullopt;
        return value;
    };
    const auto slash = text.find('/');
    const std::string first = text.substr(0, slash);
    const std::optional<std::string> second = slash == std::string::npos ? std::nullopt : std::optional(text.substr(slash + 1));
    std::optional<long> index, count;
    if (first == "auto") {
        // Slurm is asked before Kubernetes. Arrays needn't start at 0: task 7 of an array starting
        // at 5 becomes index 2.
        if (auto slurm = number(lookup("SLURM_ARRAY_TASK_ID")))
            index = *slurm - number(lookup("SLURM_ARRAY_TASK_MIN")).value_or(0);
        else
            index = number(lookup("JOB_COMPLETION_INDEX"));
        count = second ? number(second->c_str()) : number(lookup("SLURM_ARRAY_TASK_COUNT"));
    } else {
        index = number(first.c_str());
        if (second) count = number(second->c_str());
    }
    // One check covers every form: "2/3" passes, while "3/3", "1/0" and a bare "2" fail.
    if (!index || !count || *count < 1 || *index < 0 || *index >= *count)
        return fail("--shard: atteso K/N (0 ≤ K < N), \"auto\" o \"auto/N\" in un job array di Slurm o un Job indicizzato "
                    "di Kubernetes; ricevuto " + text);
    return Shard{static_cast<unsigned>(*index), static_cast<unsigned>(*count)};
}

Result<std::pair<std::string, std::string>> parse_map(const std::string& text) {
    // The first equals sign splits the text, so only the target folder may contain another one.
    const auto eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size())
        return fail("--map: atteso DA=A (due cartelle); ricevuto " + text);
    return std::pair{without_trailing_slash(text.substr(0, eq)), without_trailing_slash(text.substr(eq + 1))};
}

std::string map_path(const std::string& path, const std::vector<std::pair<std::string, std::string>>& maps) {
    for (const auto& [from, to] : maps) {
        // The first match wins, so a more specific folder has to come before its parent in the
        // list.
        if (path.compare(0, from.size(), from) != 0) continue;
        if (path.size() == from.size()) return to;
        // The next character must be a slash: with /a mapped to /b, "/a/x" becomes "/b/x" and
        // "/ab" is left alone. For the root the whole path is kept, so / mapped to /mnt turns "/x"
        // into "/mnt/x".
        if (path[from.size()] == '/' || from == "/") return to + path.substr(from == "/" ? 0 : from.size());
    }
    return path;
}

// Zero stands for an unknown length, which sorts such items last.
static double known_duration(const QueueItem& item) {
    if (item.duration_seconds) return *item.duration_seconds;
    auto it = item.request_extra.find("duration_seconds");
    return it != item.request_extra.end() && it->is_number() ? it->get<double>() : 0;
}

std::vector<std::size_t> shard_items(const std::vector<QueueItem>& items, const Shard& shard) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].state != ItemState::Done && usable_id(items[i].id)) order.push_back(i);
    // The sort must be stable and depend on the list alone: each worker computes the full split by
    // itself, and the shares fit together only if all get the same order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return known_duration(items[a]) > known_duration(items[b]); });
    std::vector<std::pair<double, std::size_t>> loads(shard.count, {0.0, 0});
    std::vector<std::size_t> mine;
    for (std::size_t i : order) {
        // Pairs compare by seconds, then by item count, and ties go to the lowest index. Lengths
        // 100, 60, 50 and 30 over two shares give 100 + 30 and 60 + 50. The count spreads items of
        // unknown length evenly.
        const auto least = static_cast<std::size_t>(std::min_element(loads.begin(), loads.end()) - loads.begin());
        loads[least].first += known_duration(items[i]);
        loads[least].second += 1;
        if (least == shard.index) mine.push_back(i);
    }
    return mine;
}

// Compares whole path components, so /out covers /out/x but not /output/x. With no roots nothing
// is accepted.
bool under_write_root(const fs::path& path, const std::vector<fs::path>& roots) {
    const fs::path target = resolved(path);
    for (const auto& root : roots) {
        const fs::path base = resolved(root);
        auto t = target.begin();
        bool inside = true;
        for (auto b = base.begin(); b != base.end(); ++b, ++t) {
            if (b->empty()) continue;  // a trailing separator
            if (t == target.end() || *t != *b) {
                inside = false;
                break;
            }
        }
        if (inside) return true;
    }
    return false;
}

int run_queue_work(const AppPtr& app, const WorkOptions& options) {
    // Clears a stop left from an earlier run in this process.
    g_stop.store(false);
    Worker worker(app, options);
    return worker.run();
}

void stop_queue_work() { g_stop.store(true); }

bool has_workers(const fs::path& folder) {
    std::error_code ec;
    // Tells whether the work folder exists, not whether a worker is running now.
    return fs::is_directory(WorkPaths(folder).root, ec);
}

bool taken_by_workers(const fs::path& folder, const std::string& id) {
    WorkPaths paths(folder);
    std::error_code ec;
    if (!usable_id(id)) return false;
    if (fs::exists(paths.result(id), ec)) return true;
    auto latest = latest_claims(paths);
    auto it = latest.find(id);
    if (it == latest.end()) return false;
    // A failed attempt leaves the item free unless it was the last one allowed.
    if (fs::exists(paths.failure(id, it->second), ec)) return it->second >= work_settings().max_attempts;
    auto content = read_json(paths.claim(id, it->second));
    auto lease = content ? lease_from_json(*content) : Result<Lease>(fail("illeggibile"));
    if (!lease) return now_ms() <= mtime_ms(paths.claim(id, it->second)) + work_settings().lease.count();
    return view_lease(*lease, work_settings(), now_ms()) == LeaseView::Live;
}

std::optional<unsigned> claim_for_run(const fs::path& folder, const std::string& id) {
    WorkPaths paths(folder);
    if (!usable_id(id)) return std::nullopt;
    auto latest = latest_claims(paths);
    // Doesn't ask whether the latest claim is still live, so taken_by_workers() has to be
    // consulted first. Nothing is returned for a lost race and for a failed creation alike.
    const unsigned next = latest.count(id) ? latest[id] + 1 : 1;
    auto made = create_claim(paths, id, fresh_lease(next));
    if (!made || !*made) return std::nullopt;
    return next;
}

void renew_run_claim(const fs::path& folder, const std::string& id, unsigned attempt) {
    WorkPaths paths(folder);
    // The caller passes the attempt it got from claim_for_run() and must call again before the
    // lease expires. After a takeover this silently does nothing.
    if (still_own(paths, id, attempt))
        (void)write_file_atomically(paths.claim(id, attempt), to_json(fresh_lease(attempt)).dump() + "\n");
}

void record_run_end(const fs::path& folder, const std::string& id, unsigned attempt, bool done) {
    WorkPaths paths(folder);
    if (done) {
        write_result(paths, id, "done", work_settings().host, attempt, std::nullopt);
        return;
    }
    // Failed or cancelled: the queue file says so; "Riprova" makes it waiting again, claimable.
    std::error_code ec;
    fs::remove(paths.claim(id, attempt), ec);
}

Result<void> request_work_stop(const fs::path& folder) {
    WorkPaths paths(folder);
    // Workers go by the file's modification time, not by the number inside, so writing it again
    // renews the request.
    return write_file_atomically(paths.stop, std::to_string(now_ms()) + "\n");
}

std::vector<Json> fold_work(const fs::path& folder, std::vector<Json> views) {
    WorkPaths paths(folder);
    std::error_code ec;
    if (!fs::is_directory(paths.root, ec)) return views;
    std::map<std::string, Json> running;
    // Status files can outlive a worker that died; they are used below only for items whose lease
    // is live.
    for (fs::directory_iterator it(paths.status, ec), end; !ec && it != end; it.increment(ec))
        if (auto status = read_json(it->path()); status && status->contains("item") && (*status)["item"].is_string())
            running[(*status)["item"].get<std::string>()] = *status;
    auto latest = latest_claims(paths);
    for (auto& view : views) {
        // Only waiting items are changed; any other state in the queue file stands as it is.
        if (!view.contains("id") || !view["id"].is_string() || view.value("state", "") != "waiting") continue;
        const std::string id = view["id"];
        if (!usable_id(id)) continue;
        // A result outranks claims, so a finished item isn't shown as running even while its last
        // claim would still count as live.
        if (auto result = read_json(paths.result(id))) {
            view["state"] = result->value("state", "error") == "done" ? "done" : "error";
            if (result->contains("error")) view["error"] = (*result)["error"];
            view["host"] = result->value("host", "");
            continue;
        }
        if (!latest.count(id)) continue;
        auto content = read_json(paths.claim(id, latest[id]));
        auto lease = content ? lease_from_json(*content) : Result<Lease>(fail("illeggibile"));
        // An unreadable claim or a failed latest attempt leaves the item shown as waiting.
        if (!lease || fs::exists(paths.failure(id, latest[id]), ec)) continue;
        if (view_lease(*lease, work_settings(), now_ms()) != LeaseView::Live) continue;
        view["state"] = "running";
        view["elsewhere"] = true;
        view["host"] = lease->host;
        if (auto status = running.find(id); status != running.end()) view["percent"] = status->second.value("percent", Json());
    }
    return views;
}

}  // namespace mavrix
