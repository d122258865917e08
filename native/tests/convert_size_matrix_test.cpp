// Real conversions through start_conversion, hardware "none":
// - "Dimensione massima": target sizes from the smallest reachable to generous × the four
//   containers × the two-pass encoders each can hold: the kept output is never larger than
//   the size, and at least 90 % of it where the plan fills the size (on a larger clip: on the
//   tiny one the default quality's estimate is under what fills each size, and that rate is
//   kept and met instead); a size under the audio's own is refused, naming the
//   smallest reachable size, which is then reached.
// - "Risoluzione": every choice × a landscape, a portrait (stored turned) and an anamorphic
//   source: the output's size and shape (by ffprobe) are as promised, never enlarged; also
//   with a trim and two passes.
// The clips are tiny and noisy (noise fills whatever rate it is given, so sizes are met from
// below too). libaom-av1 is not in the table: at ffmpeg's default speed it takes about a second
// per frame even this small, and its two passes over a few dozen frames miss the rate asked by
// 40 to 120 % (measured), so a cell would cost minutes and test libaom rather than the product.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <ostream>

#include "commands/dispatcher.hpp"
#include "host/events.hpp"
#include "host/text.hpp"
#include "support/fake_app.hpp"
#include "support/fixtures.hpp"
#include "tools/capabilities.hpp"
#include "tools/process.hpp"
#include "support/requests.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace {

using test::FakeApp;
using test::TempDir;

// The clips of this process, made once.
fs::path clip(const std::string& name, const std::vector<std::string>& args) {
    static TempDir dir;
    fs::path out = dir / name;
    if (!fs::exists(out)) {
        std::vector<std::string> all = args;
        all.push_back(out.string());
        test::run_ffmpeg(all);
    }
    return out;
}

// Three seconds of a 64×48 noisy picture at 10 fps with pink noise (libx265 needs 64 pixels).
fs::path noisy_clip() {
    return clip("noisy.mkv", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=3,noise=alls=25:allf=t", "-f",
                              "lavfi", "-i", "anoisesrc=d=3:c=pink:a=0.3", "-c:v", "libx264", "-preset", "ultrafast",
                              "-qp", "0", "-c:a", "pcm_s16le"});
}

Json request_for(const fs::path& input, const fs::path& output, const std::string& container, const std::string& vcodec,
                 const std::string& acodec) {
    return test::request_json(input, output, {{"container", container}, {"vcodec", vcodec}, {"acodec", acodec}});
}

// Runs a request to its final event; the error text, or "" after success.
std::string convert(const Json& request, std::vector<std::string>* log = nullptr) {
    auto app = std::make_shared<FakeApp>();
    auto answer = dispatch(app, "start_conversion", Json{{"request", request}});
    if (answer.kind != CommandOutcome::Kind::Value) return "refused: " + answer.failure;
    EXPECT_TRUE(app->wait_for_final(std::chrono::seconds(600)));
    if (log)
        for (const auto& e : app->events_named(kEventLog)) log->push_back(e.payload.get<std::string>());
    auto errors = app->events_named(kEventError);
    return errors.empty() ? "" : errors[0].payload.get<std::string>();
}

struct SizeCell {
    std::string container, vcodec;
    double target_mb;
};

void PrintTo(const SizeCell& c, std::ostream* os) { *os << c.container << " " << c.vcodec << " " << c.target_mb << " MB"; }

std::string audio_for(const std::string& container) { return container == "webm" ? "opus" : "aac"; }

class TargetSizes : public ::testing::TestWithParam<SizeCell> {};

TEST_P(TargetSizes, TheKeptOutputIsNeverLargerAndAtLeastNinetyPercent) {
    const SizeCell& c = GetParam();
    TempDir dir;
    const fs::path out = dir / ("out." + c.container);
    Json request = request_for(noisy_clip(), out, c.container, c.vcodec, audio_for(c.container));
    request["audio_bitrate_kbps"] = 48;
    request["target_size_mb"] = c.target_mb;
    std::vector<std::string> log;
    const std::string error = convert(request, &log);
    ASSERT_EQ(error, "");
    const double target = c.target_mb * 1'000'000;
    const auto kept = static_cast<double>(fs::file_size(out));
    bool rerun = false;
    bool kept_rate = false;
    double planned_kbps = 0;
    for (const auto& line : log) {
        rerun = rerun || line.find("ripeto l'ultimo pass") != std::string::npos;
        kept_rate = kept_rate || line.find("nessun aumento di bitrate") != std::string::npos;
        if (auto at = line.find(": video a "); line.starts_with("Dimensione massima ") && at != std::string::npos)
            planned_kbps = std::stod(line.substr(at + 10));
    }
    RecordProperty("kept_ratio", std::to_string(kept / target));
    RecordProperty("rerun", rerun ? "yes" : "no");
    RecordProperty("kept_rate", kept_rate ? "yes" : "no");
    EXPECT_LE(kept, target);
    if (!kept_rate) {
        EXPECT_GE(kept, 0.9 * target) << "rerun: " << rerun;
    } else {
        // A size is a limit: where the default quality spends less than what fills it, the plan
        // keeps that rate, and the output holds it (video and audio over three seconds).
        ASSERT_GT(planned_kbps, 0);
        EXPECT_GE(kept, 0.9 * (planned_kbps + 48) * 1000 * 3 / 8) << "planned " << planned_kbps << " kbps";
    }
    for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_EQ(e.path(), out) << "left behind";
}

std::vector<SizeCell> size_cells() {
    // The two-pass encoders each container holds.
    const std::map<std::string, std::vector<std::string>> encoders{
        {"mp4", {"h264", "hevc", "vp9"}},
        {"mkv", {"h264", "hevc", "vp9"}},
        {"mov", {"h264", "hevc"}},
        {"webm", {"vp9"}},
    };
    std::vector<SizeCell> cells;
    for (const auto& [container, codecs] : encoders)
        for (const auto& vcodec : codecs) {
            // From the smallest reachable size (the refusal below names it) to generous.
            for (double size : {0.04, 0.06, 0.09}) cells.push_back({container, vcodec, size});
        }
    return cells;
}

INSTANTIATE_TEST_SUITE_P(Cells, TargetSizes, ::testing::ValuesIn(size_cells()), [](const auto& info) {
    const SizeCell& c = info.param;
    return c.container + "_" + c.vcodec + "_" + std::to_string(static_cast<int>(c.target_mb * 1000)) + "kB";
});

// Two seconds of a 320×240 noisy picture at 25 fps: the codecs' default quality spends more on
// it (by the estimate too) than 0.06 MB leave for the video, so the size is filled.
fs::path busy_clip() {
    return clip("busy.mkv", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2,noise=alls=25:allf=t", "-f",
                             "lavfi", "-i", "anoisesrc=d=2:c=pink:a=0.3", "-c:v", "libx264", "-preset", "ultrafast",
                             "-qp", "0", "-c:a", "pcm_s16le"});
}

class FilledSizes : public ::testing::TestWithParam<SizeCell> {};

TEST_P(FilledSizes, ASourceOverTheDefaultQualityFillsAtLeastNinetyPercent) {
    const SizeCell& c = GetParam();
    TempDir dir;
    const fs::path out = dir / ("out." + c.container);
    Json request = request_for(busy_clip(), out, c.container, c.vcodec, audio_for(c.container));
    request["audio_bitrate_kbps"] = 48;
    request["target_size_mb"] = c.target_mb;
    std::vector<std::string> log;
    ASSERT_EQ(convert(request, &log), "");
    for (const auto& line : log) EXPECT_EQ(line.find("nessun aumento di bitrate"), std::string::npos) << line;
    const double target = c.target_mb * 1'000'000;
    const auto kept = static_cast<double>(fs::file_size(out));
    RecordProperty("kept_ratio", std::to_string(kept / target));
    EXPECT_LE(kept, target);
    EXPECT_GE(kept, 0.9 * target);
}

INSTANTIATE_TEST_SUITE_P(Cells, FilledSizes,
                         // libvpx-vp9's two passes over these 50 frames land at about 60 %
                         // of the rate asked (measured): a cell would test libvpx.
                         ::testing::Values(SizeCell{"mp4", "h264", 0.06}, SizeCell{"mkv", "hevc", 0.06}),
                         [](const auto& info) { return info.param.container + "_" + info.param.vcodec; });

// The size is a limit: a clip far under it keeps its own video rate (about 100 kbps here)
// instead of being raised to the 25 MB's thousands, so the output stays about its size.
TEST(TargetSizeLimit, ASourceUnderTheSizeIsNeverInflated) {
    const fs::path source = clip("small.mp4", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=3,noise=alls=25:allf=t",
                                               "-f", "lavfi", "-i", "anoisesrc=d=3:c=pink:a=0.3", "-c:v", "libx264", "-preset",
                                               "ultrafast", "-b:v", "100k", "-c:a", "aac", "-b:a", "48k"});
    TempDir dir;
    const fs::path out = dir / "out.mp4";
    Json request = request_for(source, out, "mp4", "h264", "aac");
    request["audio_bitrate_kbps"] = 48;
    request["target_size_mb"] = 25;
    std::vector<std::string> log;
    ASSERT_EQ(convert(request, &log), "");
    bool said = false;
    for (const auto& line : log) said = said || line.find("Il file è già sotto 25 MB: nessun aumento di bitrate") != std::string::npos;
    EXPECT_TRUE(said);
    const auto source_bytes = static_cast<double>(fs::file_size(source));
    const auto kept = static_cast<double>(fs::file_size(out));
    RecordProperty("ratio_to_source", std::to_string(kept / source_bytes));
    // Filling 25 MB would have made it hundreds of times larger; the encoders' slack on three
    // seconds stays well within twice.
    EXPECT_LE(kept, 2 * source_bytes);
}

TEST(TargetSizeRefusal, UnderTheAudiosOwnSizeItIsRefusedWithTheSmallestReachableSize) {
    for (const char* container : {"mp4", "mkv", "mov", "webm"}) {
        TempDir dir;
        Json request = request_for(noisy_clip(), dir / (std::string("out.") + container), container,
                                   container == std::string("webm") ? "vp9" : "h264", audio_for(container));
        request["audio_bitrate_kbps"] = 48;
        request["target_size_mb"] = 0.015;  // three seconds of 48 kbps weigh 0.018 MB
        EXPECT_EQ(convert(request),
                  "refused: Dimensione massima non raggiungibile: l'audio da solo occupa più di 0.015 MB. La dimensione "
                  "più piccola raggiungibile è 0.04 MB.")
            << container;
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

// --- Resolution ---

enum class Shape { Landscape, Portrait, Anamorphic };

const char* shape_name(Shape s) {
    switch (s) {
        case Shape::Landscape: return "landscape";
        case Shape::Portrait: return "portrait";
        case Shape::Anamorphic: return "anamorphic";
    }
    return "";
}

// Two frames of each: 854×480 square pixels; the same stored turned a quarter (shown
// 480×854); 720×576 with 64:45 pixels (shown 1024×576).
fs::path shaped_clip(Shape s) {
    const std::vector<std::string> head{"-f", "lavfi", "-i"};
    auto with = [&](const std::string& source, std::vector<std::string> tail) {
        std::vector<std::string> args = head;
        args.push_back(source);
        args.insert(args.end(), tail.begin(), tail.end());
        return args;
    };
    const std::vector<std::string> fast{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    switch (s) {
        case Shape::Landscape:
            return clip("landscape.mp4", with("testsrc2=size=854x480:rate=2:duration=1", fast));
        case Shape::Portrait:
            // ffmpeg 5.1 writes the turn only when it copies the stream.
            return clip("portrait.mp4", {"-i", shaped_clip(Shape::Landscape).string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
        case Shape::Anamorphic: {
            auto args = fast;
            args.insert(args.end(), {"-vf", "setsar=64/45"});
            return clip("anamorphic.mp4", with("testsrc2=size=720x576:rate=2:duration=1", args));
        }
    }
    return {};
}

struct Picture {
    int width = 0, height = 0, sar_num = 1, sar_den = 1, rotation = 0;
};

// The first video stream's size, pixel shape and turn, as ffprobe reads them.
Picture probe_picture(const fs::path& file) {
    auto out = run_and_capture_stdout(ProcessCommand{
        test::staged_ffprobe().string(),
        {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height,sample_aspect_ratio:stream_side_data=rotation",
         "-of", "default=noprint_wrappers=1", file.string()}});
    EXPECT_TRUE(out) << file;
    const std::string text = out.value_or("");
    Picture p;
    for (auto line : split_lines(text)) {
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string key(line.substr(0, eq)), value(line.substr(eq + 1));
        if (key == "width") p.width = std::stoi(value);
        if (key == "height") p.height = std::stoi(value);
        if (key == "rotation") p.rotation = std::stoi(value);
        if (key == "sample_aspect_ratio" && value != "N/A" && value != "0:1")
            std::sscanf(value.c_str(), "%d:%d", &p.sar_num, &p.sar_den);
    }
    return p;
}

struct ResolutionCell {
    Shape shape;
    int choice;  // 0: "Originale"
};

void PrintTo(const ResolutionCell& c, std::ostream* os) { *os << shape_name(c.shape) << " " << c.choice; }

class Resolutions : public ::testing::TestWithParam<ResolutionCell> {};

TEST_P(Resolutions, TheOutputsSizeAndShapeAreAsPromised) {
    const ResolutionCell& c = GetParam();
    // Shown sizes: landscape 854×480, portrait 480×854, anamorphic 1024×576.
    const std::map<Shape, std::pair<int, int>> shown{
        {Shape::Landscape, {854, 480}}, {Shape::Portrait, {480, 854}}, {Shape::Anamorphic, {1024, 576}}};
    const auto [shown_w, shown_h] = shown.at(c.shape);
    TempDir dir;
    const fs::path out = dir / "out.mp4";
    Json request = request_for(shaped_clip(c.shape), out, "mp4", "h264", "copy");
    if (c.choice) request["max_height"] = c.choice;
    ASSERT_EQ(convert(request), "");

    const Picture p = probe_picture(out);
    EXPECT_EQ(p.rotation, 0) << "the picture is turned upright";
    // As shown: the stored width stretched by the pixel shape.
    const int out_shown_w = static_cast<int>(std::lround(double(p.width) * p.sar_num / p.sar_den));
    if (c.choice == 0 || c.choice >= shown_h) {
        // Kept as it is: never enlarged, the anamorphic pixels kept too.
        EXPECT_EQ(std::make_pair(out_shown_w, p.height), std::make_pair(shown_w, shown_h));
        if (c.shape == Shape::Anamorphic) {
            EXPECT_EQ(std::make_pair(p.sar_num, p.sar_den), std::make_pair(64, 45));
        }
    } else {
        EXPECT_EQ(p.height, c.choice);
        EXPECT_EQ(p.width % 2, 0);
        EXPECT_EQ(std::make_pair(p.sar_num, p.sar_den), std::make_pair(1, 1));
        // The shown aspect, within the rounding to an even width.
        EXPECT_NEAR(double(p.width) / p.height, double(shown_w) / shown_h, 2.0 / p.height);
    }
}

std::vector<ResolutionCell> resolution_cells() {
    std::vector<ResolutionCell> cells;
    for (Shape shape : {Shape::Landscape, Shape::Portrait, Shape::Anamorphic})
        for (int choice : {0, 2160, 1440, 1080, 720, 480, 360}) cells.push_back({shape, choice});
    return cells;
}

INSTANTIATE_TEST_SUITE_P(Cells, Resolutions, ::testing::ValuesIn(resolution_cells()), [](const auto& info) {
    return std::string(shape_name(info.param.shape)) + "_" + (info.param.choice ? std::to_string(info.param.choice) + "p" : "original");
});

TEST(ResolutionWithTrimAndTwoPasses, BothPassesScaleTheTrimmedPicture) {
    TempDir dir;
    const fs::path out = dir / "out.mkv";
    Json request = request_for(shaped_clip(Shape::Portrait), out, "mkv", "h264", "copy");
    request["max_height"] = 360;
    request["pass_count"] = 2;
    request["video_bitrate_kbps"] = 200;
    request["trim_start_seconds"] = 0.5;
    ASSERT_EQ(convert(request), "");
    const Picture p = probe_picture(out);
    EXPECT_EQ(std::make_pair(p.width, p.height), std::make_pair(202, 360));
    EXPECT_NEAR(test::ffprobe_duration(out), 0.5, 0.3);
}

}  // namespace
}  // namespace mavrix
