#pragma once
// Nothing left behind: while a job runs, its process notes what it has in flight (the last
// pass's temporary output beside the chosen file, a first result held for a size re-run, the
// two-pass statistics) in a small record of
// its own under $XDG_STATE_HOME/mavrix-video-converter/inflight/. A job that ends removes its
// files and its record; a process that was killed cannot, so the next start of the product (the
// window or mavrix-cli) removes what the records of dead processes name, and nothing else: only
// the files named, only when they still look like what a job makes, never by a pattern in the
// user's folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/result.hpp"

namespace mavrix {

struct InFlight {
    std::optional<std::string> output_temp;       // bytes of the path
    std::optional<std::string> held_output_temp;  // a first result kept while the last pass runs again
    std::optional<std::string> pass_log;          // base path of the statistics
    std::optional<std::string> index_temp;        // the output rewritten with its index first
    bool empty() const { return !output_temp && !held_output_temp && !pass_log && !index_temp; }
};

// The folder of the records, when the state folder is known.
std::optional<std::filesystem::path> inflight_folder();

// Replaces this process's record (an empty one removes it); a lane of a queue run that converts
// beside it keeps a record of its own under the lane's name.
Result<void> note_in_flight(const InFlight& files, const std::string& lane = {});

// Removes what the records of processes that are gone name, then those records; answers the
// files it removed.
std::vector<std::filesystem::path> remove_abandoned_in_flight();

}  // namespace mavrix
