/*
 * Tells one process from a later one with the same pid by combining pid, start time and boot id. A
 * lookup reads the stat line from /proc, live_start_time extracts the start or rejects a dead
 * process, and the boot id is added. is_alive repeats that lookup and compares, so a stored
 * identity that went through JSON can be checked by another process.
 */
#include "host/process_identity.hpp"

#include <unistd.h>

#include <charconv>
#include <mutex>

#include "host/text.hpp"
#include "host/user_files.hpp"

namespace mavrix {

namespace {

// Index of the start time among the fields after the command name: field 22 of the line, and
// the state (field 3) comes first.
constexpr std::size_t kStartField = 19;

// Read once and kept, since the id cannot change while this process runs; trim drops the line feed
// at the end of the file.
std::string boot_id() {
    static const std::string id = [] {
        auto content = read_whole_file("/proc/sys/kernel/random/boot_id");
        if (!content || !content->has_value()) return std::string();
        return std::string(trim(**content));
    }();
    return id;
}

std::optional<std::string> stat_line(pid_t pid) {
    auto content = read_whole_file("/proc/" + std::to_string(pid) + "/stat");
    if (!content || !content->has_value()) return std::nullopt;
    return std::move(**content);
}

}  // namespace

std::optional<unsigned long long> live_start_time(std::string_view line) {
    // The command name is in parentheses and may hold anything, parentheses included.
    const auto close = line.rfind(')');
    // Searching from the right matters: in "42 (a) b) S 1" the name is "a) b", and the fields
    // begin at "S".
    if (close == std::string_view::npos) return std::nullopt;
    auto fields = split_fields(line.substr(close + 1));
    if (fields.size() <= kStartField) return std::nullopt;
    if (fields[0] == "Z" || fields[0] == "X" || fields[0] == "x") return std::nullopt;
    unsigned long long start = 0;
    auto text = fields[kStartField];
    // The number must fill the whole field; overflow or trailing characters give nothing instead
    // of a partial value.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), start);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return start;
}

std::optional<ProcessIdentity> identity_of(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    auto line = stat_line(pid);
    if (!line) return std::nullopt;
    auto start = live_start_time(*line);
    if (!start) return std::nullopt;
    return ProcessIdentity{pid, *start, boot_id()};
}

ProcessIdentity self_identity() {
    static std::mutex mutex;
    static ProcessIdentity self;
    std::lock_guard<std::mutex> lock(mutex);
    // A forked child inherits the static with its parent's pid, so the mismatch makes it read its
    // own identity.
    if (self.pid != ::getpid()) {
        if (auto mine = identity_of(::getpid())) self = *mine;
        else self = ProcessIdentity{::getpid(), 0, boot_id()};
    }
    return self;
}

// The boot is compared first, because pids and start ticks begin again after a restart. Within one
// boot, a reused pid is told apart by its start time.
bool is_alive(const ProcessIdentity& identity) {
    if (identity.boot != boot_id()) return false;
    auto now = identity_of(identity.pid);
    return now && now->start == identity.start;
}

Json to_json(const ProcessIdentity& identity) {
    return Json{{"pid", identity.pid}, {"start", identity.start}, {"boot", identity.boot}};
}

Result<ProcessIdentity> identity_from_json(const Json& value) {
    if (!value.is_object()) return fail("atteso un oggetto con \"pid\", \"start\" e \"boot\"");
    auto pid = value.find("pid");
    auto start = value.find("start");
    auto boot = value.find("boot");
    if (pid == value.end() || !pid->is_number_integer() || start == value.end() || !start->is_number_unsigned() ||
        boot == value.end() || !boot->is_string())
        return fail("atteso un oggetto con \"pid\", \"start\" e \"boot\"");
    const auto raw_pid = pid->get<long long>();
    // Checked while still a long long, before the cast to pid_t could change the value.
    if (raw_pid <= 0 || raw_pid > 0x3fffffff) return fail("\"pid\" fuori intervallo");
    return ProcessIdentity{static_cast<pid_t>(raw_pid), start->get<unsigned long long>(), boot->get<std::string>()};
}

}  // namespace mavrix
