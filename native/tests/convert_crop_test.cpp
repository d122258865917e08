// Black bars: the decision from what the samples measured (a table), the measure of one frame,
// the plan's place for the crop, and real conversions of small clips whose sizes are read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "commands/dispatcher.hpp"
#include "convert/planning/crop_plan.hpp"
#include "convert/planning/default_quality_rate.hpp"
#include "convert/planning/job_plan.hpp"
#include "convert/running/crop_detect.hpp"
#include "host/events.hpp"
#include "queue/queue_item.hpp"
#include "support/fake_app.hpp"
#include "support/fixtures.hpp"
#include "support/requests.hpp"

namespace fs = std::filesystem;

namespace mavrix {
namespace crop_test {

// One sample in which a picture was found, with the black rows and columns around it. bands(0, 0)
// means a picture that reaches the edges; it is not the same as an empty sample, which means that
// no picture was seen.
CropSample bands(std::uint32_t top, std::uint32_t bottom, std::uint32_t left = 0, std::uint32_t right = 0) {
    return BlackBands{top, bottom, left, right};
}
std::vector<CropSample> repeat(CropSample s, std::size_t n) { return std::vector<CropSample>(n, s); }
// The first list is taken by value, so it can be extended and returned while the caller's own
// stays as it was.
std::vector<CropSample> join(std::vector<CropSample> a, const std::vector<CropSample>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct DecisionCase {
    const char* what;
    std::uint32_t width, height;
    std::vector<CropSample> samples;
    // Empty when the whole picture is to be kept.
    std::optional<CropRect> expected;
};

// Goes through the member's whole round: decoded from JSON, written back, decoded again, then
// stored in a queue document and read from it. An absent member, null and "none" have one meaning,
// and the refused values must give the exact text, which names what was received.
TEST(CropMember, NoneByDefaultAutoWrittenAndKeptAnythingElseRefused) {
    // [value (nothing: absent), auto, written]
    const std::tuple<std::optional<Json>, bool, bool> taken[] = {{std::nullopt, false, false},
                                                                 {Json(nullptr), false, false},
                                                                 {Json("none"), false, false},
                                                                 {Json("auto"), true, true}};
    for (const auto& [maybe, automatic, written] : taken) {
        // Only for the failure messages, so that the case without the member can be told from the
        // one with null.
        const Json value = maybe.value_or(Json("(absent)"));
        Json j = test::request_json();
        if (maybe) j["crop"] = *maybe;
        auto r = decode_convert_request(j);
        ASSERT_TRUE(r) << value.dump();
        EXPECT_EQ(r->crop_auto, automatic) << value.dump();
        // The default is written by leaving the member out. A request that does not crop therefore
        // has the same JSON whether "none" was spelled out or not.
        EXPECT_EQ(to_json(*r).contains("crop"), written) << value.dump();
        if (written) {
            EXPECT_EQ(to_json(*r)["crop"], "auto");
        }
        // Writing and reading again must give an equal request. Without the member in the written
        // form, "auto" would come back as no crop.
        EXPECT_EQ(decode_convert_request(to_json(*r)).value(), *r);
        // A queue item keeps it.
        QueueItem item;
        item.id = "a";
        item.request = *r;
        auto read = read_queue_document(queue_document({item}));
        ASSERT_TRUE(read && read->size() == 1u);
        EXPECT_EQ((*read)[0], item);
    }
    // The name must be known as a member of the request, besides being understood by the decoder.
    EXPECT_TRUE(is_convert_request_member("crop"));
    const std::pair<Json, const char*> refused[] = {
        {Json("Auto"), "campo \"crop\": atteso \"none\" o \"auto\", ricevuto \"Auto\""},
        {Json(true), "campo \"crop\": atteso \"none\" o \"auto\", ricevuto booleano"},
        {Json(1), "campo \"crop\": atteso \"none\" o \"auto\", ricevuto 1"},
    };
    // Letter case counts, and neither a boolean nor a number is taken as a yes. The message quotes
    // a wrong string, names the type for a boolean and shows the number itself.
    for (const auto& [value, text] : refused) {
        Json j = test::request_json();
        j["crop"] = value;
        auto r = decode_convert_request(j);
        ASSERT_FALSE(r) << value.dump();
        EXPECT_EQ(r.error(), text);
    }
}

// Bands are rounded down to even numbers, so that a strip of bar may stay but no picture is lost.
// On 640x360, bands of 43, 45, 3 and 5 become 42, 44, 2 and 4, which leaves 634x274 at 2,42. The
// kept size must be even too: a width of 641 less 2 is 639, and becomes 638.
TEST(CropDecision, FromTheSamplesToTheKeptRectangle) {
    // An empty sample stands for a frame with no picture in it. It is set aside, yet enough others
    // must remain: six usable samples out of ten lead to a crop, four out of ten do not.
    const CropSample black = std::nullopt;
    // In these rows the smallest plausible band on a side decides. Seven samples at 44 and three
    // at 70 above and 52 below give 44; a single sample at 42 lowers the top to 42; four full
    // frames bring it to zero, so nothing is cropped. The quarter limit is per side: 100 of 360
    // rows exceeds 90 and is refused, while 138 of 1080 stays under 270, although both bars
    // together take 276.
    const DecisionCase cases[] = {
        {"letterbox", 640, 360, repeat(bands(44, 44), 10), CropRect{0, 44, 640, 272}},
        {"pillarbox", 640, 360, repeat(bands(0, 0, 80, 80), 10), CropRect{80, 0, 480, 360}},
        {"no bars", 640, 360, repeat(bands(0, 0), 10), std::nullopt},
        {"odd bands round toward more picture", 640, 360, repeat(bands(43, 45, 3, 5), 10), CropRect{2, 42, 634, 274}},
        {"odd source width without bar on the right loses its last column", 641, 360, repeat(bands(44, 44, 3, 0), 10),
         CropRect{2, 44, 638, 272}},
        {"odd source, bars only at the top", 640, 361, repeat(bands(45, 0), 10), CropRect{0, 44, 640, 316}},
        {"dark scenes show wider bands and are outvoted", 640, 360,
         join(repeat(bands(44, 44), 7), repeat(bands(70, 52), 3)), CropRect{0, 44, 640, 272}},
        {"a noisy sample one line short lowers the crop", 640, 360,
         join(repeat(bands(44, 44), 9), repeat(bands(42, 44), 1)), CropRect{0, 42, 640, 274}},
        {"a film that changes shape, mostly wide", 640, 360, join(repeat(bands(44, 44), 6), repeat(bands(0, 0), 4)),
         std::nullopt},
        {"a film that changes shape, mostly full", 640, 360, join(repeat(bands(44, 44), 4), repeat(bands(0, 0), 6)),
         std::nullopt},
        {"two framings in turn keep the whole picture", 640, 360,
         join(repeat(bands(44, 44), 4), repeat(bands(20, 20), 6)), CropRect{0, 20, 640, 320}},
        {"a title card is set aside", 640, 360, join(repeat(bands(44, 44), 9), repeat(bands(150, 150, 200, 200), 1)),
         CropRect{0, 44, 640, 272}},
        {"black frames are set aside", 640, 360, join(repeat(bands(44, 44), 6), repeat(black, 4)),
         CropRect{0, 44, 640, 272}},
        {"all black: nothing to judge", 640, 360, repeat(black, 10), std::nullopt},
        {"mostly black: too few to judge", 640, 360, join(repeat(bands(44, 44), 4), repeat(black, 6)), std::nullopt},
        {"one sample is no agreement", 640, 360, repeat(bands(44, 44), 1), std::nullopt},
        {"bars over a quarter on one side are titles", 640, 360, repeat(bands(100, 100), 10), std::nullopt},
        {"2.39:1 in 16:9 (a quarter of the height in all) is cropped", 1920, 1080, repeat(bands(138, 138), 10),
         CropRect{0, 138, 1920, 804}},
    };
    for (const auto& c : cases) EXPECT_EQ(decide_crop(c.width, c.height, c.samples), c.expected) << c.what;
}

// A frame of luma: `value` inside the rectangle, `bar` outside, and a bright speck in the top
// bar and one in the left bar (noise that must not make a picture line).
std::vector<std::uint8_t> frame(std::uint32_t w, std::uint32_t h, CropRect inside, std::uint32_t value, std::uint32_t bar,
                                bool sixteen) {
    // The width is widened to size_t before multiplying, so the product is not computed in 32
    // bits. Sixteen-bit samples take two bytes each.
    std::vector<std::uint8_t> out(std::size_t{w} * h * (sixteen ? 2 : 1));
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const bool in = x >= inside.x && x < inside.x + inside.width && y >= inside.y && y < inside.y + inside.height;
            // With the rectangle used below, (100, 5) falls in the top bar and (5, 100) in the
            // left one. A measure that took one bright pixel for picture would report bands of 5
            // there instead of 20.
            const bool speck = (x == 100 && y == 5) || (x == 5 && y == 100);
            std::uint32_t v = in ? value : (speck ? value + 100 : bar);
            const std::size_t i = std::size_t{y} * w + x;
            if (sixteen) {
                // The low byte goes first, so the sixteen-bit frames are little-endian.
                out[2 * i] = v & 0xff;
                out[2 * i + 1] = (v >> 8) & 0xff;
            } else {
                // Clamped, because a speck is 100 brighter than the picture value and a plain cast
                // would wrap round for bright pictures.
                out[i] = static_cast<std::uint8_t>(std::min<std::uint32_t>(v, 255));
            }
        }
    return out;
}

// The same luma value can be picture or black depending on the format, so each case pairs a level
// with the range it is read in. A value of 12 is picture over bars at 0 in full range, but lies
// below the black level of 16 in limited range, where the frame counts as having no picture.
TEST(CropMeasure, BlackIsTheRangesBlackLevelNotMerelyDark) {
    struct Case {
        const char* what;
        LumaFormat format;
        std::uint32_t picture, bar;
        CropSample expected;
    };
    // In a frame of 256x200 this rectangle ends at column 236 and row 170. That leaves 20 columns
    // on the right and 30 rows at the bottom, hence the expected 20, 30, 20, 20 in the order top,
    // bottom, left, right. The bottom differs from the top so that swapping them would show.
    const CropRect inside{20, 20, 216, 150};
    const CropSample found = BlackBands{20, 30, 20, 20};
    // The format's two flags are sixteen-bit samples and full range. In the widened case 64<<6 is
    // 4096, the same level as 16<<8, so the bars sit at the black level of limited range; the
    // picture at 30<<8 corresponds to 30 in 8 bits.
    const Case cases[] = {
        {"8-bit limited: a dark picture at 28 over bars at 16", {false, false}, 28, 16, found},
        {"8-bit limited: a picture at the black level is no picture", {false, false}, 18, 16, std::nullopt},
        {"8-bit full range: a dark picture at 12 over bars at 0", {false, true}, 12, 0, found},
        {"8-bit full range read as limited would lose it", {false, false}, 12, 0, std::nullopt},
        {"10-bit limited widened to 16 bit: bars at 64<<6", {true, false}, 30 << 8, 64 << 6, found},
        {"10-bit full range: a dark picture at 3% over bars at 0", {true, true}, 0x0c00, 0, found},
        {"all black", {false, false}, 16, 16, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(measure_bands(frame(256, 200, inside, c.picture, c.bar, c.format.sixteen_bit), 256, 200, c.format), c.expected)
            << c.what;
}

// The facts a plan depends on are filled in by hand, so plan_job can be checked without running
// ffmpeg or opening a file. The source is described at its full 640x360 and the detection is added
// beside it, which lets the same facts serve with and without the crop.
TEST(CropPlan, TheCropComesBeforeTheScaleAndTheSizeFollowsIt) {
    JobFacts f;
    f.tools = ToolPaths{"/t/ffmpeg", "/t/ffprobe"};
    CapabilityAnswers answers;
    answers.version = std::optional<std::string>("ffmpeg version 6.0");
    answers.hwaccels = std::vector<std::string>{};
    answers.encoders = std::vector<std::string>{"libx264", "aac"};
    f.capabilities = answers;
    f.hwaccels = std::vector<std::string>{};
    f.encoder = std::optional<std::string>("libx264");
    MediaStream video;
    video.kind = StreamKind::Video;
    video.codec = "h264";
    video.width = 640;
    video.height = 360;
    video.pix_fmt = "yuv420p";
    video.bit_depth = 8;
    video.frame_rate = 25;
    SourceFacts source;
    source.duration_seconds = 100;
    source.streams = MediaStreams{video};
    source.chapter_count = 0;
    source.audio = SourceAudio{SourceAudio::Kind::None, ""};
    f.source = source;
    // The rectangle is given as x, y, width, height, while ffmpeg's crop filter wants the size
    // first: 0, 44, 640, 272 becomes crop=640:272:0:44. The 272 rows are 360 less 44 above and 44
    // below.
    f.crop = CropDetection{640, 360, CropRect{0, 44, 640, 272}, 10, std::nullopt};

    // At a height of 180 the width is 640 * 180 / 272, about 423.5, which gives the even 424.
    // Scaling from the uncropped shape would have given 320 and squeezed the picture.
    ConvertRequest r = test::sample_request({{"crop", "auto"}, {"max_height", 180}, {"acodec", "none"}});
    auto job = plan_job(r, f);
    ASSERT_TRUE(job) << job.error();
    // 640×272 scaled to a height of 180: the width follows the kept picture's shape.
    EXPECT_EQ(job->video_filter, "crop=640:272:0:44,scale=424:180,setsar=1");
    EXPECT_EQ(job->start_notes.front(), "Bande nere: ritagliate, restano 640×272 utili su 640×360");

    // The size's default-quality ceiling counts the kept pixels: a generous size shows it.
    r = test::sample_request({{"crop", "auto"}, {"target_size_mb", 1000}, {"acodec", "none"}});
    // A target of 1000 MB over 100 seconds allows about 80,000 kbps, so the ceiling decides in
    // both plans and not the size.
    auto cropped = plan_job(r, f);
    // Only the crop differs between the two requests. The detection stays among the facts, so the
    // second plan also shows that it has no effect unless the request asks for it.
    r.crop_auto = false;
    auto whole = plan_job(r, f);
    ASSERT_TRUE(cropped && whole);
    ASSERT_TRUE(cropped->video_bitrate_kbps && whole->video_bitrate_kbps);
    // The ceiling is taken for 174,080 pixels here and for 230,400 in the uncropped plan below.
    EXPECT_EQ(*cropped->video_bitrate_kbps, default_quality_kbps("h264", 640 * 272, 25.0));
    EXPECT_EQ(*whole->video_bitrate_kbps, default_quality_kbps("h264", 640 * 360, 25.0));

    // Without the detection the job is not planned on a guess.
    f.crop.reset();
    // The plan must fail rather than carry on with the whole picture, which would silently ignore
    // what the request asked for.
    EXPECT_FALSE(plan_job(test::sample_request({{"crop", "auto"}, {"acodec", "none"}}), f));
}

// Real ffmpeg on small clips: all intra, so each sample is the frame at its time.
fs::path crop_clip(const std::string& name, const std::string& source) {
    // The pixel format is fixed to 8 bits with halved chroma, so the clips have a known luma depth
    // whatever format the filters hand over.
    return test::make_media(name, {"-f", "lavfi", "-i", source, "-c:v", "libx264", "-preset", "ultrafast", "-g", "1",
                                   "-pix_fmt", "yuv420p"});
}

struct ClipCase {
    const char* what;
    const char* name;
    const char* source;
    std::pair<int, int> expected;  // the output's size
};

// Reads the first stream, which is the video because these conversions leave the audio out.
std::pair<int, int> output_size(const fs::path& media) {
    const Json report = Json::parse(test::ffprobe_json(media, {"-show_streams"}));
    const Json& s = report.at("streams").at(0);
    return {s.at("width").get<int>(), s.at("height").get<int>()};
}

// Each clip goes through detection and then through a whole conversion, and both must arrive at
// the same size. In the letterbox clip 180 rows of picture are padded with 30 above and 30 below
// to 240, so 320x180 must come back.
TEST(CropConversion, ExactSizesReadBack) {
    // The dark clip's grey of 20 is about 33 in limited-range luma, above the bars at 16, so it
    // must survive. The night clip paints 20 more rows black for the first 0.6 of 2 seconds: those
    // samples show 50 black rows above, later ones 30, and the 30 must win. The clip that changes
    // shape has bars only until 1.2 seconds, so cropping them would cut the frames after that.
    const ClipCase cases[] = {
        {"letterbox", "letterbox.mp4", "testsrc2=size=320x180:rate=10:duration=2,pad=320:240:0:30:black", {320, 180}},
        {"pillarbox", "pillarbox.mp4", "testsrc2=size=240x180:rate=10:duration=2,pad=320:180:40:0:black", {240, 180}},
        {"a dark film in bars keeps its dark picture", "dark.mp4",
         "color=c=0x141414:size=320x180:rate=10:duration=2,noise=alls=6:allf=t,pad=320:240:0:30:black", {320, 180}},
        {"a night scene with a black sky keeps its sky", "night.mp4",
         "testsrc2=size=320x180:rate=10:duration=2,drawbox=x=0:y=0:w=iw:h=20:color=black:t=fill:enable='lt(t,0.6)',"
         "pad=320:240:0:30:black",
         {320, 180}},
        {"a film that changes shape keeps the whole picture", "shapes.mp4",
         "testsrc2=size=320x240:rate=10:duration=2,drawbox=x=0:y=0:w=iw:h=30:color=black:t=fill:enable='lt(t,1.2)',"
         "drawbox=x=0:y=210:w=iw:h=30:color=black:t=fill:enable='lt(t,1.2)'",
         {320, 240}},
    };
    test::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path input = crop_clip(c.name, c.source);
        const fs::path output = dir / (std::string("out-") + c.name);
        // A new application for each clip, so its events and whatever it keeps from a detection
        // belong to this clip alone.
        auto app = std::make_shared<test::FakeApp>();
        // The window's question first: the conversion then finds its answer kept.
        auto asked = dispatch(app, "detect_crop", Json{{"inputPath", input.string()}});
        ASSERT_TRUE(test::expect_outcome(asked));
        const Json& crop = asked.value.at("crop");
        // A null crop means that the whole picture is kept; the comparison then uses the source
        // size that comes in the same answer.
        const std::pair<int, int> found =
            crop.is_null() ? std::pair<int, int>{asked.value.at("width").get<int>(), asked.value.at("height").get<int>()}
                           : std::pair<int, int>{crop.at("width").get<int>(), crop.at("height").get<int>()};
        EXPECT_EQ(found, c.expected);

        auto started = dispatch(app, "start_conversion",
                                Json{{"request", test::request_json(input, output, {{"crop", "auto"}, {"acodec", "none"}})}});
        ASSERT_TRUE(test::expect_outcome(started));
        // The conversion goes on after start_conversion has answered, so the output can be read
        // only once the final event has come.
        ASSERT_TRUE(app->wait_for_final());
        // The message indexes the first error event, which is all right because gtest evaluates it
        // only when the list turned out not to be empty.
        ASSERT_TRUE(app->events_named(kEventError).empty()) << app->events_named(kEventError)[0].payload.dump();
        EXPECT_EQ(output_size(output), c.expected);
    }
}

// The refusal is the answer of start_conversion itself, not a later error event. The input lies
// outside the test's folder, so an empty folder shows that neither an output nor a temporary file
// was created.
TEST(CropConversion, AnUnknownValueIsRefusedAndNoFileIsLeft) {
    test::TempDir dir;
    const fs::path input = crop_clip("letterbox.mp4", "testsrc2=size=320x180:rate=10:duration=2,pad=320:240:0:30:black");
    for (const Json& value : {Json("yes"), Json(true), Json(1)}) {
        auto app = std::make_shared<test::FakeApp>();
        auto answer = dispatch(app, "start_conversion",
                               Json{{"request", test::request_json(input, dir / "out.mp4", {{"crop", value}})}});
        ASSERT_TRUE(test::expect_outcome(answer, CommandOutcome::Kind::Failure));
        // Only the common beginning of the message is looked for, since its end changes with the
        // value received.
        EXPECT_NE(answer.failure.find("campo \"crop\": atteso \"none\" o \"auto\""), std::string::npos) << answer.failure;
        EXPECT_TRUE(fs::is_empty(dir.path()));
    }
}

}  // namespace crop_test
}  // namespace mavrix
