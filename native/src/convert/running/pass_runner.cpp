#include "convert/running/pass_runner.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "convert/running/failure_reason.hpp"
#include "convert/running/progress_reader.hpp"
#include "host/events.hpp"
#include "host/text.hpp"

namespace mavrix {

namespace {

// Reads fd to its end (or a read error), 8192 bytes at a time, handing on each line;
// stops early when on_line returns false.
void read_lines(int fd, const std::function<bool(std::string_view)>& on_line) {
    LineSplitter lines;
    std::array<char, 8192> buf{};
    while (true) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (!lines.push(std::string_view(buf.data(), static_cast<size_t>(n)), on_line)) return;
    }
    if (auto last = lines.finish()) on_line(*last);
}

// The last lines of a pass's log, complete once the log reader has told every line: a failed
// pass is named by ffmpeg's own reason among them.
class LogEnd {
public:
    void keep(std::string line) {
        std::lock_guard<std::mutex> lock(mutex_);
        recent_.push_back(std::move(line));
        if (recent_.size() > kKept) recent_.pop_front();
    }
    void mark() {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        cv_.notify_all();
    }
    // Waits for the end, then yields the kept lines.
    std::vector<std::string> wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return ended_; });
        return {recent_.begin(), recent_.end()};
    }

private:
    static constexpr std::size_t kKept = 64;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> recent_;
    bool ended_ = false;
};

// The log reader: one event per standard-error line; bytes that are not UTF-8 become
// replacement characters rather than ending the read.
void forward_log(AppPtr app, UniqueFd err, std::shared_ptr<LogEnd> end,
                 std::shared_ptr<std::vector<std::string>> kept) {
    read_lines(err.get(), [&](std::string_view line) {
        std::string text = utf8_lossy(line);
        if (kept) kept->push_back(text);
        else app->emit(kEventLog, Json(text));
        end->keep(std::move(text));
        return true;
    });
    end->mark();
}

// Takes the pass's child out of the slot again (when it is still there) and stops it.
void withdraw_child(ConversionState& state, pid_t pid) {
    std::optional<Child> child;
    {
        auto slot = state.child.lock();
        if (slot->child && slot->child->pid() == pid) child.swap(slot->child);
    }
    if (child) stop_and_reap(*child);
}

}  // namespace

void stop_and_reap(Child& child) {
    (void)child.kill();
    (void)child.wait();
}

Result<void> run_ffmpeg_pass(const AppPtr& app, const ProcessCommand& command, std::optional<double> duration_seconds,
                             double progress_offset, double progress_weight, bool report_progress,
                             std::vector<std::string>* kept_log) {
    // Standard input is /dev/null: the child runs in its own process group, and one that
    // read the terminal from there would be stopped by SIGTTIN.
    auto spawned = Child::spawn(command, StdioMode::Null, StdioMode::Pipe, StdioMode::Pipe);
    if (!spawned) return fail("Impossibile avviare ffmpeg: " + spawned.error());
    Child child = std::move(spawned).value();
    const pid_t pid = child.pid();
    UniqueFd out = child.take_stdout();
    UniqueFd err = child.take_stderr();

    ConversionState& state = conversion_state(*app);
    {
        auto slot = state.child.lock();
        // A child nobody can reach would run on unstopped; stop it instead.
        if (slot.damaged()) {
            stop_and_reap(child);
            return fail(kLockFailureText);
        }
        // A cancel that came while no child was registered.
        if (slot->cancel_requested) {
            stop_and_reap(child);
            return fail(kCancelledText);
        }
        if (slot->child) stop_and_reap(*slot->child);  // left over and tracked by nobody
        slot->child = std::move(child);
    }

    auto log_end = std::make_shared<LogEnd>();
    // Owned with the reader: a pass that returns early leaves it writing nothing of the caller's.
    auto kept = kept_log ? std::make_shared<std::vector<std::string>>() : nullptr;
    try {
        std::thread(forward_log, app, std::move(err), log_end, kept).detach();
    } catch (const std::system_error& e) {
        withdraw_child(state, pid);
        return fail(std::string("Impossibile avviare la lettura del log di ffmpeg: ") + e.what());
    }

    ProgressReader progress(duration_seconds, progress_offset, progress_weight);
    read_lines(out.get(), [&](std::string_view line) {
        auto step = progress.feed(line);
        if (step.emit && report_progress) app->emit(kEventProgress, to_json(*step.emit));
        return !step.stop;
    });
    out.reset();

    std::optional<Child> mine;
    {
        auto slot = state.child.lock();
        if (slot.damaged() || !slot->child) return fail(kCancelledText);
        mine.swap(slot->child);
    }
    auto status = mine->wait();
    if (!status) return fail("Errore wait ffmpeg: " + status.error());
    if (kept_log) {
        log_end->wait();
        *kept_log = std::move(*kept);
    }
    if (status->success()) return {};
    // A failed pass tells its whole log before its end: ffmpeg's reason is among the last lines.
    // (A success does not wait: whatever else holds standard error may keep it open.)
    const auto lines = log_end->wait();
    return fail(item_failure_text(last_meaningful_line(lines), "ffmpeg terminato con codice: " + status->describe()));
}

}  // namespace mavrix
