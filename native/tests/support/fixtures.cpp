#include "support/fixtures.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cerrno>
#include <fstream>
#include <thread>
#include <mutex>
#include <sstream>

#include "host/app_handle.hpp"
#include "tools/capabilities.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;

namespace mavrix::test {

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "mavrix-test-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = made;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make everything removable again (tests may chmod folders away).
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignore;
        if (it->is_directory(ignore) && !it->is_symlink(ignore))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignore);
    }
    fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_script(const fs::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
}

fs::path staged_ffmpeg() { return *running_executable_dir() / "ffmpeg" / "ffmpeg"; }
fs::path staged_ffprobe() { return *running_executable_dir() / "ffmpeg" / "ffprobe"; }

fs::path built_cli() { return *running_executable_dir() / "mavrix-cli"; }

void set_mtime(const fs::path& path, long seconds) {
    const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void run_ffmpeg(const std::vector<std::string>& args) {
    ProcessCommand cmd{staged_ffmpeg().string(), {"-y", "-hide_banner", "-loglevel", "error"}};
    cmd.args.insert(cmd.args.end(), args.begin(), args.end());
    // Making the test's media is no tool run of the product: not under its deadline, which a
    // test may have shortened.
    auto run = run_captured(cmd, false, true, std::chrono::minutes(10));
    ASSERT_TRUE(run.ok()) << run.error();
    ASSERT_TRUE(run->status.success()) << run->err;
}

namespace {

fs::path media_dir;
pid_t media_dir_owner = 0;

void remove_media_dir() {
    // A forked child that exits normally runs this too: the folder is its parent's.
    if (::getpid() != media_dir_owner) return;
    std::error_code ec;
    fs::remove_all(media_dir, ec);
}

// The key of a shared file: its name and arguments, where a file of this process's own media
// folder that the arguments name (an input written for the run) counts by its name under
// that folder and by its contents.
std::string shared_media_key(const std::string& name, const std::vector<std::string>& args) {
    const std::string own = process_media_dir().string() + "/";
    std::string key = name;
    for (const auto& a : args) {
        if (a.starts_with(own))
            key += std::string(1, '\0') + "<media>/" + a.substr(own.size()) + '\0' + read_file(a);
        else
            key += '\0' + a;
    }
    return key;
}

// The file of the run's shared cache for these arguments, made when missing: ffmpeg writes a
// name of this process's own, renamed into place once complete, so processes asking at the same
// time never see half a file. Nothing when no cache folder is set.
std::optional<fs::path> shared_media(const std::string& name, const std::vector<std::string>& args) {
    const char* cache = std::getenv("MAVRIX_TEST_MEDIA_CACHE");
    if (!cache || !*cache) return std::nullopt;
    const std::string key = shared_media_key(name, args);
    const fs::path stored = fs::path(cache) / (std::to_string(std::hash<std::string>{}(key)) + "-" + name);
    if (fs::exists(stored)) return stored;
    fs::create_directories(stored.parent_path());
    const fs::path partial = stored.parent_path() / (".partial-" + std::to_string(::getpid()) + "-" + name);
    std::vector<std::string> all = args;
    all.push_back(partial.string());
    run_ffmpeg(all);
    std::error_code ec;
    fs::rename(partial, stored, ec);
    EXPECT_FALSE(ec) << ec.message();
    return stored;
}

}  // namespace

const fs::path& process_media_dir() {
    static const bool made = [] {
        // A fresh name: a folder named after the process id could be one that a killed test
        // process left behind, with files made by other arguments or cut short.
        std::string tmpl = (fs::temp_directory_path() / "mavrix-test-media-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        media_dir = tmpl;
        media_dir_owner = ::getpid();
        std::atexit(remove_media_dir);
        return true;
    }();
    (void)made;
    return media_dir;
}

fs::path make_media(const std::string& name, const std::vector<std::string>& args) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    fs::path out = process_media_dir() / name;
    if (fs::exists(out)) return out;
    if (auto stored = shared_media(name, args)) {
        std::error_code ec;
        fs::copy_file(*stored, out, ec);
        EXPECT_FALSE(ec) << ec.message();
        return out;
    }
    std::vector<std::string> all = args;
    all.push_back(out.string());
    run_ffmpeg(all);
    return out;
}

fs::path make_clip(const std::string& name, double seconds, const std::string& extension,
                   const std::vector<std::string>& extra_args, const std::string& size) {
    std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25:duration=" + std::to_string(seconds),
                                  "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds)};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return make_media(name + "." + extension, args);
}

double ffprobe_duration(const fs::path& media) {
    auto out = run_and_capture_stdout(ProcessCommand{
        staged_ffprobe().string(),
        {"-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1", media.string()}});
    EXPECT_TRUE(out.has_value()) << media;
    return out ? std::stod(*out) : -1;
}

std::string ffprobe_json(const fs::path& media, const std::vector<std::string>& show) {
    ProcessCommand cmd{staged_ffprobe().string(), {"-v", "error", "-print_format", "json"}};
    cmd.args.insert(cmd.args.end(), show.begin(), show.end());
    cmd.args.push_back(media.string());
    auto run = run_captured(cmd, true, false);
    const bool ran = run.ok() && run->status.success();
    EXPECT_TRUE(ran) << media << ": " << run_report(run);
    return ran ? run->out : "{}";
}

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string run_report(const CapturedRun& run) {
    constexpr std::size_t kTail = 2000;
    std::string text = run.status.describe();
    if (run.timed_out) text += ", killed at its deadline";
    if (!run.err.empty())
        text += "; standard error" + std::string(run.err.size() > kTail ? " (its end)" : "") + ":\n" +
                run.err.substr(run.err.size() > kTail ? run.err.size() - kTail : 0);
    return text;
}

std::string run_report(const Result<CapturedRun>& run) {
    return run.ok() ? run_report(*run) : "the program could not be run: " + run.error();
}

CapturedRun ran(Result<CapturedRun> run) {
    EXPECT_TRUE(run.ok()) << run_report(run);
    if (run.ok()) return std::move(run).value();
    CapturedRun failed;
    failed.status.raw = 0xffff;  // "stopped": never what a wait without WUNTRACED returns
    failed.err = "the program could not be run: " + run.error();
    return failed;
}

bool no_children_left() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

}  // namespace mavrix::test
