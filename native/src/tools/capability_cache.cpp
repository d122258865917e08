/*
 * Answers questions about a program from memory, then from a JSON file, and only then by calling
 * the caller's ask function. What is found in the file is merged into the list in memory, and a
 * new answer worth keeping goes into both. A set of questions in progress makes concurrent callers
 * with the same key wait for the first one. One mutex guards the list and that set, and a second
 * one serialises the rewriting of the file, so neither a slow query nor a write holds up lookups
 * in memory.
 */
#include "tools/capability_cache.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "host/user_files.hpp"

namespace fs = std::filesystem;

namespace mavrix {

namespace {

// A file with another format number is read as empty, so raising this when the layout of an entry
// changes discards old files instead of misreading them.
constexpr int kFormat = 1;
constexpr const char* kFileName = "capabilities.json";

struct Entry {
    CapabilityKey key;
    Json value;
};

// The order of the four numbers is part of the file's layout: entry_from_json reads them back by
// position.
Json identity_json(const FileIdentity& id) {
    return Json::array({id.device, id.inode, id.size, id.modified_ns});
}

// With a null value this text also identifies a question in progress, so every part of the key
// must appear in it; otherwise two different questions would share one ask.
Json entry_json(const Entry& entry) {
    Json j = Json::object();
    j["program"] = entry.key.program;
    j["identity"] = identity_json(entry.key.identity);
    // Left out when absent, because the reader accepts a missing member but refuses one that is
    // not a list of strings. An empty list is written and stays distinct from no list.
    if (entry.key.devices) j["devices"] = *entry.key.devices;
    j["query"] = entry.key.query;
    j["value"] = entry.value;
    return j;
}

bool is_text_list(const Json& j) {
    return j.is_array() && std::all_of(j.begin(), j.end(), [](const Json& e) { return e.is_string(); });
}

// Checks the shape of each member before converting it, so a file edited by hand gives nothing
// rather than an exception. The value may be any JSON; judging it is left to the caller's usable.
std::optional<Entry> entry_from_json(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    auto program = j.find("program");
    auto identity = j.find("identity");
    auto query = j.find("query");
    auto value = j.find("value");
    auto devices = j.find("devices");
    if (program == j.end() || !program->is_string() || identity == j.end() || !identity->is_array() ||
        identity->size() != 4 || query == j.end() || !is_text_list(*query) || value == j.end())
        return std::nullopt;
    const Json& id = *identity;
    // The parser stores a non-negative integer as unsigned, and is_number_integer accepts both
    // kinds: a negative device or inode is refused, while a modification time before 1970 passes.
    if (!id[0].is_number_unsigned() || !id[1].is_number_unsigned() || !id[2].is_number_integer() ||
        !id[3].is_number_integer())
        return std::nullopt;
    if (devices != j.end() && !is_text_list(*devices)) return std::nullopt;
    Entry entry;
    entry.key.program = program->get<std::string>();
    entry.key.identity = {id[0].get<std::uint64_t>(), id[1].get<std::uint64_t>(), id[2].get<std::int64_t>(),
                          id[3].get<std::int64_t>()};
    if (devices != j.end()) entry.key.devices = devices->get<std::vector<std::string>>();
    entry.key.query = query->get<std::vector<std::string>>();
    entry.value = *value;
    return entry;
}

// The answers of the cache file; none when it is missing or cannot be read as a whole (it is
// rewritten with the next answer then).
std::vector<Entry> read_cache_file(const fs::path& file) {
    auto bytes = read_whole_file(file);
    if (!bytes || !*bytes) return {};
    // With exceptions turned off, text that is not JSON gives a discarded value, which is no
    // object and so ends at the next check.
    Json doc = Json::parse(**bytes, nullptr, false);
    if (!doc.is_object()) return {};
    auto format = doc.find("format");
    auto answers = doc.find("answers");
    if (format == doc.end() || *format != kFormat || answers == doc.end() || !answers->is_array()) return {};
    std::vector<Entry> entries;
    for (const auto& item : *answers) {
        auto entry = entry_from_json(item);
        if (!entry) return {};
        entries.push_back(std::move(*entry));
    }
    return entries;
}

// The file keeps the answers that can still be used: their binary unchanged and, for the
// hardware tests, the devices the machine has now.
std::vector<Entry> still_valid(std::vector<Entry> entries, const std::vector<std::string>& devices_now) {
    // Holds one result per program, a failed one included, so ten entries about the same binary
    // cost a single stat.
    std::map<std::string, std::optional<FileIdentity>> identities;
    std::vector<Entry> kept;
    for (auto& entry : entries) {
        auto it = identities.find(entry.key.program);
        if (it == identities.end()) it = identities.emplace(entry.key.program, file_identity(entry.key.program)).first;
        // A program that is gone has no identity, which equals no stored one, so its entries are
        // dropped too.
        if (it->second != entry.key.identity) continue;
        if (entry.key.devices && *entry.key.devices != devices_now) continue;
        if (std::any_of(kept.begin(), kept.end(), [&](const Entry& k) { return k.key == entry.key; })) continue;
        kept.push_back(std::move(entry));
    }
    return kept;
}

class Cache {
public:
    static Cache& instance() {
        static auto* cache = new Cache;  // never destroyed: a detached thread may still ask
        return *cache;
    }

    // usable runs under mutex_, so it must not call back into this cache. ask runs without the
    // lock, but must not ask for its own key, since it would wait for itself.
    Result<Json> answer(const CapabilityKey& key, const std::function<Result<FreshAnswer>()>& ask,
                        const std::function<bool(const Json&)>& usable) {
        const std::string flight = entry_json({key, nullptr}).dump();
        {
            std::unique_lock<std::mutex> lock(mutex_);
            for (;;) {
                if (auto found = remembered(key); found && usable(*found)) return *found;
                // Another process may have answered since this one last looked.
                if (auto file = capability_cache_file()) merge(read_cache_file(*file));
                if (auto found = remembered(key); found && usable(*found)) return *found;
                // The same question already asked here: wait for it, then look again. When its
                // answer was not kept (a deadline), this caller asks for itself.
                if (!in_flight_.contains(flight)) break;
                // The predicate is checked under the lock, so when several callers wait and the
                // answer was not kept, the first to wake registers the question and the others go
                // on waiting: they ask one after another, not all at once.
                landed_.wait(lock, [&] { return !in_flight_.contains(flight); });
                if (auto found = remembered(key); found && usable(*found)) return *found;
                if (!in_flight_.contains(flight)) break;
            }
            in_flight_.insert(flight);
        }
        // Takes the question off the set on every way out, an exception from ask included;
        // otherwise later callers with this key could wait forever. It runs after keep has filled
        // memory_, so the callers it wakes find the answer there.
        struct Landing {
            Cache& cache;
            const std::string& flight;
            ~Landing() {
                std::lock_guard<std::mutex> lock(cache.mutex_);
                cache.in_flight_.erase(flight);
                cache.landed_.notify_all();
            }
        } landing{*this, flight};

        auto fresh = ask();
        if (!fresh) return fail(fresh.error());
        // A binary replaced while it answered: the answer may belong to either.
        if (fresh->keep && usable(fresh->value) && file_identity(key.program) == key.identity)
            keep(Entry{key, fresh->value});
        // An answer that is not kept still goes to this caller, even one that usable refuses.
        return fresh->value;
    }

    void forget() {
        std::lock_guard<std::mutex> lock(mutex_);
        memory_.clear();
    }

private:
    // Under mutex_.
    std::optional<Json> remembered(const CapabilityKey& key) const {
        for (const auto& entry : memory_)
            if (entry.key == key) return entry.value;
        return std::nullopt;
    }

    // Under mutex_. The file's answer replaces the one in memory.
    void merge(std::vector<Entry> entries) {
        for (auto& entry : entries) put(memory_, std::move(entry));
    }

    // Leaves one entry per key, the newest, at the end of the list.
    static void put(std::vector<Entry>& entries, Entry entry) {
        std::erase_if(entries, [&](const Entry& e) { return e.key == entry.key; });
        entries.push_back(std::move(entry));
    }

    // Call without mutex_, which is taken here. Memory comes first, so the answer serves this
    // process even when there is no cache folder.
    void keep(Entry entry) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            put(memory_, entry);
        }
        auto file = capability_cache_file();
        if (!file) return;
        // One writer at a time in this process; another process writing at the same moment
        // may win, and its reader then asks once more.
        std::lock_guard<std::mutex> writing(write_mutex_);
        // Read again just before writing, so that answers other processes stored in the meantime
        // are carried over.
        std::vector<Entry> entries = read_cache_file(*file);
        put(entries, std::move(entry));
        entries = still_valid(std::move(entries), gpu_device_nodes());
        Json doc = Json::object();
        doc["format"] = kFormat;
        doc["answers"] = Json::array();
        for (const auto& e : entries) doc["answers"].push_back(entry_json(e));
        // A cache that cannot be written only costs the next process its own queries.
        (void)write_file_atomically(*file, doc.dump(1) + "\n");
    }

    std::mutex mutex_;
    std::condition_variable landed_;
    std::vector<Entry> memory_;
    std::set<std::string> in_flight_;  // questions being asked now
    std::mutex write_mutex_;
};

}  // namespace

std::optional<FileIdentity> file_identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Seconds are widened to 64 bits before the multiplication; 2 s and 5 ns become 2,000,000,005.
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::int64_t>(st.st_size),
                        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::vector<std::string> gpu_device_nodes(const fs::path& dev) {
    std::vector<std::string> nodes;
    // A folder that cannot be opened adds no names, so a machine without such devices gives an
    // empty list, not a failure.
    auto list = [&](const fs::path& folder, const std::string& prefix, const std::string& start) {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return;
        while (const dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == ".." || !name.starts_with(start)) continue;
            nodes.push_back(prefix + name);
        }
        ::closedir(dir);
    };
    list(dev / "dri", "dri/", "");
    list(dev, "", "nvidia");
    // readdir promises no order; unsorted, the same devices could compare as different and discard
    // good answers.
    std::sort(nodes.begin(), nodes.end());
    return nodes;
}

Result<Json> cached_answer(const CapabilityKey& key, const std::function<Result<FreshAnswer>()>& ask,
                           const std::function<bool(const Json&)>& usable) {
    return Cache::instance().answer(key, ask, usable);
}

std::optional<fs::path> capability_cache_file() {
    auto folder = user_folder(UserFolder::Cache);
    if (!folder) return std::nullopt;
    return *folder / kFileName;
}

void forget_remembered_answers() { Cache::instance().forget(); }

}  // namespace mavrix
