#pragma once
// The probes of files kept between processes, so that a file added to the queue by one process
// is not probed again by the one that converts it: one entry per file in
// <user cache folder>/probes/, named by the file's device and inode. An entry holds ffprobe's
// report as ffprobe wrote it, what the detector runs added, and the whole key (the paths and
// the identities of the file and of both tools); one whose key differs, that cannot be read or
// that is not the user's own is ignored and replaced by the next probe. Entries are written
// whole and renamed into place, private to the user; past kKeptProbeFiles the oldest go.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "probe/ffprobe_report.hpp"
#include "probe/media_streams.hpp"
#include "tools/capability_cache.hpp"

namespace mavrix {

inline constexpr std::size_t kKeptProbeFiles = 2000;

// What a probe holds for: the file it read and the tools that read it.
struct ProbeKey {
    std::string ffprobe_path;
    std::string input_path;
    std::optional<FileIdentity> ffprobe;
    std::optional<FileIdentity> ffmpeg;
    std::optional<FileIdentity> input;
    bool operator==(const ProbeKey&) const = default;
};

struct StoredProbe {
    FfprobeReport report;
    std::optional<MediaStreams> streams;
};

// The stored probe for the key (whose input identity is known); nothing when none holds.
std::optional<StoredProbe> load_stored_probe(const ProbeKey& key);

// Keeps the probe: ffprobe's raw report and the completed streams. A failure to write only
// costs a probe later, so it is not told.
void store_probe(const ProbeKey& key, const std::string& raw_report, const std::optional<MediaStreams>& streams);

// <user cache folder>/probes; nothing when no cache folder is known.
std::optional<std::filesystem::path> probe_store_folder();

}  // namespace mavrix
