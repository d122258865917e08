/*
 * Locates the per-user folders and reads, replaces and sets aside the files kept there. A
 * replacement goes through a temporary file in the target's own folder, which is renamed over the
 * target once its content is complete. The cleanup of leftovers recognises those temporaries by
 * name, so both sides must build the name alike. System errors come back as a text naming the
 * path, and reading treats a missing file as a normal answer.
 */
#include "host/user_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

#include "host/text.hpp"

namespace fs = std::filesystem;

namespace mavrix {

namespace {

constexpr const char* kProductFolder = "mavrix-video-converter";

// Shared by the writer and the cleanup; changing the name in only one of them would leave old
// temporaries behind.
constexpr std::string_view kTemporaryInfix = ".tmp-";
constexpr std::size_t kTemporaryTagLength = 6;  // mkstemp's XXXXXX

// write may take fewer bytes than offered, so the loop drops what was taken and offers the rest; a
// call interrupted by a signal is repeated.
Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(os_error_text(errno));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::string utc_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

}  // namespace

// Goes from the root down: "/a/b" tries "/", "/a" and "/a/b", and EEXIST counts as done. Trying
// mkdir instead of checking first also lets two processes create the same folder at once. An empty
// path succeeds without creating anything.
Result<void> make_user_folders(const fs::path& folder) {
    fs::path partial;
    for (const auto& piece : folder) {
        partial /= piece;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return fail("Impossibile creare la cartella " + path_to_text(partial) + ": " + os_error_text(errno));
    }
    return {};
}

std::optional<fs::path> user_folder(UserFolder which, const std::function<const char*(const char*)>& lookup) {
    struct Row {
        UserFolder folder;
        const char* variable;
        const char* fallback;
    };
    static constexpr Row kRows[] = {
        {UserFolder::Cache, "XDG_CACHE_HOME", ".cache"},
        {UserFolder::Data, "XDG_DATA_HOME", ".local/share"},
        {UserFolder::Config, "XDG_CONFIG_HOME", ".config"},
        {UserFolder::State, "XDG_STATE_HOME", ".local/state"},
    };
    // With HOME=/home/u and XDG_CACHE_HOME=cache, the relative value is passed over and the cache
    // row's fallback gives /home/u/.cache, with the product folder added.
    const Row* row = &kRows[0];
    for (const auto& r : kRows)
        if (r.folder == which) row = &r;
    // Relative values are invalid and must be ignored.
    if (const char* base = lookup(row->variable); base && base[0] == '/') return fs::path(base) / kProductFolder;
    const char* home = lookup("HOME");
    if (!home || home[0] != '/') return std::nullopt;
    return fs::path(home) / row->fallback / kProductFolder;
}

std::optional<fs::path> user_folder(UserFolder which) {
    return user_folder(which, [](const char* name) { return std::getenv(name); });
}

void remove_stale_temporaries(const fs::path& file) {
    // A bare file name has an empty parent, which cannot be opened as a folder; "." stands for it.
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    const std::string prefix = "." + file.filename().string() + std::string(kTemporaryInfix);
    std::error_code ec;
    // Cleaning is best effort: an error ends the walk quietly, so the caller's write is not held
    // up by it.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // For "a.json" the prefix ".a.json.tmp-" has 12 characters, so only names of exactly 18
        // match; a longer name with the same start is left alone.
        if (name.size() != prefix.size() + kTemporaryTagLength || name.compare(0, prefix.size(), prefix) != 0) continue;
        std::error_code ignore;
        // is_regular_file follows links, so symbolic links need their own test to be left in
        // place.
        if (it->is_regular_file(ignore) && !it->is_symlink(ignore)) fs::remove(it->path(), ignore);
    }
}

Result<void> write_file_atomically(const fs::path& path, std::string_view bytes, Durability durability) {
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    if (auto made = make_user_folders(folder); !made) return made;
    // The temporary lies in the target's folder because rename cannot cross file systems. mkstemp
    // writes the chosen name into this string, so it must be modifiable and is copied to a path
    // only afterwards.
    std::string pattern = (folder / ("." + path.filename().string() + std::string(kTemporaryInfix) + "XXXXXX")).string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return fail("Impossibile scrivere " + path_to_text(path) + ": " + os_error_text(errno));
    const fs::path temporary = pattern;
    // For failures while the descriptor is still open. The error text is built as the argument,
    // before close and unlink can change errno.
    auto abandon = [&](const std::string& why) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return fail("Impossibile scrivere " + path_to_text(path) + ": " + why);
    };
    // Sets the mode explicitly, so the finished file is readable and writable by its owner alone,
    // whatever mode the replaced file had.
    if (::fchmod(fd, 0600) != 0) return abandon(os_error_text(errno));
    if (auto written = write_all(fd, bytes); !written) return abandon(written.error());
    const bool flush = durability == Durability::PowerCut;
    // The content has to reach the disk before the rename does; otherwise a power cut could leave
    // the new name on incomplete data.
    if (flush && ::fsync(fd) != 0) return abandon(os_error_text(errno));
    // close can report a late write error. The descriptor must not be closed a second time, so
    // abandon is not used from here on.
    if (::close(fd) != 0) {
        // Saved first, since unlink may overwrite errno.
        int e = errno;
        ::unlink(temporary.c_str());
        return fail("Impossibile scrivere " + path_to_text(path) + ": " + os_error_text(e));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(temporary.c_str());
        return fail("Impossibile scrivere " + path_to_text(path) + ": " + os_error_text(e));
    }
    if (!flush) return {};
    // The rename itself reaches the disk only with the folder.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place here, so a folder that cannot be opened or flushed does not
    // turn the write into a failure.
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

Result<std::optional<std::string>> read_whole_file(const fs::path& path) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the fstat below
    // then refuses it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Absence is a success holding an empty optional, so callers test both the Result and the
        // optional inside it.
        if (errno == ENOENT) return std::optional<std::string>();
        return fail("Impossibile leggere " + path_to_text(path) + ": " + os_error_text(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("Impossibile leggere " + path_to_text(path) + ": non è un file normale");
    }
    std::string content;
    char buffer[8192];
    // Reads until end of file instead of relying on st_size, which is 0 for files under /proc.
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return fail("Impossibile leggere " + path_to_text(path) + ": " + os_error_text(e));
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(content));
}

Result<fs::path> move_aside_damaged(const fs::path& path) {
    const std::string base = path.string() + ".damaged-" + utc_stamp();
    // The first name has no number and the later ones run from "-2" to "-999", which separates
    // files set aside within the same second.
    for (int n = 1; n < 1000; ++n) {
        fs::path target = n == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
        struct stat st {};
        // lstat does not follow links, so a dangling symbolic link also counts as a taken name.
        if (::lstat(target.c_str(), &st) == 0) continue;
        // link + unlink never replaces an existing file, unlike rename.
        if (::link(path.c_str(), target.c_str()) == 0) {
            ::unlink(path.c_str());
            return target;
        }
        // The name was taken between the lstat and the link, so the next number is tried.
        if (errno == EEXIST) continue;
        // Covers a link that fails for another reason, such as a file system without hard links.
        if (::rename(path.c_str(), target.c_str()) == 0) return target;
        return fail("Impossibile spostare " + path_to_text(path) + ": " + os_error_text(errno));
    }
    return fail("Impossibile spostare " + path_to_text(path) + ": troppe copie danneggiate");
}

}  // namespace mavrix
