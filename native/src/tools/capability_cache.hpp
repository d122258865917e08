#pragma once
// What ffmpeg tells about itself, kept between runs so that a pre-flight, the window's start-up
// and every mavrix-cli call do not ask again. An answer is keyed by the binary's identity
// (device, inode, size and modification time as stat() sees them through symbolic links: a
// replaced, rebuilt or touched binary is asked afresh) and, for the hardware tests, by the GPU
// device nodes the machine has. It lives in memory for the process and in
// $XDG_CACHE_HOME/mavrix-video-converter/capabilities.json for the later ones; that file is
// written atomically, and one that cannot be read is ignored and rewritten with the next answer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/json.hpp"
#include "host/result.hpp"

namespace mavrix {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

// One stat() of the path, symbolic links followed; nothing when it names no regular file.
std::optional<FileIdentity> file_identity(const std::string& path);

// The GPU device nodes: every name under <dev>/dri (as "dri/<name>") and every <dev>/nvidia*
// name, sorted. A hardware test's answer holds only while this list is the same.
std::vector<std::string> gpu_device_nodes(const std::filesystem::path& dev = "/dev");

// What one answer is about.
struct CapabilityKey {
    std::string program;  // the path the tool was found at
    FileIdentity identity;
    std::optional<std::vector<std::string>> devices;  // the hardware tests only
    std::vector<std::string> query;                   // what was asked
    bool operator==(const CapabilityKey&) const = default;
};

// An answer just obtained, and whether it may be kept: only what a run that ended normally
// said is kept; a deadline, or a failed run that may go better next time, is not.
struct FreshAnswer {
    Json value;
    bool keep = false;
};

// The kept answer for the key, from memory or the cache file, or else ask(): its answer is
// kept when ask() allows it and the binary was not changed meanwhile. A kept answer that
// usable() refuses (a file edited by hand) counts as none and is replaced. Fails only with
// ask()'s failure (a deadline's text), which is never kept. Calls for the same key at the same
// time share one ask().
Result<Json> cached_answer(const CapabilityKey& key, const std::function<Result<FreshAnswer>()>& ask,
                           const std::function<bool(const Json&)>& usable);

// <user cache folder>/capabilities.json; nothing when no cache folder is known.
std::optional<std::filesystem::path> capability_cache_file();

// Forgets the answers held in memory, as a new process would (the file stays).
void forget_remembered_answers();

}  // namespace mavrix
