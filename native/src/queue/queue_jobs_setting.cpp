/*
 * Keeps the number of simultaneous conversions in a small JSON file in the given folder, or in the
 * user's configuration folder when none is given. Loading and command input share one validation,
 * but loading turns every failure into the minimum while saving reports it.
 */
#include "queue/queue_jobs_setting.hpp"

#include <cmath>

#include "host/command_args.hpp"
#include "host/user_files.hpp"
#include "queue/queue_runner.hpp"

namespace fs = std::filesystem;

namespace mavrix {

namespace {

std::optional<fs::path> settings_file(const std::optional<fs::path>& folder) {
    auto base = folder ? folder : user_folder(UserFolder::Config);
    if (!base) return std::nullopt;
    return *base / "queue-settings.json";
}

}  // namespace

Result<unsigned> read_queue_jobs(const Json& value, const char* command) {
    if (!value.is_number())
        return fail(argument_failure_text(command, "jobs", wrong_type_problem("numero", value)));
    const double jobs = value.get<double>();
    // The range is checked before the cast, so the conversion to unsigned cannot overflow. 2.0
    // passes and 2.5 fails, as trunc gives 2; NaN fails because it differs from itself.
    if (std::trunc(jobs) != jobs || jobs < kMinQueueJobs || jobs > kMaxQueueJobs)
        return fail(argument_failure_text(command, "jobs", kQueueJobsRangeText));
    return static_cast<unsigned>(jobs);
}

unsigned load_queue_jobs(std::optional<fs::path> folder) {
    auto file = settings_file(folder);
    if (!file) return kMinQueueJobs;
    auto content = read_whole_file(*file);
    if (!content || !*content) return kMinQueueJobs;
    // With exceptions off, malformed text yields a discarded value, which is_object then rejects.
    Json doc = Json::parse(**content, nullptr, false);
    if (!doc.is_object() || !doc.contains("jobs")) return kMinQueueJobs;
    auto jobs = read_queue_jobs(doc["jobs"], "queue_settings_save");
    return jobs ? *jobs : kMinQueueJobs;
}

Result<void> save_queue_jobs(unsigned jobs, std::optional<fs::path> folder) {
    auto file = settings_file(folder);
    if (!file) return fail("Cartella di configurazione sconosciuta: né XDG_CONFIG_HOME né HOME sono impostate");
    return write_file_atomically(*file, Json{{"jobs", jobs}}.dump() + "\n");
}

}  // namespace mavrix
