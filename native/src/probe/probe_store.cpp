/*
 * Keeps finished probes on disk as JSON and gives them back only while their whole key still
 * matches. Storing writes the raw report beside what the detectors found, then trims the folder.
 * Loading reads the entry, compares version and key, parses the raw report again with the reader
 * used for a fresh probe, and lays the detected values over the streams by position. Any mismatch
 * on the way gives no probe, and the caller then runs the tools.
 */
#include "probe/probe_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "host/json.hpp"
#include "host/path_text.hpp"
#include "host/user_files.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;

namespace mavrix {

namespace {

// Entries with another number are ignored on loading, so raise it when the layout or the meaning
// of an entry changes.
constexpr int kVersion = 1;
// 16 * 1048576 = 16777216 bytes; it bounds what a load takes into memory.
constexpr std::size_t kLargestEntry = 16u << 20;

// An unknown identity becomes null and so matches only another unknown one. The order of the four
// numbers is part of the stored form.
Json identity_json(const std::optional<FileIdentity>& id) {
    if (!id) return nullptr;
    return Json::array({id->device, id->inode, id->size, id->modified_ns});
}

Json key_json(const ProbeKey& key) {
    // Paths are bytes: those that are not UTF-8 are kept in the escaped form JSON can hold.
    return Json{{"ffprobe_path", path_to_json_text(key.ffprobe_path)}, {"input_path", path_to_json_text(key.input_path)},
                {"ffprobe", identity_json(key.ffprobe)}, {"ffmpeg", identity_json(key.ffmpeg)},
                {"input", identity_json(key.input)}};
}

// What the detector runs add to the streams the report gives.
Json detected_json(const MediaStream& s) {
    // Values that are not known are left out, so loading leaves those members as the report gave
    // them.
    Json j = Json::object();
    if (s.interlaced) j["interlaced"] = *s.interlaced;
    if (s.mastering_display) j["mastering_display"] = *s.mastering_display;
    if (s.content_light_level) j["content_light_level"] = *s.content_light_level;
    return j;
}

// On false the stream may already be partly changed, so the caller has to drop the whole result.
bool apply_detected(const Json& j, MediaStream& s) {
    if (!j.is_object()) return false;
    if (auto v = j.find("interlaced"); v != j.end()) {
        if (!v->is_boolean()) return false;
        s.interlaced = v->get<bool>();
    }
    for (auto [name, member] : {std::pair{"mastering_display", &MediaStream::mastering_display},
                                std::pair{"content_light_level", &MediaStream::content_light_level}}) {
        if (auto v = j.find(name); v != j.end()) {
            if (!v->is_string()) return false;
            s.*member = v->get<std::string>();
        }
    }
    return true;
}

std::optional<fs::path> entry_path(const ProbeKey& key) {
    auto folder = probe_store_folder();
    if (!folder || !key.input) return std::nullopt;
    // Device 2049 and inode 131 give "2049-131.json". Hard links to one file share this name; the
    // input path in the key tells them apart, and the last one stored stays.
    return *folder / (std::to_string(key.input->device) + "-" + std::to_string(key.input->inode) + ".json");
}

// The entry's bytes when it is a regular file of this user's, of a sensible size.
std::optional<std::string> read_own_entry(const fs::path& path) {
    // O_NOFOLLOW refuses a symbolic link in the entry's place, and O_NONBLOCK keeps the open from
    // waiting on a FIFO that has no writer.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.valid()) return std::nullopt;
    struct stat st {};
    // Asked of the open descriptor, not the path, so the answers hold for the very file that is
    // read.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        static_cast<std::size_t>(st.st_size) > kLargestEntry)
        return std::nullopt;
    return read_all(fd.get());
}

// Past the bound, the entries least recently written go.
void drop_oldest(const fs::path& folder) {
    std::error_code ec;
    std::vector<std::pair<fs::file_time_type, fs::path>> entries;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (e.path().extension() != ".json") continue;
        auto t = e.last_write_time(ec);
        if (!ec) entries.emplace_back(t, e.path());
    }
    if (entries.size() <= kKeptProbeFiles) return;
    const std::size_t excess = entries.size() - kKeptProbeFiles;
    // Only the oldest entries have to come to the front, which needs no full sort: with 2003
    // entries the excess is 3, and indexes 0 to 2 are removed.
    std::nth_element(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(excess), entries.end());
    for (std::size_t i = 0; i < excess; ++i) fs::remove(entries[i].second, ec);
}

}  // namespace

std::optional<fs::path> probe_store_folder() {
    auto cache = user_folder(UserFolder::Cache);
    if (!cache) return std::nullopt;
    return *cache / "probes";
}

std::optional<StoredProbe> load_stored_probe(const ProbeKey& key) {
    auto path = entry_path(key);
    if (!path) return std::nullopt;
    auto bytes = read_own_entry(*path);
    if (!bytes) return std::nullopt;
    // With exceptions off, broken JSON gives a discarded value, which is not an object and is
    // refused below.
    Json j = Json::parse(*bytes, nullptr, false);
    if (!j.is_object() || j.value("version", 0) != kVersion || j.value("key", Json()) != key_json(key))
        return std::nullopt;
    auto raw = j.find("report");
    auto detected = j.find("detected");
    if (raw == j.end() || !raw->is_string() || detected == j.end()) return std::nullopt;
    auto report = read_ffprobe_report(raw->get<std::string>());
    if (!report) return std::nullopt;
    StoredProbe stored{std::move(*report), std::nullopt};
    stored.streams = media_streams_from_report(stored.report);
    // null must go with a report that gives no streams, and an array with one that does; an empty
    // array is not null.
    if (detected->is_null() != !stored.streams) return std::nullopt;
    if (stored.streams) {
        // Detected values carry no stream index, so the counts must agree for positions to pair
        // up.
        if (!detected->is_array() || detected->size() != stored.streams->size()) return std::nullopt;
        for (std::size_t i = 0; i < stored.streams->size(); ++i)
            if (!apply_detected((*detected)[i], (*stored.streams)[i])) return std::nullopt;
    }
    return stored;
}

void store_probe(const ProbeKey& key, const std::string& raw_report, const std::optional<MediaStreams>& streams) {
    auto path = entry_path(key);
    if (!path) return;
    Json detected = nullptr;
    if (streams) {
        detected = Json::array();
        for (const auto& s : *streams) detected.push_back(detected_json(s));
    }
    Json j{{"version", kVersion}, {"key", key_json(key)}, {"report", raw_report}, {"detected", detected}};
    // A cache: losing the newest entry to a power cut only costs a probe.
    if (!write_file_atomically(*path, j.dump(), Durability::ProcessEnd)) return;
    // Only a write that succeeded can have added an entry, so the count is checked here.
    drop_oldest(path->parent_path());
}

}  // namespace mavrix
