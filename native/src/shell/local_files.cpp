#include "shell/local_files.hpp"

#include <glib.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "convert/snapshot/snapshot_naming.hpp"
#include "tools/private_dir.hpp"

namespace fs = std::filesystem;

namespace mavrix::shell {

namespace {

std::optional<fs::path> resolve(const std::string& path) {
    std::error_code ec;
    auto resolved = fs::canonical(fs::path(path), ec);
    if (ec) return std::nullopt;
    return resolved;
}


}  // namespace

std::string new_access_token() {
    unsigned char bytes[32];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n > 0) filled += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR) std::abort();  // no randomness: nothing safe to serve with
    }
    static const char* hex = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

std::string local_file_url(std::string_view prefix, std::string_view path) {
    std::string text(path);
    gchar* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
    std::string url = std::string(prefix) + escaped;
    g_free(escaped);
    return url;
}

std::optional<std::string> path_from_request(std::string_view request_path, std::string_view token) {
    if (request_path.size() < token.size() + 2 || request_path[0] != '/' || request_path[token.size() + 1] != '/')
        return std::nullopt;
    // Compare every byte, so the time taken says nothing about how much of a guess was right.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        difference |= static_cast<unsigned char>(request_path[i + 1] ^ token[i]);
    if (difference != 0 || token.empty()) return std::nullopt;

    std::string encoded(request_path.substr(token.size() + 2));
    gchar* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);  // NULL for "%00" or a bad escape
    if (!decoded) return std::nullopt;
    std::string path = decoded;
    g_free(decoded);
    if (path.empty() || path.front() != '/') return std::nullopt;
    return path;
}

bool LocalFileGrants::grant(const std::string& path) {
    auto resolved = resolve(path);
    struct stat st {};
    if (!resolved || ::stat(resolved->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    granted_[*resolved] = FileIdentity{st.st_dev, st.st_ino};
    return true;
}

std::optional<AllowedFile> LocalFileGrants::allowed_file(const std::string& path) const {
    auto resolved = resolve(path);
    if (!resolved) return std::nullopt;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto it = granted_.find(*resolved); it != granted_.end()) return AllowedFile{*resolved, it->second};
    }
    // Of the private folder only the snapshot images: the two-pass statistics stay private.
    // private_temp_dir() checks that the folder is ours (a real folder, mode 0700), so a
    // link planted under the shared temporary directory cannot widen what is served.
    if (!is_snapshot_file_name(resolved->filename().native())) return std::nullopt;
    auto snapshots = private_temp_dir();
    if (!snapshots) return std::nullopt;
    auto folder = resolve(snapshots->native());
    if (folder && resolved->parent_path() == *folder) return AllowedFile{*resolved, std::nullopt};
    return std::nullopt;
}

}  // namespace mavrix::shell
