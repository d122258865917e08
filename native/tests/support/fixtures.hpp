#pragma once
// Small fixtures shared by the native tests: temporary folders, fake tool scripts,
// media made by the real ffmpeg.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/result.hpp"
#include "tools/process.hpp"

namespace mavrix::test {

// A fresh folder removed when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Writes a file (creating parent folders) with the given content.
void write_file(const std::filesystem::path& path, const std::string& content);
std::string read_file(const std::filesystem::path& path);

// Writes an executable shell script standing in for a tool (a test-only fake: it
// exists to produce outputs the real tools cannot, such as invalid UTF-8 or a signal).
void write_script(const std::filesystem::path& path, const std::string& body);

// The tools the build staged beside the test executables.
std::filesystem::path staged_ffmpeg();
std::filesystem::path staged_ffprobe();

// The mavrix-cli the build put beside the test programs.
std::filesystem::path built_cli();

// Sets a file's modification time (its change time becomes now). File systems keep times at a
// coarse granularity: a rewrite within the same tick would otherwise look untouched.
void set_mtime(const std::filesystem::path& path, long seconds);

// Runs the real ffmpeg with the given arguments (after "-y -hide_banner -loglevel error");
// fails the current test when ffmpeg fails.
void run_ffmpeg(const std::vector<std::string>& args);

// This test process's own folder of media (see make_media), removed when it exits.
const std::filesystem::path& process_media_dir();

// A media file that ffmpeg makes from the given arguments (everything but the output path),
// named name (its extension decides the container). Each test process gets a copy of its own,
// which it may change freely. Under CTest, which sets MAVRIX_TEST_MEDIA_CACHE to a folder of
// the build, the file is made once per run for every process that asks the same, not once per
// test case. Inputs of the run that the arguments name may be written into process_media_dir()
// first: their contents count in what "the same" means.
std::filesystem::path make_media(const std::string& name, const std::vector<std::string>& args);

// A short test clip (lavfi colour bars with a tone), made through make_media.
// extension decides the container; extra args go before the output path.
std::filesystem::path make_clip(const std::string& name, double seconds, const std::string& extension,
                                const std::vector<std::string>& extra_args = {}, const std::string& size = "320x240");

// The duration ffprobe reports for a media file; a failed probe fails the test and gives -1.
double ffprobe_duration(const std::filesystem::path& media);

// The report the staged ffprobe prints as JSON for a media file, with the given options (what
// to show); a failed run fails the current test and gives "{}".
std::string ffprobe_json(const std::filesystem::path& media, const std::vector<std::string>& show);

// Polls until the condition holds; a generous deadline, never a timing assertion.
bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60));

// Why a program run went wrong, for a test's failure message: the reason it could not be started
// or waited for, or its exit status (and deadline) with the tail of its standard error.
std::string run_report(const Result<CapturedRun>& run);
std::string run_report(const CapturedRun& run);

// The run, or, when it could not be started or waited for, a failed run whose standard error is
// the reason: its status is none a wait returns, so no check of an exit status passes by mistake.
// The failure to run fails the current test.
CapturedRun ran(Result<CapturedRun> run);

// True when this process has no child left, running or unreaped.
bool no_children_left();

}  // namespace mavrix::test
