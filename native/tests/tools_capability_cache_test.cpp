// The capability cache: what ffmpeg tells about itself, and the hardware test verdicts, kept in
// memory and in the user's cache folder. A kept answer must be what a fresh query gives as long
// as the binary (and, for the hardware tests, the GPU device nodes) did not change.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "convert/hardware/hw_check.hpp"
#include "host/text.hpp"
#include "support/fixtures.hpp"
#include "tools/capabilities.hpp"
#include "tools/capability_cache.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace mavrix {
namespace {

using test::TempDir;
using test::write_script;

// How many lines of the calls log hold exactly this text.
int count_calls(const fs::path& log, const std::string& line) {
    const std::string text = test::read_file(log);
    const auto all = split_lines(text);
    return static_cast<int>(std::count(all.begin(), all.end(), std::string_view(line)));
}

int lines(const fs::path& log) {
    std::string text = test::read_file(log);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// An ffmpeg stand-in whose answers depend on its generation: a newer binary says other things.
// Each run appends its arguments to the calls log in one write.
std::string fake_ffmpeg_body(int generation, const fs::path& calls, const std::string& hang_flag = "") {
    std::string g = std::to_string(generation);
    std::string hang = hang_flag.empty() ? "" : "[ -e '" + hang_flag + "' ] && case \"$*\" in *-encoders*|*-frames:v*) exec sleep 600;; esac\n";
    return "printf '%s\\n' \"$*\" >> '" + calls.string() + "'\n" + hang +
           "case \"$*\" in\n"
           "  -version) echo 'ffmpeg version gen" + g + "'; echo 'built by a test' ;;\n"
           "  '-hide_banner -hwaccels') echo 'Hardware acceleration methods:'; echo vdpau" + g + "; echo cuda ;;\n"
           "  '-hide_banner -encoders') printf ' ------\\n V..... libx264 x\\n V..... h264_nvenc n\\n V..... h264_qsv q\\n V..... enc" + g + " e\\n' ;;\n"
           // the one-frame tests: nvenc works from generation 5 on, qsv always
           "  *'-c:v h264_nvenc'*) [ " + g + " -ge 5 ] ;;\n"
           "  *'-c:v h264_qsv'*) exit 0 ;;\n"
           "  *) exit 3 ;;\n"
           "esac";
}

// What the uncached queries say, as the record the cache hands out.
Json fresh_info(const std::string& ffmpeg) {
    FfmpegInfo info;
    info.version = ffmpeg_version(ffmpeg).value();
    info.available = info.version.has_value();
    if (info.available) {
        info.hwaccels = ffmpeg_hwaccels(ffmpeg).value();
        info.encoders = ffmpeg_encoders(ffmpeg).value();
    }
    return to_json(info);
}

class CapabilityCache : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("XDG_CACHE_HOME")) saved_ = old;
        ::setenv("XDG_CACHE_HOME", cache_home.path().c_str(), 1);
        forget_remembered_answers();
    }
    void TearDown() override {
        if (saved_) ::setenv("XDG_CACHE_HOME", saved_->c_str(), 1);
        else ::unsetenv("XDG_CACHE_HOME");
        forget_remembered_answers();
        set_tool_deadline(kToolDeadline);
    }

    // Installs generation g by writing a new file and renaming it over the old one: a new inode.
    void replace(int generation) {
        fs::path next = tools / "ffmpeg.next";
        write_script(next, fake_ffmpeg_body(generation, calls, hang_flag.string()));
        fs::rename(next, ffmpeg);
    }
    // Rewrites the file in place (same inode), with the given modification time.
    void rewrite_in_place(int generation, long mtime) {
        write_script(ffmpeg, fake_ffmpeg_body(generation, calls, hang_flag.string()));
        test::set_mtime(ffmpeg, mtime);
    }
    Json cached() {
        auto info = ffmpeg_capabilities(ffmpeg.string());
        EXPECT_TRUE(info.ok()) << info.error();
        return info ? to_json(*info) : Json();
    }
    Json cache_document() { return Json::parse(test::read_file(cache_file()), nullptr, false); }
    fs::path cache_file() const { return cache_home.path() / "mavrix-video-converter" / "capabilities.json"; }

    TempDir cache_home;
    TempDir tools;
    fs::path ffmpeg = tools / "ffmpeg";
    fs::path calls = tools / "calls.log";
    fs::path hang_flag = tools / "hang";

private:
    std::optional<std::string> saved_;
};

TEST_F(CapabilityCache, AKeptAnswerIsWhatAFreshQueryGivesAndAChangedBinaryIsAskedAfresh) {
    replace(1);
    struct Step {
        const char* what;
        std::function<void()> change;
        bool asks;  // whether ffmpeg runs for the cached answer
    };
    const Step steps[] = {
        {"first question", [] {}, true},
        {"asked again", [] {}, false},
        {"a new process (memory gone, file kept)", [] { forget_remembered_answers(); }, false},
        {"binary replaced", [&] { replace(2); }, true},
        {"replaced answers kept too", [] { forget_remembered_answers(); }, false},
        {"rewritten in place, same size, newer time", [&] { rewrite_in_place(3, 2'000'000'000); }, true},
        {"touched only", [&] { test::set_mtime(ffmpeg, 2'000'000'100); }, true},
        {"rewritten in place, other size", [&] { rewrite_in_place(12, 2'000'000'100); }, true},
        {"a new process again", [] { forget_remembered_answers(); }, false},
        {"the file gone (safe to delete)", [&] { fs::remove_all(cache_file().parent_path()); forget_remembered_answers(); }, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        int before = count_calls(calls, "-version");
        Json answer = cached();
        EXPECT_EQ(count_calls(calls, "-version") - before, step.asks ? 1 : 0);
        EXPECT_EQ(answer, fresh_info(ffmpeg.string()));
    }
    // The file names the binary by its identity now, and holds one answer for it.
    Json doc = cache_document();
    ASSERT_TRUE(doc.is_object());
    ASSERT_EQ(doc["answers"].size(), 1u);
    auto id = *file_identity(ffmpeg.string());
    EXPECT_EQ(doc["answers"][0]["program"], ffmpeg.string());
    EXPECT_EQ(doc["answers"][0]["identity"], Json::array({id.device, id.inode, id.size, id.modified_ns}));
}

TEST_F(CapabilityCache, ADamagedFileIsIgnoredAndRewritten) {
    replace(4);
    const auto id = *file_identity(ffmpeg.string());
    const Json key_fields = {{"program", ffmpeg.string()},
                             {"identity", {id.device, id.inode, id.size, id.modified_ns}},
                             {"query", {"-version", "-hwaccels", "-encoders"}}};
    auto with_value = [&](Json value) {
        Json entry = key_fields;
        entry["value"] = std::move(value);
        return Json{{"format", 1}, {"answers", {entry}}}.dump();
    };
    const std::pair<const char*, std::string> damaged[] = {
        {"empty", ""},
        {"not JSON", "{\"format\": 1, \"answers\": ["},
        {"binary bytes", std::string("\xff\xfe\x00\x01", 4)},
        {"another shape", "[1, 2, 3]"},
        {"another format", R"({"format": 99, "answers": []})"},
        {"an entry of the wrong types", R"({"format": 1, "answers": [{"program": 7, "identity": [], "query": [], "value": 1}]})"},
        {"a value edited by hand", with_value({{"version", 5}})},
        {"lists edited by hand", with_value({{"available", true}, {"version", "x"}, {"hwaccels", {1}}, {"encoders", {}}})},
    };
    for (const auto& [what, bytes] : damaged) {
        SCOPED_TRACE(what);
        test::write_file(cache_file(), bytes);
        forget_remembered_answers();
        int before = count_calls(calls, "-version");
        Json answer = cached();
        EXPECT_EQ(count_calls(calls, "-version") - before, 1) << "asked afresh";
        EXPECT_EQ(answer, fresh_info(ffmpeg.string()));
        // Rewritten whole, atomically: the document is sound and nothing else is left beside it.
        Json doc = cache_document();
        ASSERT_TRUE(doc.is_object());
        EXPECT_EQ(doc["format"], 1);
        ASSERT_EQ(doc["answers"].size(), 1u);
        EXPECT_EQ(doc["answers"][0]["value"], fresh_info(ffmpeg.string()));
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(cache_file().parent_path())) names.push_back(e.path().filename());
        EXPECT_EQ(names, std::vector<std::string>{"capabilities.json"});
        // And the next process takes it from there.
        forget_remembered_answers();
        before = count_calls(calls, "-version");
        answer = cached();
        EXPECT_EQ(count_calls(calls, "-version"), before);
        EXPECT_EQ(answer, fresh_info(ffmpeg.string()));
    }
}

TEST_F(CapabilityCache, DeadlinesAndFailedRunsAreNeverKept) {
    set_tool_deadline(5s);
    replace(6);
    test::write_file(hang_flag, "");
    // The encoders did not answer in time: the deadline's text, and nothing kept.
    auto info = ffmpeg_capabilities(ffmpeg.string());
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error(), kFfmpegTimeoutText);
    auto works = hardware_encoder_works(ffmpeg.string(), "h264_qsv");
    ASSERT_FALSE(works.ok());
    EXPECT_EQ(works.error(), kFfmpegTimeoutText);
    EXPECT_FALSE(fs::exists(cache_file()));
    fs::remove(hang_flag);
    set_tool_deadline(kToolDeadline);  // what follows must answer, however loaded the machine
    int before = lines(calls);
    EXPECT_EQ(cached(), fresh_info(ffmpeg.string()));
    EXPECT_TRUE(*hardware_encoder_works(ffmpeg.string(), "h264_qsv"));
    // Asked afresh (three queries and the test), besides the three of the fresh reference.
    EXPECT_EQ(lines(calls) - before, 3 + 1 + 3);

    // A version query that fails is not kept either: the next question runs ffmpeg again.
    write_script(tools / "broken", "printf '%s\\n' \"$*\" >> '" + calls.string() + "'\nexit 1");
    for (int i = 0; i < 2; ++i) {
        before = count_calls(calls, "-version");
        auto broken = ffmpeg_capabilities((tools / "broken").string());
        ASSERT_TRUE(broken.ok()) << broken.error();
        EXPECT_EQ(to_json(*broken), fresh_info((tools / "broken").string()));
        EXPECT_EQ(count_calls(calls, "-version") - before, 2);  // ours and the fresh reference
    }
}

TEST_F(CapabilityCache, HardwareTestsStopAtTheFirstWorkingCandidateAndAreKeptWithTheDevices) {
    replace(1);  // nvenc fails, qsv works
    const std::vector<std::string> listed{"libx264", "h264_nvenc", "h264_qsv", "enc1"};
    const std::string nvenc_test = "-c:v h264_nvenc", qsv_test = "-c:v h264_qsv";
    auto tests_run = [&](const std::string& which) {
        std::string text = test::read_file(calls);
        int n = 0;
        for (std::size_t at = text.find(which); at != std::string::npos; at = text.find(which, at + 1)) ++n;
        return n;
    };
    auto chosen = choose_usable_encoder(ffmpeg.string(), "auto", "h264", listed);
    ASSERT_TRUE(chosen.ok()) << chosen.error();
    EXPECT_EQ(*chosen, "h264_qsv");
    EXPECT_EQ(tests_run(nvenc_test), 1);
    EXPECT_EQ(tests_run(qsv_test), 1);
    // Kept: neither this process nor the next one tests again.
    for (bool new_process : {false, true}) {
        if (new_process) forget_remembered_answers();
        EXPECT_EQ(*choose_usable_encoder(ffmpeg.string(), "auto", "h264", listed), "h264_qsv");
        EXPECT_EQ(tests_run(nvenc_test), 1);
        EXPECT_EQ(tests_run(qsv_test), 1);
    }
    // Kept with the machine's device nodes in the key.
    Json doc = cache_document();
    int verdicts = 0;
    for (const auto& entry : doc["answers"])
        if (entry.contains("devices")) {
            ++verdicts;
            EXPECT_EQ(entry["devices"], gpu_device_nodes());
        }
    EXPECT_EQ(verdicts, 2);

    // A new binary whose NVENC works: the first candidate ends the search, QSV is not tested.
    replace(5);
    EXPECT_EQ(*choose_usable_encoder(ffmpeg.string(), "auto", "h264", listed), "h264_nvenc");
    EXPECT_EQ(tests_run(nvenc_test), 2);
    EXPECT_EQ(tests_run(qsv_test), 1);
    // Software only: nothing to test.
    EXPECT_EQ(*choose_usable_encoder(ffmpeg.string(), "none", "h264", listed), "libx264");
    EXPECT_EQ(*choose_usable_encoder(ffmpeg.string(), "auto", "vp9", listed), std::nullopt);
    EXPECT_EQ(tests_run("-frames:v"), 3);
}

TEST_F(CapabilityCache, OtherDevicesMeanAnotherQuestion) {
    replace(1);
    const auto id = *file_identity(ffmpeg.string());
    int asked = 0;
    auto ask = [&] {
        ++asked;
        return Result<FreshAnswer>(FreshAnswer{Json(true), true});
    };
    auto is_bool = [](const Json& v) { return v.is_boolean(); };
    const std::vector<std::string> one{"dri/card0"}, two{"dri/card0", "dri/renderD128"};
    for (const auto& devices : {one, one, two, two, one}) {
        ASSERT_TRUE(cached_answer(CapabilityKey{ffmpeg.string(), id, devices, {"probe"}}, ask, is_bool).ok());
    }
    EXPECT_EQ(asked, 2);
    // The file keeps only what holds for the devices the machine has now: a new process asks
    // again about devices the machine does not have.
    Json doc = cache_document();
    for (const auto& entry : doc["answers"]) EXPECT_EQ(entry["devices"], gpu_device_nodes());
    if (gpu_device_nodes() != one) {
        forget_remembered_answers();
        ASSERT_TRUE(cached_answer(CapabilityKey{ffmpeg.string(), id, one, {"probe"}}, ask, is_bool).ok());
        EXPECT_EQ(asked, 3);
    }
}

TEST(GpuDeviceNodes, DriAndNvidiaNodesSorted) {
    TempDir dev;
    for (const char* name : {"dri/renderD128", "dri/card0", "dri/by-path", "nvidia0", "nvidiactl", "null", "sda"})
        test::write_file(dev / name, "");
    fs::create_directories(dev / "nvidia-caps");
    EXPECT_EQ(gpu_device_nodes(dev.path()), (std::vector<std::string>{"dri/by-path", "dri/card0", "dri/renderD128",
                                                                      "nvidia-caps", "nvidia0", "nvidiactl"}));
    TempDir empty;
    EXPECT_EQ(gpu_device_nodes(empty.path()), std::vector<std::string>{});
}

TEST(FileIdentity, FollowsLinksAndKnowsOnlyRegularFiles) {
    TempDir dir;
    test::write_file(dir / "tool", "abc");
    fs::create_symlink(dir / "tool", dir / "link");
    auto id = file_identity((dir / "tool").string());
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size, 3);
    EXPECT_EQ(file_identity((dir / "link").string()), id);
    EXPECT_EQ(file_identity(dir.path().string()), std::nullopt);
    EXPECT_EQ(file_identity((dir / "absent").string()), std::nullopt);
    test::set_mtime(dir / "tool", 1'000'000);
    EXPECT_NE(file_identity((dir / "tool").string()), id);
}

TEST_F(CapabilityCache, CallersAtTheSameTimeShareOneQuery) {
    replace(7);
    constexpr int kCallers = 6;
    std::vector<Json> answers(kCallers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCallers; ++i) threads.emplace_back([&, i] { answers[i] = cached(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(count_calls(calls, "-version"), 1);
    Json fresh = fresh_info(ffmpeg.string());
    for (const auto& a : answers) EXPECT_EQ(a, fresh);
}

// mavrix-cli, another process, fills the same file, and this process answers from it.
TEST_F(CapabilityCache, MavrixCliSharesTheFile) {
    fs::path cli = *running_executable_dir() / "mavrix-cli";
    auto run = run_captured(ProcessCommand{cli.string(), {"ffmpeg_info"}}, true, false);
    ASSERT_TRUE(run.ok()) << run.error();
    ASSERT_TRUE(run->status.success()) << run->status.describe();
    const std::string staged = test::staged_ffmpeg().string();
    Json fresh = fresh_info(staged);
    EXPECT_EQ(Json::parse(run->out), fresh);
    Json doc = cache_document();
    ASSERT_TRUE(doc.is_object());
    bool found = false;
    for (const auto& entry : doc["answers"]) found = found || fs::equivalent(entry["program"].get<std::string>(), staged);
    EXPECT_TRUE(found);
    forget_remembered_answers();
    auto info = ffmpeg_capabilities(staged);
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(to_json(*info), fresh);
}

}  // namespace
}  // namespace mavrix
