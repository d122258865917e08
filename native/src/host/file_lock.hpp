#pragma once
// The advisory lock that guards a file the product keeps (the queue, settings, presets): an
// exclusive flock on "<name>.lock" beside it. Every process that reads the file in order to
// change it holds the lock from the read to the write, so no change of another process is lost.
#include <chrono>
#include <filesystem>

#include "host/result.hpp"

namespace mavrix {

// How long a process waits for another to release the lock before giving up (scaled for tests).
inline constexpr std::chrono::seconds kFileLockWait{10};

class FileLock {
public:
    // Waits for the lock of the file (creating its folder and the lock file when missing). The
    // failure names the file.
    static Result<FileLock> acquire(const std::filesystem::path& file);

    FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The lock file of a file: "<name>.lock" beside it.
std::filesystem::path lock_file_of(const std::filesystem::path& file);

}  // namespace mavrix
