/*
 * Gives a conversion a hidden temporary file to write and swaps it in for the chosen name at the
 * end. The final path is settled first, following a link to its target, and the temporary name is
 * built in that same folder, so the closing rename stays within one directory. Names carry a
 * random tag, and a separate test recognises such names again by their marker and tag.
 */
#include "convert/running/output_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <random>

#include "host/text.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;

namespace mavrix {

namespace {

constexpr int kCreateAttempts = 16;
constexpr std::size_t kTagLength = 8;

std::string random_tag() {
    static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    std::string tag;
    for (std::size_t i = 0; i < kTagLength; ++i) tag.push_back(kAlphabet[pick(device)]);
    return tag;
}

}  // namespace

fs::path final_output_path(const std::string& output_path) {
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and S_ISLNK could not hold.
    if (::lstat(output_path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return output_path;
    std::unique_ptr<char, decltype(&std::free)> target(::realpath(output_path.c_str(), nullptr), &std::free);
    if (!target) return output_path;  // a dangling link is replaced like any other name
    return fs::path(target.get());
}

fs::path output_temp_path(const fs::path& final_path, std::string_view tag) {
    const std::string extension = final_path.extension().string();
    std::string stem = final_path.stem().string();
    const std::string middle = ".mavrix-" + std::string(tag);
    const std::size_t fixed = 1 + middle.size() + extension.size();
    // Only the stem gives way, so the tag and extension survive whole. With ".mp4" the fixed part
    // is 1 + 16 + 4 = 21 bytes, which leaves 234 for the stem where NAME_MAX is 255.
    if (fixed < NAME_MAX && stem.size() > NAME_MAX - fixed) stem.resize(NAME_MAX - fixed);
    return final_path.parent_path() / ("." + stem + middle + extension);
}

bool is_output_temp_name(std::string_view name) {
    static constexpr std::string_view kMiddle = ".mavrix-";
    if (name.size() < 1 + kMiddle.size() + kTagLength || name.front() != '.') return false;
    // Searches from the last marker backwards, because the extension may hold one too:
    // ".clip.mavrix-abcd1234.mavrix-x" fails at the last marker, whose tag is too short, and
    // matches at the one before.
    for (auto at = name.rfind(kMiddle); at != std::string_view::npos && at > 0; at = name.rfind(kMiddle, at - 1)) {
        const auto tag = name.substr(at + kMiddle.size(), kTagLength);
        // substr throws when it starts past the end, so the position is capped for a tag cut short
        // by the end of the name.
        const auto rest = name.substr(std::min(name.size(), at + kMiddle.size() + kTagLength));
        const bool tag_ok = tag.size() == kTagLength && std::all_of(tag.begin(), tag.end(), [](char c) {
                                return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
                            });
        if (tag_ok && (rest.empty() || (rest.front() == '.' && rest.find('/') == std::string_view::npos))) return true;
    }
    return false;
}

Result<fs::path> create_output_temp(const fs::path& final_path) {
    struct stat previous {};
    const bool replaces = ::stat(final_path.c_str(), &previous) == 0 && S_ISREG(previous.st_mode);
    int error = 0;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        fs::path temp = output_temp_path(final_path, random_tag());
        // O_EXCL makes the check for an existing name and the creation one step. Mode 0666 is
        // narrowed by the process's umask.
        UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd.valid()) {
            error = errno;
            // A taken name is worth another tag; other errors, such as a missing folder or no
            // write permission, would meet the next name as well.
            if (error == EEXIST) continue;
            break;
        }
        // ffmpeg overwriting the old file in place kept its permissions; so does the new one.
        if (replaces) (void)::fchmod(fd.get(), previous.st_mode & 07777);
        return temp;
    }
    fs::path folder = final_path.parent_path();
    return fail("Impossibile creare il file temporaneo di output in " + path_to_text(folder.empty() ? "." : folder) +
                ": " + os_error_text(error));
}

Result<void> commit_output_temp(const fs::path& temp_path, const fs::path& final_path) {
    // Both names share a folder, so the rename replaces the old file atomically: readers see
    // either the old content or the new.
    if (::rename(temp_path.c_str(), final_path.c_str()) == 0) return {};
    // Saved before unlink, which may overwrite errno.
    const int error = errno;
    ::unlink(temp_path.c_str());
    return fail("Impossibile salvare il file di output " + path_to_text(final_path) + ": " + os_error_text(error));
}

}  // namespace mavrix
