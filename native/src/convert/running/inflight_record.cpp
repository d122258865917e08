#include "convert/running/inflight_record.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "convert/running/output_file.hpp"
#include "convert/running/pass_log.hpp"
#include "host/path_text.hpp"
#include "host/process_identity.hpp"
#include "host/text.hpp"
#include "host/user_files.hpp"
#include "tools/private_dir.hpp"

namespace fs = std::filesystem;

namespace mavrix {

namespace {

std::optional<fs::path> own_record(const std::string& lane) {
    auto folder = inflight_folder();
    if (!folder) return std::nullopt;
    const ProcessIdentity self = self_identity();
    return *folder / (std::to_string(self.pid) + "-" + std::to_string(self.start) + (lane.empty() ? "" : "-" + lane) +
                      ".json");
}

bool names_regular_file(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::string> path_member(const Json& record, const char* name) {
    auto it = record.find(name);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    auto bytes = path_from_json_text(it->get<std::string>());
    if (!bytes || bytes->empty()) return std::nullopt;
    return std::move(bytes).value();
}

// What a dead process's record names, removed when it is still what a job makes there.
void remove_named(const Json& record, std::vector<fs::path>& removed) {
    for (const char* member : {"output_temp", "held_output_temp", "index_temp"}) {
        auto temp = path_member(record, member);
        if (!temp) continue;
        const fs::path path(*temp);
        if (path.is_absolute() && is_output_temp_name(path.filename().native()) && names_regular_file(path) &&
            ::unlink(path.c_str()) == 0)
            removed.push_back(path);
    }
    if (auto log = path_member(record, "pass_log")) {
        const fs::path base(*log);
        // Only statistics in this user's private folder, under the names a job gives them.
        if (base.parent_path() == private_temp_dir_path() && is_pass_log_name(base.filename().native())) {
            remove_pass_log_files(base.string());
            removed.push_back(base);
        }
    }
}

}  // namespace

std::optional<fs::path> inflight_folder() {
    auto state = user_folder(UserFolder::State);
    if (!state) return std::nullopt;
    return *state / "inflight";
}

Result<void> note_in_flight(const InFlight& files, const std::string& lane) {
    auto record = own_record(lane);
    if (!record) return fail("Cartella di stato sconosciuta: né XDG_STATE_HOME né HOME sono impostate");
    if (files.empty()) {
        if (::unlink(record->c_str()) != 0 && errno != ENOENT)
            return fail("Impossibile rimuovere " + path_to_text(*record) + ": " + os_error_text(errno));
        return {};
    }
    Json j = Json::object();
    j["owner"] = to_json(self_identity());
    if (files.output_temp) j["output_temp"] = path_to_json_text(*files.output_temp);
    if (files.held_output_temp) j["held_output_temp"] = path_to_json_text(*files.held_output_temp);
    if (files.index_temp) j["index_temp"] = path_to_json_text(*files.index_temp);
    if (files.pass_log) j["pass_log"] = path_to_json_text(*files.pass_log);
    // Written a few times per conversion: it serves the next start after this process was killed,
    // so the disk is not waited for (after a power cut the temporaries it names are as unsure).
    return write_file_atomically(*record, j.dump() + "\n", Durability::ProcessEnd);
}

std::vector<fs::path> remove_abandoned_in_flight() {
    std::vector<fs::path> removed;
    auto folder = inflight_folder();
    if (!folder) return removed;
    std::error_code ec;
    for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path path = it->path();
        if (path.extension() != ".json") continue;
        auto content = read_whole_file(path);
        if (!content || !content->has_value()) continue;
        Json record = Json::parse(**content, nullptr, false);
        auto owner = record.is_object() && record.contains("owner") ? identity_from_json(record["owner"])
                                                                    : Result<ProcessIdentity>(fail("senza proprietario"));
        if (owner && is_alive(*owner)) continue;  // its job is still running
        if (owner) remove_named(record, removed);
        // A record that cannot be read names nothing anyone could trust: it goes too.
        ::unlink(path.c_str());
    }
    return removed;
}

}  // namespace mavrix
