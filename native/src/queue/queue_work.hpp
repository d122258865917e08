#pragma once
// A worker of a queue folder (mavrix-cli queue_work DIR): converts the folder's waiting items,
// one at a time, until none is left, beside other workers on this and other machines. The
// folder's queue.json (and its journal) is only read; what each worker writes is its own:
//   work/claims/<id>.<n>.json    the lease of attempt n, created exclusively (work_lease.hpp)
//   work/failed/<id>.<n>.json    attempt n ended in failure (the error, the host)
//   work/results/<id>.json       the item's end, written whole and renamed
//   work/status/<host>-<pid>.json what a worker converts now (item, percent, host)
//   work/stop                    "Ferma dopo questo": workers started before it stop after their item
// With a shard (K/N) the items are dealt out beforehand and no claim is made.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/app_handle.hpp"
#include "host/result.hpp"
#include "queue/queue_item.hpp"

namespace mavrix {

inline constexpr const char* kStorageUnavailableText = "Archiviazione non disponibile";
inline constexpr const char* kWriteRootRequiredText =
    "Una cartella di coda che non è la tua chiede almeno una --write-root: ";

struct Shard {
    unsigned index = 0;  // from 0
    unsigned count = 1;
};

struct WorkOptions {
    std::filesystem::path folder;
    std::vector<std::pair<std::string, std::string>> maps;  // --map FROM=TO
    std::vector<std::filesystem::path> write_roots;         // --write-root
    std::optional<Shard> shard;
};

// "K/N", "auto" or "auto/N": auto takes the index from Slurm's job arrays
// (SLURM_ARRAY_TASK_ID less SLURM_ARRAY_TASK_MIN) or Kubernetes' indexed Jobs
// (JOB_COMPLETION_INDEX), and the count from N or SLURM_ARRAY_TASK_COUNT.
Result<Shard> parse_shard(const std::string& text, const char* (*lookup)(const char*));

// "FROM=TO".
Result<std::pair<std::string, std::string>> parse_map(const std::string& text);

// The path with the first matching prefix rewritten (a whole folder name: "/a" maps "/a/x",
// never "/ab").
std::string map_path(const std::string& path, const std::vector<std::pair<std::string, std::string>>& maps);

// The items of a shard: longest first by the duration known when each was added (list order
// among equals and for items without one), each given to the share that holds the least so far.
std::vector<std::size_t> shard_items(const std::vector<QueueItem>& items, const Shard& shard);

// The path with links resolved as far as it exists (the missing tail kept) lies under one of
// the roots (resolved the same way).
bool under_write_root(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);

// Converts until no item is left; the exit status: 0 when nothing failed for good here, 1 when
// an item did, or the folder could not be used (told on standard error).
int run_queue_work(const AppPtr& app, const WorkOptions& options);

// Asks a running worker of this process to stop after its item (a signal).
void stop_queue_work();

// A run of the window (or queue_start) on a folder that has workers takes part in their claims,
// so that an item is converted once whoever converts it.
bool has_workers(const std::filesystem::path& folder);
// The item has ended or is being converted as the workers' files say.
bool taken_by_workers(const std::filesystem::path& folder, const std::string& id);
// Claims the item's next attempt exclusively; nothing when a worker was first.
std::optional<unsigned> claim_for_run(const std::filesystem::path& folder, const std::string& id);
void renew_run_claim(const std::filesystem::path& folder, const std::string& id, unsigned attempt);
void record_run_end(const std::filesystem::path& folder, const std::string& id, unsigned attempt, bool done);

// "Ferma dopo questo" for the workers of a folder.
Result<void> request_work_stop(const std::filesystem::path& folder);

// The folder's item list with what its workers did folded in: ended items as their results
// say, items converted elsewhere as running there ("host" and "percent" from the status files).
std::vector<Json> fold_work(const std::filesystem::path& folder, std::vector<Json> views);

}  // namespace mavrix
