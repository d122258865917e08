// Sources people bring to a converter (phone HDR, a screen recording, a webcam, TV recordings,
// odd sizes, studio audio, surround, a variable frame rate) × the output codecs and containers
// that matter for each, through the real pre-flight and job: every written file is read back
// with ffprobe and checked against what players decode. The expectations are stated here from
// what each output codec must be, not read from the product's tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <ostream>

#include "commands/dispatcher.hpp"
#include "convert/planning/picture_plan.hpp"
#include "host/events.hpp"
#include "host/json.hpp"
#include "support/fake_app.hpp"
#include "support/fixtures.hpp"
#include "tools/process.hpp"
#include "support/requests.hpp"

namespace fs = std::filesystem;

namespace mavrix {
// Named, not anonymous: the tests are compiled in unity batches.
namespace playback_matrix_test {

using test::FakeApp;
using test::TempDir;

// Each value needs a label in source_name and a recipe in source_file. An HDR or 10-bit source
// must also be added to the predicates below, or the matrix expects the wrong profile and pixel
// format from it.
enum class Source { HlgRotated, Pq, Screen444, Webcam422, TvTff, DvBff, OddSize, Studio422, Surround, Vfr };

// These labels become part of the test names, where gtest accepts only letters, digits and
// underscores; hence "surround_71" without a dot.
const char* source_name(Source s) {
    switch (s) {
        case Source::HlgRotated: return "hlg_hevc_rotated";
        case Source::Pq: return "hdr10_hevc";
        case Source::Screen444: return "h264_444";
        case Source::Webcam422: return "mjpeg_422_full";
        case Source::TvTff: return "mpeg2_tff";
        case Source::DvBff: return "dv_bff";
        case Source::OddSize: return "odd_size";
        case Source::Studio422: return "prores_422_10bit_96k";
        case Source::Surround: return "surround_71";
        case Source::Vfr: return "vfr";
    }
    return "";
}

// Flattens the pieces in the order given. That order counts, because ffmpeg applies options to the
// next file named: inputs have to come before the output's filters and codecs.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const std::vector<std::string> kPicture{"-f", "lavfi", "-i", "testsrc2=size=128x72:rate=25:duration=1"};
// Moving fields (a sideways scroll): two pictures of a 50 Hz source woven into each frame (of twice their height).
const std::vector<std::string> kWoven{"-f", "lavfi", "-i", "testsrc2=size=128x36:rate=50:duration=1"};
const std::vector<std::string> kTone{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1"};
// Carries its own -x265-params, so a source that needs more parameters writes the full string
// itself, as the Pq recipe does, instead of adding a second one.
const std::vector<std::string> kX265{"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error"};
// The transfer is left out on purpose: each HDR recipe adds its own, HLG or PQ, to the same 10-bit
// BT.2020 picture.
const std::vector<std::string> kHdrPicture{"-vf", "format=yuv420p10le", "-color_primaries", "bt2020", "-colorspace",
                                           "bt2020nc"};

// The matrix and the probe test expect these same numbers back. Changing one here means changing
// it there as well: R(34000,...) is read back as a red_x of "34000/50000".
const std::string kMasterDisplay =
    "master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)";

// The first video frame's side data as ffprobe reads it (where HEVC's SEI messages land).
Json first_frame_side_data(const fs::path& file) {
    // The "%+#1" interval stops reading after one packet, so a long file costs no more than a
    // short one. Files without side data give an empty array, not an error.
    auto frames = Json::parse(test::ffprobe_json(file, {"-select_streams", "v:0", "-read_intervals", "%+#1", "-show_frames"}));
    Json all = Json::array();
    for (const auto& f : frames.value("frames", Json::array()))
        for (const auto& sd : f.value("side_data_list", Json::array())) all.push_back(sd);
    return all;
}

fs::path source_file(Source s) {
    // Held for the whole call, so two threads in this process can't build the same source at once.
    // The lock is not recursive: no recipe may call source_file again.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    switch (s) {
        case Source::HlgRotated: {
            // The rotation is written by a stream copy: ffmpeg 5.1 sets the display matrix there.
            auto plain = test::make_media("hlg_plain.mp4", join({kPicture, kHdrPicture, {"-color_trc", "arib-std-b67"}, kX265}));
            // A stream copy leaves the encoded HLG picture untouched. The display matrix is the
            // only intended difference from the plain file.
            return test::make_media("hlg_rotated.mp4", {"-i", plain.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"});
        }
        case Source::Pq:
            // HDR10 with its static metadata, written by x265 in the stream's SEI.
            return test::make_media("hdr10_meta.mkv", join({kPicture, kHdrPicture, {"-color_trc", "smpte2084"},
                                                            {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                                             "log-level=error:hdr10=1:repeat-headers=1:" + kMasterDisplay +
                                                                 ":max-cll=1000,400"}}));
        case Source::Screen444:
            // 4:4:4 puts this H.264 stream in a profile many players can't decode, so merely
            // copying the picture would fail the profile check in the matrix.
            return test::make_media("screen444.mp4", join({kPicture, {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv444p"}}));
        case Source::Webcam422:
            // Full-range 4:2:2: the output has to change both its chroma layout and its range.
            return test::make_media("webcam.mkv", join({kPicture, kTone, {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p", "-c:a", "pcm_s16le"}}));
        case Source::TvTff:
            // The scroll runs on the 50 Hz pictures before they are woven, so the two fields of a
            // frame show different moments. Merging turns 128x36 at 50 into 128x72 at 25. setfield
            // and -top mark the top field as first, and the two flags switch on interlaced coding.
            return test::make_media("tv.mpg", join({kWoven, kTone, {"-vf", "scroll=horizontal=0.02,tinterlace=mode=merge,setfield=tff", "-c:v", "mpeg2video",
                                                                   "-flags", "+ildct+ilme", "-top", "1", "-c:a", "mp2"}}));
        case Source::DvBff:
            // Merging gives 720x576 at 25 frames a second, the PAL size the DV encoder accepts;
            // 0.4 s is 20 pictures, thus 10 frames. The bottom field is marked as first, the
            // opposite of the TV source.
            return test::make_media("camera.dv", {"-f", "lavfi", "-i", "testsrc2=size=720x288:rate=50:duration=0.4", "-f", "lavfi",
                                                  "-i", "sine=sample_rate=48000:duration=0.4", "-vf", "scroll=horizontal=0.02,tinterlace=mode=merge,setfield=bff",
                                                  "-c:v", "dvvideo", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", "-ac", "2"});
        case Source::OddSize:
            // FFV1 can store odd sides, so 127x71 reaches the converter unchanged.
            return test::make_media("odd.mkv", join({kPicture, {"-vf", "scale=127:71", "-c:v", "ffv1"}}));
        case Source::Studio422:
            return test::make_media("studio.mov", join({kPicture, {"-f", "lavfi", "-i", "sine=sample_rate=96000:duration=1"},
                                                        {"-c:v", "prores_ks", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s24le"}}));
        case Source::Surround:
            // anullsrc never ends by itself, so -t 1 is what stops the file. The 7.1 layout gives
            // 8 channels, above MP3's limit of two and just within that of AAC and Opus.
            return test::make_media("surround.mkv", join({kPicture, {"-f", "lavfi", "-i", "anullsrc=channel_layout=7.1:sample_rate=48000", "-t", "1"},
                                                          {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "flac"}}));
        case Source::Vfr:
            // Keeps frames 0 to 4 of each ten, so 30 of the 60 frames remain, with a 0.2 s step
            // from frame 4 to frame 10. The vfr mode preserves those gaps; a constant rate would
            // fill them with repeated frames.
            return test::make_media("vfr.mkv", {"-f", "lavfi", "-i", "testsrc2=size=128x72:rate=30:duration=2", "-vf",
                                                "select='lt(mod(n,10),5)'", "-fps_mode", "vfr", "-c:v", "libx264", "-preset",
                                                "ultrafast"});
    }
    return {};
}

struct Cell {
    Source source;
    std::string vcodec;
    std::string container;
    std::string acodec;
};

// gtest finds this function by the argument's type and uses it in failure messages, which would
// otherwise show the cell as raw bytes.
void PrintTo(const Cell& c, std::ostream* os) {
    *os << source_name(c.source) << " " << c.vcodec << " " << c.container << " " << c.acodec;
}

Json probe(const fs::path& file) {
    return Json::parse(test::ffprobe_json(file, {"-show_streams", "-show_format"}));
}

// Gives the first stream of the type, or null if there is none. The pointer leads into report, so
// the caller must keep that object alive and unchanged while using it.
const Json* stream_of(const Json& report, const std::string& type) {
    for (const auto& s : report["streams"])
        if (s.value("codec_type", "") == type) return &s;
    return nullptr;
}

// Top-level boxes in file order; the index must come before the media data.
bool index_before_media(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::uint64_t at = 0;
    const auto size = fs::file_size(file);
    // A box header takes at least 8 bytes, so a shorter remainder ends the walk.
    while (at + 8 <= size) {
        unsigned char head[16];
        in.seekg(static_cast<std::streamoff>(at));
        in.read(reinterpret_cast<char*>(head), 16);
        // Box sizes are big-endian and include the header. Bytes 0, 0, 0, 32 give 32, so the next
        // box starts 32 bytes further on.
        std::uint64_t box = (std::uint64_t(head[0]) << 24) | (head[1] << 16) | (head[2] << 8) | head[3];
        const std::string type(reinterpret_cast<char*>(head + 4), 4);
        if (type == "moov") return true;
        if (type == "mdat") return false;
        // A size of 1 means that the real one follows the type as a 64-bit number, in bytes 8 to
        // 15. That is why 16 bytes are read each time.
        if (box == 1) {
            box = 0;
            for (int i = 8; i < 16; ++i) box = (box << 8) | head[i];
        }
        // No box is smaller than its own header. Stopping here also keeps a size of 0 from leaving
        // the position unchanged and looping forever.
        if (box < 8) return false;
        at += box;
    }
    return false;
}

// Combing on the decoded luma: the vertical detail at the line rate (a line against its two
// neighbours, which belong to the other field) over the same within one field (two lines away).
// Woven moving fields make the first far larger; whole pictures keep them alike.
double combing(const fs::path& file) {
    auto json = probe(file);
    const Json* video = stream_of(json, "video");
    // The negative result marks a file without video. It would pass an upper limit, so the matrix
    // asserts that a video stream exists before it measures.
    if (!video) return -1;
    TempDir dir;
    const fs::path raw = dir / "luma.gray";
    // Without autorotation the raw pictures keep the stored width and height that the probe
    // reports, which the indexing below depends on. Gray is one byte per pixel, so a 128x72 frame
    // is 9216 bytes.
    test::run_ffmpeg({"-noautorotate", "-i", file.string(), "-map", "0:v:0", "-f", "rawvideo", "-pix_fmt", "gray", raw.string()});
    const std::string bytes = test::read_file(raw);
    const int w = (*video)["width"].get<int>();
    const int h = (*video)["height"].get<int>();
    const std::size_t frame = static_cast<std::size_t>(w) * h;
    double across = 0, within = 0;
    for (std::size_t f = 0; f + frame <= bytes.size(); f += frame) {
        auto px = [&](int x, int y) { return static_cast<double>(static_cast<unsigned char>(bytes[f + y * w + x])); };
        // Two lines are left out at the top and bottom so that y - 2 and y + 2 stay inside the
        // frame.
        for (int y = 2; y + 2 < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Take lines alternating between 0 and 100. On a 100 line this adds |200 - 0 - 0|
                // = 200, while the sum below adds |200 - 100 - 100| = 0. An even vertical ramp
                // adds 0 to both.
                across += std::abs(2 * px(x, y) - px(x, y - 1) - px(x, y + 1));
                within += std::abs(2 * px(x, y) - px(x, y - 2) - px(x, y + 2));
            }
    }
    // A picture without vertical detail within its fields would divide by zero, so it counts as 0.
    return within > 0 ? across / within : 0;
}

// Displayed width over height, turned by the rotation.
double shown_aspect(const Json& video) {
    double w = video["width"].get<double>();
    double h = video["height"].get<double>();
    const std::string sar = video.value("sample_aspect_ratio", "1:1");
    // "0:1" is how ffprobe writes an unknown pixel shape, and it is treated as square. Otherwise
    // the width is stretched: 720x576 with 16:15 counts as 768x576, or 4:3.
    if (auto colon = sar.find(':'); colon != std::string::npos && sar != "0:1") {
        w = w * std::stod(sar.substr(0, colon)) / std::stod(sar.substr(colon + 1));
    }
    int rotation = 0;
    if (video.contains("side_data_list"))
        for (const auto& sd : video["side_data_list"])
            if (sd.contains("rotation")) rotation = sd["rotation"].get<int>();
    // The absolute value makes -90 and 90 alike. A 128x72 picture turned by 90 is shown as 72x128,
    // an aspect of 0.5625, whether the rotation is stored as a tag or already applied to the
    // pixels.
    if (std::abs(rotation) % 180 == 90) std::swap(w, h);
    return w / h;
}

bool source_hdr(Source s) { return s == Source::HlgRotated || s == Source::Pq; }
// Both HDR recipes encode yuv420p10le, so they count as 10-bit along with the ProRes source.
bool source_ten_bit(Source s) { return source_hdr(s) || s == Source::Studio422; }

class PlaybackMatrix : public ::testing::TestWithParam<Cell> {};

TEST_P(PlaybackMatrix, WritesWhatPlayersDecode) {
    const Cell& c = GetParam();
    const fs::path input = source_file(c.source);
    const Json in = probe(input);
    TempDir dir;
    const fs::path out = dir / ("out." + c.container);
    auto app = std::make_shared<FakeApp>();
    Json request = test::request_json(input, out, {{"container", c.container}, {"vcodec", c.vcodec}, {"acodec", c.acodec}});
    // The answer only says whether the request was accepted. The conversion itself is awaited
    // below, for up to 240 seconds, before the output is opened.
    auto answer = dispatch(app, "start_conversion", Json{{"request", request}});
    ASSERT_TRUE(test::expect_outcome(answer));
    ASSERT_TRUE(app->wait_for_final(std::chrono::seconds(240)));
    // Checked before the output is probed, so a failed job shows its own error payload instead of
    // a confusing ffprobe failure.
    auto errors = app->events_named(kEventError);
    ASSERT_TRUE(errors.empty()) << errors[0].payload.dump();

    const Json got = probe(out);
    const Json* v = stream_of(got, "video");
    ASSERT_NE(v, nullptr);
    // The expected depth follows from source and codec together: Studio422 must come out as Main
    // 10 in HEVC but as 8-bit yuv420p in H.264.
    const bool ten = source_ten_bit(c.source) && c.vcodec != "h264";
    const std::string profile = v->value("profile", "");
    const std::string pix_fmt = v->value("pix_fmt", "");
    if (c.vcodec == "h264") {
        EXPECT_TRUE(profile == "High" || profile == "Main" || profile == "Constrained Baseline") << profile;
        EXPECT_EQ(pix_fmt, "yuv420p");
    } else if (c.vcodec == "hevc") {
        EXPECT_EQ(profile, ten ? "Main 10" : "Main");
        EXPECT_EQ(pix_fmt, ten ? "yuv420p10le" : "yuv420p");
        if (c.container == "mp4" || c.container == "mov") {
            // Apple's players want HEVC in MP4 and MOV under the hvc1 tag and may refuse hev1.
            // Matroska identifies codecs differently, so it is not checked.
            EXPECT_EQ(v->value("codec_tag_string", ""), "hvc1");
        }
    } else if (c.vcodec == "vp9") {
        // VP9 separates the depths by profile: Profile 0 is 8-bit 4:2:0 and Profile 2 is 4:2:0 at
        // 10 or 12 bits.
        EXPECT_EQ(profile, ten ? "Profile 2" : "Profile 0");
        EXPECT_EQ(pix_fmt, ten ? "yuv420p10le" : "yuv420p");
    } else if (c.vcodec == "av1") {
        // AV1's Main profile covers both 8-bit and 10-bit 4:2:0, so the pixel format alone shows
        // whether the depth was kept.
        EXPECT_EQ(profile, "Main");
        EXPECT_EQ(pix_fmt, ten ? "yuv420p10le" : "yuv420p");
    }
    // A stream without a range tag is read as limited, so a missing tag passes and an explicit
    // "pc" fails.
    EXPECT_NE(v->value("color_range", "tv"), "pc");

    // HDR kept where the output carries it, else BT.709.
    const Json* in_video = stream_of(in, "video");
    ASSERT_NE(in_video, nullptr);
    if (source_hdr(c.source)) {
        if (ten) {
            // The two defaults differ on purpose: if both files lacked the tag, "" against "?"
            // would still fail.
            EXPECT_EQ(v->value("color_transfer", ""), in_video->value("color_transfer", "?"));
            EXPECT_EQ(v->value("color_primaries", ""), "bt2020");
            if (c.source == Source::Pq && c.vcodec == "hevc") {
                // HDR10's mastering display and content light level travel with the picture.
                bool mastering = false, light = false;
                for (const auto& sd : first_frame_side_data(out)) {
                    if (sd.value("side_data_type", "") == "Mastering display metadata") {
                        mastering = true;
                        EXPECT_EQ(sd.value("red_x", ""), "34000/50000");
                        EXPECT_EQ(sd.value("green_y", ""), "34500/50000");
                        EXPECT_EQ(sd.value("white_point_x", ""), "15635/50000");
                        EXPECT_EQ(sd.value("max_luminance", ""), "10000000/10000");
                        EXPECT_EQ(sd.value("min_luminance", ""), "1/10000");
                    }
                    if (sd.value("side_data_type", "") == "Content light level metadata") {
                        light = true;
                        EXPECT_EQ(sd.value("max_content", 0), 1000);
                        EXPECT_EQ(sd.value("max_average", 0), 400);
                    }
                }
                // The value checks above run only for entries that are found, so without these
                // flags an output with no side data would pass.
                EXPECT_TRUE(mastering);
                EXPECT_TRUE(light);
            }
        } else {
            EXPECT_EQ(v->value("color_transfer", ""), "bt709");
            EXPECT_EQ(v->value("color_primaries", ""), "bt709");
            // Losing the HDR must not be silent, so at least one log event is expected.
            EXPECT_FALSE(app->events_named(kEventLog).empty());
        }
    }

    // Even sides, the displayed aspect within a pixel.
    const int w = (*v)["width"].get<int>();
    const int h = (*v)["height"].get<int>();
    EXPECT_EQ(w % 2, 0);
    EXPECT_EQ(h % 2, 0);
    // The allowance follows from the height. The odd source goes from 127/71 = 1.789 to 126/70 =
    // 1.8 when cropped, a difference of 0.011 against 1.5/70 = 0.021.
    EXPECT_NEAR(shown_aspect(*v), shown_aspect(*in_video), 1.5 / h);

    EXPECT_EQ(v->value("field_order", "progressive"), "progressive");
    if (c.source == Source::TvTff || c.source == Source::DvBff) {
        // The limit lies below the 1.5 that the untouched sources must exceed, so frames that are
        // still woven can't pass.
        EXPECT_LT(combing(out), 1.0);
    }
    if (c.container == "mp4" || c.container == "mov") {
        EXPECT_TRUE(index_before_media(out));
    }

    // Several sources are built without sound, the HDR ones among them, so a missing audio stream
    // is not an error here.
    if (const Json* a = stream_of(got, "audio")) {
        const int channels = (*a)["channels"].get<int>();
        const int rate = std::stoi(a->value("sample_rate", "0"));
        const std::string codec = a->value("codec_name", "");
        if (codec == "mp3") {
            EXPECT_LE(channels, 2);
            // These are the three MPEG-1 Layer III rates, so the 96 kHz studio sound has to be
            // resampled.
            EXPECT_TRUE(rate == 32000 || rate == 44100 || rate == 48000) << rate;
        } else if (codec == "opus") {
            EXPECT_LE(channels, 8);
            // Opus decodes at 48 kHz, so no other rate should be reported.
            EXPECT_EQ(rate, 48000);
        } else if (codec == "aac") {
            EXPECT_LE(channels, 8);
            EXPECT_LE(rate, 48000);
        }
    }

    const double want = std::stod(in["format"].value("duration", "0"));
    const double have = std::stod(got["format"].value("duration", "0"));
    // A quarter of a second leaves room for encoder padding and the last frame's length. It still
    // catches lost timing: the Vfr source's 30 frames packed together at 30 a second would last
    // about 1 s instead of nearly 2.
    EXPECT_NEAR(have, want, 0.25);
}

// Each HDR source is paired with H.264, where it must be tone-mapped, and with codecs that keep
// it. PQ to HEVC appears in three containers because its metadata is checked there. The surround
// source meets the 2-channel limit of MP3 and the 8-channel limits of Opus and AAC.
std::vector<Cell> all_cells() {
    return {
        {Source::HlgRotated, "h264", "mp4", "aac"},  {Source::HlgRotated, "hevc", "mp4", "aac"},
        {Source::HlgRotated, "vp9", "webm", "opus"}, {Source::Pq, "h264", "mkv", "aac"},
        {Source::Pq, "hevc", "mov", "aac"},          {Source::Pq, "av1", "mkv", "opus"},
        {Source::Pq, "hevc", "mkv", "aac"},          {Source::Pq, "hevc", "mp4", "aac"},
        {Source::Screen444, "h264", "mp4", "aac"},   {Source::Screen444, "hevc", "mkv", "aac"},
        {Source::Webcam422, "h264", "mp4", "aac"},   {Source::Webcam422, "vp9", "webm", "opus"},
        {Source::TvTff, "h264", "mp4", "aac"},       {Source::TvTff, "hevc", "mkv", "mp3"},
        {Source::DvBff, "h264", "mov", "aac"},       {Source::OddSize, "h264", "mp4", "aac"},
        {Source::OddSize, "vp9", "webm", "opus"},    {Source::Studio422, "h264", "mp4", "aac"},
        {Source::Studio422, "hevc", "mov", "aac"},   {Source::Studio422, "h264", "mkv", "mp3"},
        {Source::Surround, "h264", "mp4", "mp3"},    {Source::Surround, "vp9", "webm", "opus"},
        {Source::Surround, "h264", "mp4", "aac"},    {Source::Vfr, "h264", "mp4", "aac"},
    };
}

// Builds names such as "hdr10_hevc_av1_mkv_opus". gtest requires them to be unique within the
// suite, so the same cell must not be listed twice.
INSTANTIATE_TEST_SUITE_P(Cells, PlaybackMatrix, ::testing::ValuesIn(all_cells()), [](const auto& info) {
    const Cell& c = info.param;
    return std::string(source_name(c.source)) + "_" + c.vcodec + "_" + c.container + "_" + c.acodec;
});

// The interlaced sources really are combed as decoded (so the measure above sees combing).
TEST(PlaybackSources, InterlacedSourcesShowCombing) {
    // Kept well above the 1.0 allowed for converted files. If a change to the recipes removed the
    // motion between the fields, this would fail, while the matrix check would go on passing
    // without proving anything.
    EXPECT_GT(combing(source_file(Source::TvTff)), 1.5);
    EXPECT_GT(combing(source_file(Source::DvBff)), 1.5);
}

// The probe reads HDR10's metadata from the first frame when the stream's side data lacks it
// (HEVC in Matroska carries it in SEI messages only).
TEST(PlaybackSources, ProbeReadsHdr10Metadata) {
    auto app = std::make_shared<FakeApp>();
    auto out = dispatch(app, "probe_media", Json{{"inputPath", source_file(Source::Pq).string()}});
    ASSERT_TRUE(test::expect_outcome(out));
    // The Pq source is made without sound, so its first stream is the video.
    const Json& video = out.value["streams"][0];
    EXPECT_EQ(video["dynamic_range"], "pq");
    // These are the numbers of kMasterDisplay, returned in the same notation but without the
    // "master-display=" prefix.
    EXPECT_EQ(video["mastering_display"], "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)");
    EXPECT_EQ(video["content_light_level"], "1000,400");
}

// Average saturation ((max - min) / max over RGB) of a file's decoded pictures.
double saturation(const fs::path& file, const std::vector<std::string>& filter) {
    TempDir dir;
    const fs::path raw = dir / "rgb.raw";
    // The filter goes after the input and before the output options, so it acts on the decoded
    // picture. An empty list measures the file as it is.
    auto args = join({{"-noautorotate", "-i", file.string(), "-map", "0:v:0"}, filter,
                      {"-f", "rawvideo", "-pix_fmt", "rgb24", raw.string()}});
    test::run_ffmpeg(args);
    const std::string bytes = test::read_file(raw);
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3) {
        const int r = static_cast<unsigned char>(bytes[i]), g = static_cast<unsigned char>(bytes[i + 1]),
                  b = static_cast<unsigned char>(bytes[i + 2]);
        const int hi = std::max({r, g, b}), lo = std::min({r, g, b});
        // The pixel (200, 100, 50) has a saturation of 150/200 = 0.75. Black would divide by zero,
        // so it adds nothing to the sum but still counts in the average.
        if (hi > 0) sum += static_cast<double>(hi - lo) / hi;
        ++n;
    }
    return n ? sum / n : 0;
}

// The tone-mapped picture keeps its colours: its saturation is within a third of a reference
// made with the same filters directly.
TEST(PlaybackToneMap, KeepsTheColours) {
    const fs::path input = source_file(Source::Pq);
    TempDir dir;
    const fs::path out = dir / "sdr.mp4";
    auto app = std::make_shared<FakeApp>();
    Json request = test::request_json(input, out, {{"acodec", "aac"}});
    auto answer = dispatch(app, "start_conversion", Json{{"request", request}});
    ASSERT_TRUE(test::expect_outcome(answer));
    ASSERT_TRUE(app->wait_for_final(std::chrono::seconds(240)));
    ASSERT_TRUE(app->events_named(kEventError).empty());
    // Carries the same colour tags as the source file, so tone_map_filter builds its chain for PQ
    // in BT.2020.
    MediaStream pq;
    pq.color_transfer = "smpte2084";
    pq.color_primaries = "bt2020";
    pq.color_space = "bt2020nc";
    pq.dynamic_range = "pq";
    const double reference = saturation(input, {"-vf", tone_map_filter(pq, "yuv420p")});
    const double converted = saturation(out, {});
    // The tolerance below is relative, so a nearly grey reference would make it meaningless. This
    // rejects such a reference first.
    ASSERT_GT(reference, 0.05);
    // With a reference of 0.6, for example, anything from 0.4 to 0.8 passes. Washed-out colours
    // fall below the range and exaggerated ones rise above it.
    EXPECT_NEAR(converted, reference, reference / 3);
    // The log may hold other events, so the whole list is searched for one whose payload is text
    // beginning with the notice. The type is checked first because get would throw on a payload
    // that is not a string.
    bool said = false;
    for (const auto& e : app->events_named(kEventLog))
        if (e.payload.is_string() && e.payload.get<std::string>().starts_with("HDR convertito in SDR: H.264")) said = true;
    EXPECT_TRUE(said);
}

}  // namespace playback_matrix_test
}  // namespace mavrix
