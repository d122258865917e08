// The pre-flight of start_conversion and the job around its passes, with stand-in
// ffmpeg/ffprobe scripts that record every call (so the chosen encoder, the timing and
// the call order can be read back) and answer what each case needs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <thread>

#include "convert/running/cancel_conversion.hpp"
#include "convert/running/index_first.hpp"
#include "convert/running/job.hpp"
#include "convert/running/output_checks.hpp"
#include "convert/running/pass_log.hpp"
#include "convert/running/pass_runner.hpp"
#include "convert/running/start_conversion.hpp"
#include "commands/dispatcher.hpp"
#include "host/events.hpp"
#include "support/fake_app.hpp"
#include "support/requests.hpp"
#include "support/fixtures.hpp"
#include "tools/tool_locator.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::FakeApp;
using test::TempDir;
using test::write_script;
using Strings = std::vector<std::string>;
using Calls = std::vector<Strings>;
using namespace std::chrono_literals;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Outputs of the fake-tool conversions land here (the fake passes write nothing; the job
// still renames its empty temporary file over the chosen name).
const TempDir g_outputs;

TEST(DeriveTiming, TrimRangeAndProbedTotal) {
    using O = std::optional<double>;
    struct Case {
        O start, end, total;
        JobTiming timing;  // seek, segment, duration
    } cases[] = {
        {10.0, 4.0, 60.0, {10.0, {}, 60.0}},
        {10.0, {}, 60.0, {10.0, 50.0, 50.0}},
        {0.0, 30.0, 60.0, {{}, 30.0, 30.0}},
        {0.0, 30.0, {}, {{}, 30.0, 30.0}},
        {10.0, {}, {}, {10.0, {}, {}}},
        {{}, {}, 60.0, {{}, {}, 60.0}},
        {{}, {}, {}, {{}, {}, {}}},
        {{}, 12.5, {}, {{}, 12.5, 12.5}},
        {10.0, 10.0, 60.0, {10.0, {}, 60.0}},
        {10.0, {}, 10.0, {10.0, {}, 10.0}},   // total not beyond the start
        {70.0, {}, 60.0, {70.0, {}, 60.0}},
        {-5.0, 20.0, 60.0, {{}, 25.0, 25.0}},  // no seek before zero, the length still counts from it
        {2.5, 4.0, {}, {2.5, 1.5, 1.5}},
        {0.0, {}, 60.0, {{}, {}, 60.0}},
        // A total that is not finite and above zero is no total: no "-t inf" ever.
        {10.0, {}, -1.0, {10.0, {}, {}}},
        {10.0, {}, 0.0, {10.0, {}, {}}},
        {10.0, {}, kInf, {10.0, {}, {}}},
        {{}, {}, kInf, {{}, {}, {}}},
        {{}, {}, -kInf, {{}, {}, {}}},
        {0.0, 30.0, kInf, {{}, 30.0, 30.0}},
        {-1e308, 1e308, 60.0, {{}, {}, 60.0}},  // the range's length overflows: no trim length
    };
    for (const auto& c : cases) {
        JobTiming t = derive_timing(c.start, c.end, c.total);
        EXPECT_EQ(t, c.timing) << c.start.value_or(-99) << " " << c.end.value_or(-99) << " " << c.total.value_or(-99);
    }
}

TEST(DeriveTiming, ComparisonsWithNaNAreFalse) {
    JobTiming a = derive_timing(kNaN, 30.0, 60.0);  // start reads as NaN: E > S is false
    EXPECT_FALSE(a.seek_seconds);
    EXPECT_FALSE(a.segment_seconds);
    EXPECT_EQ(a.duration_seconds, 60.0);
    JobTiming b = derive_timing(10.0, {}, kNaN);  // a NaN total counts as unknown
    EXPECT_EQ(b.seek_seconds, 10.0);
    EXPECT_FALSE(b.segment_seconds);
    EXPECT_FALSE(b.duration_seconds);
    JobTiming c = derive_timing(10.0, kNaN, 60.0);
    EXPECT_EQ(c.seek_seconds, 10.0);
    EXPECT_FALSE(c.segment_seconds);
    EXPECT_EQ(c.duration_seconds, 60.0);
}

TEST(ResolveCodec, OnlyAutoChangesAndOnlyExactly) {
    struct Case {
        const char* vcodec;
        const char* container;
        const char* codec;
    } cases[] = {
        {"auto", "webm", "vp9"}, {"auto", "mp4", "h264"}, {"auto", "mkv", "h264"}, {"auto", "mov", "h264"},
        {"auto", "WEBM", "h264"}, {"Auto", "webm", "Auto"}, {"hevc", "webm", "hevc"}, {"av1", "mp4", "av1"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_codec(c.vcodec, c.container), c.codec);
}

TEST(PassLog, NamesAndRemoval) {
    std::string a = pass_log_name(), b = pass_log_name();
    EXPECT_EQ(a.rfind("vexo_passlog_", 0), 0u);
    EXPECT_GE(a.size(), std::string("vexo_passlog_").size() + 19);  // nanoseconds of this century
    EXPECT_NE(a, b);

    TempDir dir;
    for (const char* name : {"vexo_passlog_123", "vexo_passlog_123-0.log", "vexo_passlog_123-0.log.mbtree",
                             "vexo_passlog_123.cutree", "vexo_passlog_1234-0.log", "vexo_passlog_12-0.log",
                             "vexo_passlog_123x", "vexo_trim_1.jpg"})
        test::write_file(dir / name, "x");
    remove_pass_log_files((dir / "vexo_passlog_123").string());
    Strings left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (Strings{"vexo_passlog_12-0.log", "vexo_passlog_1234-0.log", "vexo_passlog_123x",
                             "vexo_trim_1.jpg"}));
}

Calls read_calls(const fs::path& log) {
    Calls calls;
    std::ifstream in(log);
    Strings current;
    for (std::string line; std::getline(in, line);) {
        if (line == "--END--") {
            calls.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(line);
        }
    }
    return calls;
}

bool contains(const Strings& args, const std::string& a) { return std::find(args.begin(), args.end(), a) != args.end(); }

// A stand-in ffprobe's JSON report: the format's duration (none: no member) and one video
// stream, then an audio stream of the codec when one is named.
std::string probe_report(const char* duration, const char* audio = nullptr) {
    Json report = Json::object();
    report["format"] = Json::object();
    if (duration) report["format"]["duration"] = duration;
    report["streams"] = Json::array({Json{{"index", 0}, {"codec_type", "video"}, {"codec_name", "h264"}}});
    if (audio) report["streams"].push_back(Json{{"index", 1}, {"codec_type", "audio"}, {"codec_name", audio}});
    return report.dump();
}

// The conversion passes among the recorded ffmpeg runs of a fake tools folder.
Calls pass_calls(const fs::path& dir) {
    Calls out;
    for (auto& call : read_calls(dir / "ffmpeg.calls"))
        if (contains(call, "-progress") && !contains(call, "+faststart")) out.push_back(call);
    return out;
}

// ffmpeg's stream copies of a finished file with its index first (none: the move is in process).
Calls index_calls(const fs::path& dir) {
    Calls out;
    for (auto& call : read_calls(dir / "ffmpeg.calls"))
        if (contains(call, "+faststart")) out.push_back(call);
    return out;
}

// The value after an option, or "" when the option is absent.
std::string after(const Strings& args, const std::string& option) {
    auto it = std::find(args.begin(), args.end(), option);
    return it == args.end() || it + 1 == args.end() ? "" : *(it + 1);
}

// Stand-in tools under dir/ffmpeg/, found by the lookup through the app's executable folder.
struct FakeTools {
    std::string version_exit = "0";
    std::string hwaccels = "vdpau cuda qsv";
    std::string encoders = "libx264 libx265 libvpx-vp9 libaom-av1 h264_nvenc h264_qsv";
    std::string hardware_test_exit = "1";
    std::optional<std::string> ffprobe_output;  // nothing: no ffprobe beside ffmpeg
    std::string ffprobe_exit = "0";
    std::string diagnostic = "";  // written to standard error for "-hide_banner -i"
    // A conversion pass: by default one record, then the end.
    std::string pass = "printf 'out_time_ms=1000000\\nspeed=9x\\nprogress=continue\\nprogress=end\\n'";

    void install(const fs::path& dir) const {
        fs::path calls = dir / "ffmpeg.calls";
        // One record per run in one write: runs of the pre-flight overlap.
        write_script(dir / "ffmpeg" / "ffmpeg",
                     "r=$(for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo '--END--')\n"
                     "printf '%s\\n' \"$r\" >> '" + calls.string() + "'\n"
                     "case \"$*\" in\n"
                     "  -version) [ " + version_exit + " = 0 ] && echo 'ffmpeg version 9.9-fake'; exit " + version_exit + ";;\n"
                     "  '-hide_banner -hwaccels') echo 'Hardware acceleration methods:'; for m in " + hwaccels +
                     "; do echo $m; done; exit 0;;\n"
                     "  '-hide_banner -encoders') echo 'Encoders:'; echo ' ------'; for e in " + encoders +
                     "; do echo \" V..... $e fake\"; done; exit 0;;\n"
                     "  '-hide_banner -i '*) printf '" + diagnostic + "' >&2; exit 1;;\n"
                     "  *'-frames:v 1'*) exit " + hardware_test_exit + ";;\n"
                     "esac\n" + pass);
        if (ffprobe_output)
            write_script(dir / "ffmpeg" / "ffprobe",
                         "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; echo '--END--'; } >> '" +
                             (dir / "ffprobe.calls").string() + "'\nprintf '%s' '" + *ffprobe_output + "'\nexit " +
                             ffprobe_exit);
    }
};

Json request(test::RequestChanges changes = {}) {
    Json r = test::request_json("/media/in.mov", g_outputs / "out.mp4", {{"hw", "auto"}});
    for (const auto& [k, v] : changes) r[k] = v;
    return r;
}

class Preflight : public ::testing::Test {
protected:
    static void SetUpTestSuite() { clip_ = new fs::path(test::make_clip("preflight", 2.0, "mp4")); }
    static void TearDownTestSuite() { delete clip_; }

    void SetUp() override {
        // Pass logs go below TMPDIR: a folder of this test's own.
        if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
        ::setenv("TMPDIR", tmp_.path().c_str(), 1);
    }
    void TearDown() override {
        if (old_tmpdir_) ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

    TempDir dir;
    TempDir tmp_;
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>(std::nullopt, dir.path());
    static fs::path* clip_;

    CommandOutcome start(const Json& req) { return dispatch(app, "start_conversion", Json{{"request", req}}); }

    // Starts and waits for the job's final event; the answer must be null.
    void run_job(const Json& req) {
        auto out = start(req);
        ASSERT_TRUE(test::expect_outcome(out));
        EXPECT_EQ(out.value, nullptr);
        ASSERT_TRUE(app->wait_for_final());
    }

    Calls ffmpeg_calls() const { return read_calls(dir / "ffmpeg.calls"); }
    Calls ffprobe_calls() const { return read_calls(dir / "ffprobe.calls"); }
    Calls passes() const { return pass_calls(dir.path()); }
    Strings names() const {
        Strings out;
        for (const auto& e : app->events()) out.push_back(e.name);
        return out;
    }
    Strings job_lines() const {  // what the job itself logs, not the passes
        Strings out;
        for (const auto& e : app->events_named(kEventLog)) out.push_back(e.payload.get<std::string>());
        return out;
    }
    bool job_active() {
        auto slot = app->state().child.lock();
        return slot->job_active;
    }

private:
    std::optional<std::string> old_tmpdir_;
};

fs::path* Preflight::clip_ = nullptr;

TEST_F(Preflight, RefusalsCarryTheirTextsAndStartNothing) {
    struct Case {
        FakeTools tools;
        Json request;
        std::string failure;
    };
    FakeTools no_version;
    no_version.version_exit = "1";
    FakeTools no_hevc;
    no_hevc.encoders = "libx264 h264_nvenc";
    FakeTools plain;
    FakeTools aac_source;  // ffprobe tells of an AAC stream
    aac_source.ffprobe_output = probe_report("3.000000", "aac");
    FakeTools silent_source;  // ffprobe lists no audio stream
    silent_source.ffprobe_output = probe_report("3.000000");
    FakeTools opus_by_ffmpeg;  // no ffprobe: ffmpeg's summary tells
    opus_by_ffmpeg.diagnostic =
        "  Duration: 00:00:03.00, start: 0.000000, bitrate: 100 kb/s\\n"
        "  Stream #0:0: Video: h264 (High), yuv420p, 64x64, 25 fps\\n"
        "  Stream #0:1: Audio: opus, 48000 Hz, stereo, fltp (default)\\n";
    for (FakeTools* t : {&aac_source, &silent_source, &opus_by_ffmpeg}) t->encoders += " libvpx-vp9 libsvtav1";
    auto webm = [](std::initializer_list<std::pair<const char*, Json>> more) {
        Json r = request({{"container", "webm"}, {"vcodec", "vp9"}, {"output_path", (g_outputs / "out.webm").string()}});
        for (const auto& [k, v] : more) r[k] = v;
        return r;
    };
    std::vector<Case> cases{
        {no_version, request(), kFfmpegNotRunningText},
        {no_hevc, request({{"vcodec", "hevc"}}), kNoEncoderText},
        {plain, request({{"vcodec", "H264"}}), kNoEncoderText},
        {plain, request({{"vcodec", "auto"}, {"container", "WEBM"}, {"hw", "qsv"}}), ""},  // h264: accepted
        {plain, request({{"pass_count", 2}, {"rate_control", "cbr"}}), kTwoPassNeedsBitrateText},
        {plain, request({{"pass_count", 2}}), kTwoPassNeedsBitrateText},
        {plain, request({{"pass_count", 2}, {"video_bitrate_kbps", 1000}, {"rate_control", "cbr"}}),
         kTwoPassOnlyVbrText},
        // What the container cannot hold, after every earlier check.
        {aac_source, webm({{"vcodec", "h264"}}), "Il contenitore WEBM non supporta il video H.264"},
        {aac_source, webm({{"vcodec", "hevc"}, {"acodec", "mp3"}}), "Il contenitore WEBM non supporta il video H.265 / HEVC"},
        {aac_source, request({{"container", "mov"}, {"vcodec", "av1"}}), "Il contenitore MOV non supporta il video AV1"},
        {aac_source, webm({{"vcodec", "h264"}, {"pass_count", 2}}), kTwoPassNeedsBitrateText},
        {aac_source, webm({{"vcodec", "H264"}}), kNoEncoderText},
        {aac_source, webm({}), "Il contenitore WEBM non può copiare l'audio aac di questo file: scegli un audio da ricodificare"},
        {aac_source, webm({{"acodec", "mp3"}}), "Il contenitore WEBM non supporta l'audio MP3"},
        {aac_source, webm({{"acodec", "aac"}, {"vcodec", "auto"}}), "Il contenitore WEBM non supporta l'audio AAC"},
        {aac_source, request({{"container", "mov"}, {"acodec", "opus"}}), "Il contenitore MOV non supporta l'audio Opus"},
        {opus_by_ffmpeg, request({{"container", "mov"}}),
         "Il contenitore MOV non può copiare l'audio opus di questo file: scegli un audio da ricodificare"},
        {aac_source, webm({{"acodec", "opus"}, {"vcodec", "av1"}}), ""},
        {opus_by_ffmpeg, webm({}), ""},
        {silent_source, webm({{"acodec", "mp3"}}), ""},  // nothing to write: any audio choice will do
        {silent_source, webm({}), ""},
        {aac_source, request({{"container", "avi"}, {"acodec", "mp3"}}), ""},  // not ours: left to ffmpeg
        {aac_source, webm({{"acodec", "flac"}}), ""},
    };
    for (auto& c : cases) {
        TempDir d;
        c.tools.install(d.path());
        auto a = std::make_shared<FakeApp>(std::nullopt, d.path());
        auto out = dispatch(a, "start_conversion", Json{{"request", c.request}});
        if (c.failure.empty()) {
            ASSERT_TRUE(test::expect_outcome(out));
            ASSERT_TRUE(a->wait_for_final());
            EXPECT_EQ(a->events_named(kEventDone).size(), 1u);
            continue;
        }
        ASSERT_EQ(out.kind, CommandOutcome::Kind::Failure) << c.request.dump();
        EXPECT_EQ(out.failure, c.failure) << c.request.dump();
        EXPECT_TRUE(a->events().empty());
        auto slot = a->state().child.lock();
        EXPECT_FALSE(slot->job_active || slot->child);
    }
}

TEST_F(Preflight, EveryRunHappensBeforeTheChecksInTheirOrder) {
    FakeTools tools;
    tools.ffprobe_output = probe_report("N/A");
    tools.diagnostic = "  Duration: 00:01:00.00, start: 0.000000, bitrate: 1000 kb/s\\n";
    tools.install(dir.path());
    auto out = start(request({{"input_path", "/nonexistent/in.mov"}, {"pass_count", 2}}));
    ASSERT_EQ(out.kind, CommandOutcome::Kind::Failure);
    EXPECT_EQ(out.failure, kTwoPassNeedsBitrateText);
    // The source probe runs beside the capability queries; the methods and the encoders are
    // asked at the same time. Every other run keeps its order.
    Calls calls = ffmpeg_calls();
    const Strings source_probe{"-hide_banner", "-i", "/nonexistent/in.mov"};
    EXPECT_EQ(std::count(calls.begin(), calls.end(), source_probe), 1);
    std::erase(calls, source_probe);
    ASSERT_GE(calls.size(), 3u);
    if (calls[1] == Strings{"-hide_banner", "-encoders"}) std::swap(calls[1], calls[2]);
    EXPECT_EQ(calls, (Calls{{"-version"},
                                     {"-hide_banner", "-hwaccels"},
                                     {"-hide_banner", "-encoders"},
                                     // the listed hardware candidates of ("auto", "h264"), confirmed once
                                     {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                      "color=c=black:s=256x256:r=25", "-frames:v", "1", "-c:v", "h264_nvenc", "-f",
                                      "null", "-"},
                                     {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                      "color=c=black:s=256x256:r=25", "-frames:v", "1", "-c:v", "h264_qsv", "-f",
                                      "null", "-"}}));
    // One ffprobe run tells the duration, the streams and the chapters.
    EXPECT_EQ(ffprobe_calls(), (Calls{{"-v", "error", "-print_format", "json", "-show_format", "-show_streams",
                                       "-show_chapters", "/nonexistent/in.mov"}}));
}

TEST_F(Preflight, MissingToolsAndADamagedSlot) {
    auto bare = std::make_shared<FakeApp>(std::nullopt, std::nullopt);
    auto out = dispatch(bare, "start_conversion", Json{{"request", request()}});
    EXPECT_EQ(out.failure, kToolsMissingText);

    FakeTools().install(dir.path());
    try {
        auto guard = app->state().child.lock();
        throw std::runtime_error("holder ends abnormally");
    } catch (const std::runtime_error&) {
    }
    out = start(request());
    EXPECT_EQ(out.failure, kLockFailureText);
    EXPECT_TRUE(ffmpeg_calls().empty());  // refused before anything ran
    EXPECT_EQ(dispatch(app, "cancel_conversion", Json::object()).failure, kLockFailureText);
}

TEST_F(Preflight, DecodingFailuresAreArgumentFailuresAndRunNothing) {
    FakeTools().install(dir.path());
    auto out = start(request({{"video_bitrate_kbps", 2500.5}}));
    ASSERT_EQ(out.kind, CommandOutcome::Kind::Failure);
    EXPECT_EQ(out.failure,
              "argomento \"request\" non valido per il comando start_conversion: campo \"video_bitrate_kbps\": "
              "atteso intero senza segno a 32 bit, ricevuto 2500.5");
    Json r = request();
    r.erase("input_path");
    EXPECT_EQ(start(r).failure,
              "argomento \"request\" non valido per il comando start_conversion: campo \"input_path\" mancante");
    EXPECT_TRUE(ffmpeg_calls().empty());
}

TEST_F(Preflight, EncoderChoiceWithHardwareConfirmation) {
    struct Case {
        std::string encoders;
        std::string hardware_test_exit;
        Json request;
        std::string encoder;
        std::string hwaccel;  // "" when none
    } cases[] = {
        {"libx264 h264_nvenc h264_qsv", "1", request(), "libx264", ""},
        {"libx264 h264_qsv h264_nvenc", "0", request(), "h264_nvenc", ""},
        {"libx264 h264_qsv", "0", request(), "h264_qsv", ""},
        {"libx264", "0", request({{"hw", "nvenc"}}), "libx264", "cuda"},
        {"libx264 h264_nvenc", "1", request({{"hw", "nvenc"}}), "libx264", ""},  // no device: no -hwaccel
        {"libx264 h264_qsv", "0", request({{"hw", "qsv"}}), "h264_qsv", "qsv"},
        {"libvpx-vp9 h264_nvenc", "0", request({{"hw", "nvenc"}, {"vcodec", "vp9"}}), "libvpx-vp9", "cuda"},
        {"libvpx-vp9", "1", request({{"vcodec", "auto"}, {"container", "webm"}}), "libvpx-vp9", ""},
        {"libx264 h264_qsv", "1", request({{"hw", "qsv"}}), "libx264", ""},
        {"libx264", "1", request({{"hw", "Auto"}}), "libx264", ""},
        {"libsvtav1 libaom-av1", "1", request({{"vcodec", "av1"}}), "libaom-av1", ""},
        {"libsvtav1", "1", request({{"vcodec", "av1"}, {"hw", "none"}}), "libsvtav1", ""},
        {"libx264 hevc_amf libx265", "0", request({{"hw", "amf"}, {"vcodec", "hevc"}}), "hevc_amf", ""},
    };
    for (const auto& c : cases) {
        TempDir d;
        FakeTools tools;
        tools.encoders = c.encoders;
        tools.hardware_test_exit = c.hardware_test_exit;
        tools.install(d.path());
        auto a = std::make_shared<FakeApp>(std::nullopt, d.path());
        auto out = dispatch(a, "start_conversion", Json{{"request", c.request}});
        ASSERT_TRUE(test::expect_outcome(out));
        ASSERT_TRUE(a->wait_for_final());
        Calls pass = pass_calls(d.path());
        ASSERT_EQ(pass.size(), 1u);
        EXPECT_EQ(after(pass[0], "-c:v"), c.encoder) << c.request.dump() << " listing " << c.encoders;
        EXPECT_EQ(after(pass[0], "-hwaccel"), c.hwaccel) << c.request.dump();
    }
}

TEST_F(Preflight, HardwareTestEncodeRunsOncePerFfmpegPath) {
    FakeTools tools;
    tools.encoders = "libx264 h264_nvenc h264_qsv";
    tools.install(dir.path());
    run_job(request());
    app = std::make_shared<FakeApp>(std::nullopt, dir.path());
    run_job(request());
    int tests = 0;
    for (auto& call : ffmpeg_calls())
        if (contains(call, "-frames:v")) {
            ++tests;
            EXPECT_EQ(after(call, "-f"), "lavfi");
        }
    EXPECT_EQ(tests, 2);  // h264_nvenc and h264_qsv, each once
}

TEST_F(Preflight, DurationSourcesInTheirOrder) {
    struct Case {
        std::optional<std::string> ffprobe;
        std::string ffprobe_exit;
        bool mp4_input;
        std::string diagnostic;
        std::string segment;  // "-t" with a trim start of 0.5 and no end
    } cases[] = {
        {probe_report("12.5"), "0", true, "", "12.000"},
        {probe_report("12.5", "aac"), "0", true, "", "12.000"},
        {probe_report("N/A"), "0", true, "", "1.500"},                  // the MP4 reader: the clip lasts 2 s
        {probe_report(nullptr, "aac"), "0", true, "", "1.500"},  // no duration member
        {probe_report("12.5"), "1", true, "", "1.500"},                 // failed run: no answer
        {std::nullopt, "0", true, "", "1.500"},                    // no ffprobe
        {probe_report("N/A"), "0", false, "  Duration: 00:01:00.00, start: 0.0, bitrate: 5 kb/s\\n", "59.500"},
        {probe_report("N/A"), "0", false, "nothing useful\\n", ""},
        {probe_report("1e1"), "0", false, "", "9.500"},
        // Not finite and above zero: no total, so no trim length ("-t inf" was refused by ffmpeg).
        {probe_report("inf"), "0", false, "", ""},
        {probe_report("nan"), "0", false, "", ""},
        {probe_report("0"), "0", false, "", ""},
        {probe_report("-3"), "0", false, "", ""},
    };
    for (const auto& c : cases) {
        TempDir d;
        FakeTools tools;
        tools.ffprobe_output = c.ffprobe;
        tools.ffprobe_exit = c.ffprobe_exit;
        tools.diagnostic = c.diagnostic;
        tools.install(d.path());
        std::string input = c.mp4_input ? clip_->string() : (d / "notes.txt").string();
        if (!c.mp4_input) test::write_file(input, "not media");
        auto a = std::make_shared<FakeApp>(std::nullopt, d.path());
        auto out = dispatch(a, "start_conversion",
                            Json{{"request", request({{"input_path", input}, {"trim_start_seconds", 0.5}})}});
        ASSERT_TRUE(test::expect_outcome(out));
        ASSERT_TRUE(a->wait_for_final());
        Calls pass = pass_calls(d.path());
        ASSERT_EQ(pass.size(), 1u);
        EXPECT_EQ(after(pass[0], "-ss"), "0.500");
        EXPECT_EQ(after(pass[0], "-t"), c.segment) << c.ffprobe.value_or("(none)") << " " << c.diagnostic;
    }
}

TEST_F(Preflight, NoDurationGivesZeroPercent) {
    FakeTools tools;
    tools.ffprobe_output = probe_report("N/A");
    tools.pass = "printf 'out_time_ms=5000000\\nprogress=continue\\nout_time_ms=9000000\\nprogress=end\\n'";
    tools.install(dir.path());
    run_job(request({{"input_path", (dir / "unknown.bin").string()}, {"trim_start_seconds", 3}}));
    auto progress = app->events_named(kEventProgress);
    ASSERT_EQ(progress.size(), 2u);
    for (const auto& e : progress) EXPECT_EQ(e.payload["percent"], 0.0);
    EXPECT_EQ(progress[1].payload["out_time_seconds"], 9.0);
}

TEST_F(Preflight, DashPathsReachTheToolsAsRelativePaths) {
    FakeTools tools;
    tools.ffprobe_output = probe_report("10");
    tools.install(dir.path());
    // Relative paths count from the current folder: this test's own.
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    run_job(request({{"input_path", "-in.mov"}, {"output_path", "-out.mp4"}}));
    fs::current_path(before);
    EXPECT_EQ(ffprobe_calls().at(0).back(), "./-in.mov");
    ASSERT_EQ(passes().size(), 1u);
    EXPECT_EQ(after(passes()[0], "-i"), "./-in.mov");
    // The pass writes the hidden temporary name beside "-out.mp4", which no tool reads as an option.
    const std::string target = passes()[0].back();
    EXPECT_TRUE(target.starts_with(".-out.mavrix-") && target.ends_with(".mp4")) << target;
    EXPECT_EQ(app->events_named(kEventDone).size(), 1u);
    EXPECT_TRUE(fs::exists(dir / "-out.mp4"));
    EXPECT_FALSE(fs::exists(dir / target));
}

TEST_F(Preflight, TwoPassesWithThePassLogInThePrivateFolderRemovedAfterwards) {
    FakeTools tools;
    tools.ffprobe_output = probe_report("10");
    // Each pass leaves statistics files beside the base it was given, as encoders do.
    tools.pass =
        "log=''; prev=''; for a in \"$@\"; do [ \"$prev\" = -passlogfile ] && log=$a; prev=$a; done\n"
        "[ -n \"$log\" ] && echo stats > \"$log-0.log\" && echo tree > \"$log-0.log.mbtree\"\n"
        "printf 'out_time_ms=10000000\\nprogress=end\\n'";
    tools.install(dir.path());
    run_job(request({{"pass_count", 2}, {"video_bitrate_kbps", 0}, {"rate_control", "CBR"}, {"acodec", "aac"}}));
    // The fake passes write no MP4: there is no index to move, and none is said moved.
    EXPECT_EQ(job_lines(), (Strings{"Pass 1/2", "Pass 2/2"}));
    ASSERT_EQ(app->events_named(kEventDone).size(), 1u);
    EXPECT_EQ(app->events().back().name, kEventDone);
    EXPECT_EQ(app->events().back().payload, "Conversione completata");

    auto p = passes();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(after(p[0], "-pass"), "1");
    EXPECT_EQ(after(p[1], "-pass"), "2");
    EXPECT_TRUE(contains(p[0], "-an"));
    EXPECT_EQ(p[0].back(), "/dev/null");
    EXPECT_EQ(after(p[1], "-c:a"), "aac");
    // The second pass writes the temporary file beside the output, renamed over it at the end.
    const fs::path target = p[1].back();
    EXPECT_EQ(target.parent_path(), g_outputs.path());
    EXPECT_TRUE(target.filename().string().starts_with(".out.mavrix-")) << target;
    EXPECT_EQ(target.extension(), ".mp4");
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::exists(g_outputs / "out.mp4"));
    EXPECT_EQ(after(p[1], "-b:v"), "0k");
    EXPECT_FALSE(contains(p[1], "-maxrate"));  // "CBR" is not "cbr"
    std::string log = after(p[0], "-passlogfile");
    EXPECT_EQ(log, after(p[1], "-passlogfile"));
    fs::path base(log);
    EXPECT_EQ(base.parent_path(), tmp_.path() / ("mavrix-" + std::to_string(::geteuid())));
    EXPECT_EQ(base.filename().string().rfind("vexo_passlog_", 0), 0u);
    EXPECT_TRUE(fs::is_empty(base.parent_path()));  // the statistics went with the job

    auto progress = app->events_named(kEventProgress);
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].payload["percent"], 50.0);
    EXPECT_EQ(progress[1].payload["percent"], 100.0);
}

TEST_F(Preflight, PassCountsOtherThanTwoAndEncodersWithoutTwoPasses) {
    struct Case {
        Json pass_count;
        std::string encoders;
        std::string hardware_test_exit;
        Strings lines;
    } cases[] = {
        {3, "libx264", "1", {}},
        {0, "libx264", "1", {}},
        {nullptr, "libx264", "1", {}},
        {2, "libx264 h264_nvenc", "0", {kOnePassFallbackText}},
    };
    for (const auto& c : cases) {
        TempDir d;
        FakeTools tools;
        tools.encoders = c.encoders;
        tools.hardware_test_exit = c.hardware_test_exit;
        tools.ffprobe_output = probe_report("10");
        tools.pass = "printf 'out_time_ms=10000000\\nprogress=end\\n'";
        tools.install(d.path());
        auto a = std::make_shared<FakeApp>(std::nullopt, d.path());
        auto out = dispatch(a, "start_conversion",
                            Json{{"request", request({{"pass_count", c.pass_count}, {"video_bitrate_kbps", 800}})}});
        ASSERT_TRUE(test::expect_outcome(out));
        ASSERT_TRUE(a->wait_for_final());
        Strings lines;
        for (const auto& e : a->events_named(kEventLog)) lines.push_back(e.payload.get<std::string>());
        EXPECT_EQ(lines, c.lines);
        Calls pass = pass_calls(d.path());
        ASSERT_EQ(pass.size(), 1u);
        EXPECT_FALSE(contains(pass[0], "-pass"));
        auto progress = a->events_named(kEventProgress);
        ASSERT_EQ(progress.size(), 1u);
        EXPECT_EQ(progress[0].payload["percent"], 100.0);
    }
}

// The first pass has ended and is being reaped when the test lets it; meanwhile the
// slot is empty while the job lives.
class BetweenPasses : public Preflight {
protected:
    fs::path go = dir / "go";
    void SetUp() override {
        Preflight::SetUp();
        FakeTools tools;
        tools.ffprobe_output = probe_report("10");
        tools.pass = "printf 'out_time_ms=10000000\\nprogress=end\\n'\n"
                     "case \" $* \" in *' -pass 1 '*) while [ ! -e '" + go.string() +
                     "' ]; do sleep 0.02; done;; esac\n"
                     "log=''; prev=''; for a in \"$@\"; do [ \"$prev\" = -passlogfile ] && log=$a; prev=$a; done\n"
                     "[ -n \"$log\" ] && echo stats > \"$log-0.log\"\n"
                     "exit 0";
        tools.install(dir.path());
        auto out = start(request({{"pass_count", 2}, {"video_bitrate_kbps", 500}}));
        ASSERT_TRUE(test::expect_outcome(out));
        ASSERT_TRUE(app->wait_for_any({kEventProgress}));
        // The first pass took its child back to reap it: the slot is empty, the job alive.
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (true) {
            {
                auto slot = app->state().child.lock();
                if (!slot->child) break;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(5ms);
        }
    }
};

TEST_F(BetweenPasses, ASecondStartIsRefused) {
    auto out = start(request());
    EXPECT_EQ(out.failure, kBusyText);
    test::write_file(go, "");
    ASSERT_TRUE(app->wait_for_final());
    EXPECT_EQ(app->events_named(kEventDone).size(), 1u);
    EXPECT_EQ(passes().size(), 2u);
    // The MP4's index is moved in this process: no ffmpeg run copies the finished file again.
    EXPECT_TRUE(index_calls(dir.path()).empty());
    EXPECT_FALSE(job_active());
}

TEST_F(BetweenPasses, ACancelIsRememberedAndTheSecondPassNeverStarts) {
    EXPECT_EQ(dispatch(app, "cancel_conversion", Json::object()).value, nullptr);
    test::write_file(go, "");
    ASSERT_TRUE(app->wait_for_final());
    EXPECT_EQ(job_lines(), (Strings{"Pass 1/2"}));
    auto errors = app->events_named(kEventError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].payload, kCancelledText);
    EXPECT_TRUE(errors[0].cancelled);
    EXPECT_TRUE(app->events_named(kEventDone).empty());
    EXPECT_EQ(passes().size(), 1u);
    EXPECT_TRUE(fs::is_empty(tmp_ / ("mavrix-" + std::to_string(::geteuid()))));
    {
        auto slot = app->state().child.lock();
        EXPECT_FALSE(slot->child || slot->job_active || slot->cancel_requested);
    }
    // The next conversion starts at once and is not touched by the old cancel.
    app = std::make_shared<FakeApp>(std::nullopt, dir.path());
    run_job(request());
    EXPECT_EQ(app->events_named(kEventDone).size(), 1u);
}

TEST_F(Preflight, AFfmpegThatVanishedAfterThePreflight) {
    FakeTools tools;
    tools.ffprobe_output = probe_report("10");
    tools.pass = "case \" $* \" in *' -pass 1 '*) rm -f \"$0\";; esac\nprintf 'progress=end\\n'";
    tools.install(dir.path());
    run_job(request({{"pass_count", 2}, {"video_bitrate_kbps", 500}}));
    auto errors = app->events_named(kEventError);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].payload, "Impossibile avviare ffmpeg: No such file or directory (os error 2)");
    EXPECT_EQ(job_lines(), (Strings{"Pass 1/2", "Pass 2/2"}));
    EXPECT_FALSE(job_active());
}

// The same file through other path texts, an output that cannot become a file, an input
// that is not one: refused right after the busy check, before any tool runs.
TEST_F(Preflight, PathRefusalsComeBeforeAnyToolRuns) {
    FakeTools().install(dir.path());
    TempDir media;
    const fs::path in = media / "in.mp4";
    test::write_file(in, "input bytes");
    fs::create_directory(media / "sub");
    fs::create_directory(media / "folder");
    fs::create_directory_symlink(media.path(), media / "link");
    fs::create_hard_link(in, media / "hard.mp4");
    fs::create_symlink(in, media / "alias.mp4");
    fs::create_directory_symlink(media / "folder", media / "folder-link");
    ASSERT_EQ(::mkfifo((media / "pipe").c_str(), 0600), 0);
    const std::string m = media.path().string();
    const std::string same = kSameFileText;
    const std::string bad_input = kInvalidInputFileText;
    auto bad_output = [](const std::string& path) { return kInvalidOutputPrefix + path; };
    struct Case {
        std::string input, output, failure;
    } cases[] = {
        {in, in, same},
        {in, m + "//in.mp4", same},
        {in, m + "/./in.mp4", same},
        {in, m + "/sub/../in.mp4", same},
        {in, m + "/link/in.mp4", same},            // through a linked folder
        {m + "/link/./in.mp4", m + "/hard.mp4", same},  // a hard link
        {in, m + "/alias.mp4", same},             // a link to the file
        {m + "/gone.mp4", m + "/link//gone.mp4", same},  // neither exists: the resolved paths meet
        {m + "/gone.mp4", m + "/sub/../link/gone.mp4", same},
        {in, m + "/folder", bad_output(m + "/folder")},
        {in, m + "/folder-link", bad_output(m + "/folder-link")},
        {in, m + "/new/", bad_output(m + "/new/")},
        {in, m + "/sub/.", bad_output(m + "/sub/.")},
        {in, m + "/sub/..", bad_output(m + "/sub/..")},
        {in, "", bad_output("")},
        {in, "/dev/null", bad_output("/dev/null")},
        {in, m + "/pipe", bad_output(m + "/pipe")},
        {m + "/folder", m + "/out.mp4", bad_input},
        {m + "/pipe", m + "/out.mp4", bad_input},
        {"/dev/zero", m + "/out.mp4", bad_input},
        {m + "/folder", m + "/folder", same},  // the same-file test comes first
        {m + "/folder", "/dev/null", bad_output("/dev/null")},
    };
    for (const auto& c : cases) {
        auto out = start(request({{"input_path", c.input}, {"output_path", c.output}}));
        ASSERT_EQ(out.kind, CommandOutcome::Kind::Failure) << c.input << " -> " << c.output;
        EXPECT_EQ(out.failure, c.failure) << c.input << " -> " << c.output;
        EXPECT_TRUE(ffmpeg_calls().empty()) << c.input << " -> " << c.output;
        EXPECT_FALSE(job_active());
    }
    EXPECT_EQ(test::read_file(in), "input bytes");

    // A missing input, and other names in the same folder, still reach the tools.
    for (const auto& [input, output] : std::vector<std::pair<std::string, std::string>>{
             {m + "/missing.mp4", m + "/out.mp4"}, {in.string(), m + "/in.mkv"}, {in.string(), m + "/sub/in.mp4"}}) {
        app = std::make_shared<FakeApp>(std::nullopt, dir.path());
        run_job(request({{"input_path", input}, {"output_path", output}}));
        EXPECT_EQ(app->events_named(kEventDone).size(), 1u) << output;
    }
    EXPECT_EQ(test::read_file(in), "input bytes");
}

TEST_F(Preflight, BusyComesBeforeTheSameFileAndTheSameFileBeforeTheTools) {
    TempDir media;
    test::write_file(media / "in.mp4", "x");
    Json same = request({{"input_path", (media / "in.mp4").string()}, {"output_path", (media / "in.mp4").string()}});
    {
        auto slot = app->state().child.lock();
        slot->job_active = true;
    }
    EXPECT_EQ(start(same).failure, kBusyText);
    {
        auto slot = app->state().child.lock();
        slot->job_active = false;
    }
    // No tools at all: the path refusal still comes first.
    auto bare = std::make_shared<FakeApp>(std::nullopt, std::nullopt);
    EXPECT_EQ(dispatch(bare, "start_conversion", Json{{"request", same}}).failure, kSameFileText);
}

TEST(ResolvedPath, FolderThroughLinksAndDotsTheNameAsWritten) {
    TempDir d;
    fs::create_directory(d / "real");
    fs::create_directory_symlink(d / "real", d / "link");
    const fs::path real = fs::canonical(d / "real");
    struct Case {
        fs::path path, resolved;
    } cases[] = {
        {d / "link" / "x.mp4", real / "x.mp4"},
        {d.path().string() + "//link///x.mp4", real / "x.mp4"},
        {d / "link" / "." / "x.mp4", real / "x.mp4"},
        {d / "link" / ".." / "real" / "x.mp4", real / "x.mp4"},  // ".." taken after the link, as the system does
        {d / "real" / "link-to-nothing", real / "link-to-nothing"},
        {d / "link" / ".", real},
        {d / "missing" / "x.mp4", d / "missing" / "x.mp4"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolved_path(c.path), c.resolved) << c.path;
    // Relative paths count from the current folder.
    const fs::path before = fs::current_path();
    fs::current_path(d / "link");
    EXPECT_EQ(resolved_path("x.mp4"), real / "x.mp4");
    EXPECT_EQ(resolved_path("./../real/x.mp4"), real / "x.mp4");
    fs::current_path(before);
}

// The source's audio comes from the run that gives the duration: ffprobe's when there is
// one, else ffmpeg's summary, and ffmpeg's summary only when something is still unknown.
TEST_F(Preflight, OneProbeRunTellsDurationAndAudio) {
    auto probe_runs = [](const fs::path& d) {
        int runs = 0;
        for (const auto& call : read_calls(d / "ffmpeg.calls"))
            if (call.size() == 3 && call[0] == "-hide_banner" && call[1] == "-i") ++runs;
        return runs;
    };
    struct Case {
        std::optional<std::string> ffprobe;
        bool mp4_input;
        Json changes;
        int ffmpeg_probe_runs;
        std::string failure;
    } cases[] = {
        // ffprobe answers both: no ffmpeg run, whatever the audio choice.
        {probe_report("2", "aac"), false, {{"container", "webm"}, {"vcodec", "vp9"}}, 0,
         "Il contenitore WEBM non può copiare l'audio aac di questo file: scegli un audio da ricodificare"},
        {probe_report("2"), false, {{"container", "webm"}, {"vcodec", "vp9"}}, 0, ""},
        // No ffprobe, the MP4 reader knows the length: one ffmpeg run, for the audio of a copy...
        {std::nullopt, true, {{"container", "mov"}}, 1, ""},
        // ...and none when no container refuses the choice anyway.
        {std::nullopt, true, {{"acodec", "aac"}}, 0, ""},
        // ffprobe failed: its audio is unknown too.
        {"garbage", true, {{"container", "webm"}, {"vcodec", "vp9"}, {"acodec", "mp3"}}, 1,
         "Il contenitore WEBM non supporta l'audio MP3"},
    };
    for (const auto& c : cases) {
        TempDir d;
        FakeTools tools;
        tools.ffprobe_output = c.ffprobe;
        if (c.ffprobe == "garbage") tools.ffprobe_exit = "1";
        tools.diagnostic = "  Stream #0:0: Video: h264\\n  Stream #0:1: Audio: aac (LC), 48000 Hz\\n";
        tools.install(d.path());
        Json req = request({{"input_path", c.mp4_input ? clip_->string() : (d / "notes.txt").string()}});
        for (const auto& [k, v] : c.changes.items()) req[k] = v;
        auto a = std::make_shared<FakeApp>(std::nullopt, d.path());
        auto out = dispatch(a, "start_conversion", Json{{"request", req}});
        if (c.failure.empty()) {
            ASSERT_EQ(out.kind, CommandOutcome::Kind::Value) << out.failure << " " << req.dump();
            ASSERT_TRUE(a->wait_for_final());
        } else {
            EXPECT_EQ(out.failure, c.failure) << req.dump();
        }
        EXPECT_EQ(probe_runs(d.path()), c.ffmpeg_probe_runs) << req.dump();
        EXPECT_LE(read_calls(d / "ffprobe.calls").size(), 1u);
    }
}

// ffmpeg 5.1's libsvtav1 has no two-pass mode: said plainly, then one pass.
TEST_F(Preflight, TwoPassesWithSvtAv1BecomeOnePassSaidPlainly) {
    FakeTools tools;
    tools.encoders = "libsvtav1";
    tools.ffprobe_output = probe_report("10");
    tools.pass = "printf 'out_time_ms=10000000\\nprogress=end\\n'";
    tools.install(dir.path());
    run_job(request({{"vcodec", "av1"}, {"pass_count", 2}, {"video_bitrate_kbps", 800}}));
    EXPECT_EQ(job_lines(), (Strings{kOnePassFallbackText}));
    ASSERT_EQ(passes().size(), 1u);
    EXPECT_EQ(after(passes()[0], "-c:v"), "libsvtav1");
    EXPECT_FALSE(contains(passes()[0], "-pass"));
    EXPECT_EQ(app->events_named(kEventDone).size(), 1u);
}

}  // namespace
}  // namespace mavrix
