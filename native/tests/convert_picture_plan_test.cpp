// The picture rules for players, the audio limits and the probe's picture facts, as tables of
// cases: what each source needs for each encoder, and nothing for a plain source.
#include <gtest/gtest.h>

#include "convert/planning/audio_limits.hpp"
#include "convert/hardware/hw_check.hpp"
#include "convert/planning/picture_plan.hpp"
#include "probe/hdr_metadata.hpp"
#include "probe/interlace_detect.hpp"
#include "probe/picture_format.hpp"

namespace mavrix {
namespace picture_plan_test {

using Strings = std::vector<std::string>;

// Builds a progressive SDR source whose depth and chroma come from the product's own pixel_layout,
// so the planner's inputs agree with the format name. "yuvj422p", for example, gives 8 bit,
// "4:2:2" and a color_range of "pc"; a limited-range name leaves color_range as the stream's
// default.
MediaStream picture(std::string pix_fmt, std::uint32_t width = 1920, std::uint32_t height = 1080) {
    MediaStream s;
    s.kind = StreamKind::Video;
    s.pix_fmt = pix_fmt;
    if (auto layout = pixel_layout(pix_fmt)) {
        s.bit_depth = layout->bit_depth;
        s.chroma = layout->chroma;
        if (layout->full_range) s.color_range = "pc";
    }
    s.width = width;
    s.height = height;
    s.field_order = "progressive";
    s.interlaced = false;
    s.dynamic_range = "sdr";
    return s;
}

// Starts from a 10-bit 4:2:0 picture and adds BT.2020 tags. The dynamic range is computed from the
// transfer, so "arib-std-b67" becomes "hlg" and "smpte2084" becomes "pq". A test that edits the
// returned copy has to keep its fields in step by hand.
MediaStream hdr(const std::string& transfer) {
    MediaStream s = picture("yuv420p10le");
    s.color_transfer = transfer;
    s.color_primaries = "bt2020";
    s.color_space = "bt2020nc";
    s.color_range = "tv";
    s.dynamic_range = dynamic_range_of(s.color_transfer, false);
    return s;
}

// The whole optional is compared, so a wrong depth, chroma or range fails the case. RGB names
// count as full-range 4:4:4, gray has an empty chroma, and an alpha plane changes nothing.
// "yuv420pXYZ" begins with a known name and must still be refused, so matching on a prefix alone
// would break this.
TEST(PixelLayout, NamesTellDepthChromaAndRange) {
    struct Case {
        const char* name;
        std::optional<PixelLayout> want;
    } cases[] = {
        {"yuv420p", PixelLayout{8, "4:2:0", false}},       {"yuvj420p", PixelLayout{8, "4:2:0", true}},
        {"yuv420p10le", PixelLayout{10, "4:2:0", false}},  {"yuv422p10be", PixelLayout{10, "4:2:2", false}},
        {"yuvj422p", PixelLayout{8, "4:2:2", true}},       {"yuv444p12le", PixelLayout{12, "4:4:4", false}},
        {"yuva420p", PixelLayout{8, "4:2:0", false}},      {"nv12", PixelLayout{8, "4:2:0", false}},
        {"p010le", PixelLayout{10, "4:2:0", false}},       {"gray10le", PixelLayout{10, "", false}},
        {"rgb24", PixelLayout{8, "4:4:4", true}},          {"gbrp10le", PixelLayout{10, "4:4:4", true}},
        {"yuv420pXYZ", std::nullopt},                      {"bayer_rggb8", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(pixel_layout(c.name), c.want) << c.name;
    EXPECT_EQ(dynamic_range_of(std::string("arib-std-b67"), false), "hlg");
    EXPECT_EQ(dynamic_range_of(std::string("smpte2084"), false), "pq");
    // The second argument outranks the transfer: the same "smpte2084" is "pq" without it and
    // "dolby_vision" with it.
    EXPECT_EQ(dynamic_range_of(std::string("smpte2084"), true), "dolby_vision");
    EXPECT_EQ(dynamic_range_of(std::string("bt709"), false), "sdr");
    EXPECT_EQ(dynamic_range_of(std::nullopt, false), "sdr");
    EXPECT_EQ(interlaced_by_field_order(std::string("tt")), true);
    EXPECT_EQ(interlaced_by_field_order(std::string("bb")), true);
    EXPECT_EQ(interlaced_by_field_order(std::string("progressive")), false);
    // Three answers are possible. An order of "unknown" stays open as nullopt, which is different
    // from a stated "progressive".
    EXPECT_EQ(interlaced_by_field_order(std::string("unknown")), std::nullopt);
}

TEST(InterlaceDetect, ReadsTheMultiFrameSummary) {
    // The two detection lines disagree on purpose: the single-frame counts favour progressive (30
    // against 10), the multi-frame ones interlaced (41 against 2). Getting true proves that the
    // multi-frame line decides. Its padded counts, such as "BFF:  0", must parse too.
    EXPECT_EQ(interlaced_from_idet("[Parsed_idet_0 @ 0x1] Repeated Fields: Neither: 60 Top: 0 Bottom: 0\n"
                                   "[Parsed_idet_0 @ 0x1] Single frame detection: TFF: 10 BFF: 0 Progressive: 30 Undetermined: 20\n"
                                   "[Parsed_idet_0 @ 0x1] Multi frame detection: TFF: 41 BFF:  0 Progressive:  2 Undetermined: 17\n"),
              true);
    // A few stray hits are not enough: 3 interlaced frames against 50 progressive ones give false.
    EXPECT_EQ(interlaced_from_idet("Multi frame detection: TFF: 0 BFF: 3 Progressive: 50 Undetermined: 7"), false);
    // With 60 undetermined frames and no others there is nothing to compare, so the result is
    // nullopt and not false.
    EXPECT_EQ(interlaced_from_idet("Multi frame detection: TFF: 0 BFF: 0 Progressive: 0 Undetermined: 60"), std::nullopt);
    // A count that is not a number voids the summary. Reading "x" as 0 would leave 0 against 1 and
    // wrongly answer progressive.
    EXPECT_EQ(interlaced_from_idet("Multi frame detection: TFF: x BFF: 0 Progressive: 1"), std::nullopt);
    EXPECT_EQ(interlaced_from_idet("no summary at all"), std::nullopt);
}

// A plain source needs nothing, for every encoder (its argument vectors stay as they were).
TEST(PicturePlan, APlainSourceNeedsNothing) {
    const MediaStream plain = picture("yuv420p");
    for (const char* encoder : {"libx264", "libx265", "libvpx-vp9", "libaom-av1", "libsvtav1", "h264_nvenc", "hevc_qsv",
                                "h264_amf", "unknown_encoder"}) {
        // The braces hold the stream, the encoder, whether a scale to a chosen height will also
        // run, and whether the tone-mapping filters are available. The later tests vary the last
        // two.
        EXPECT_EQ(plan_picture({&plain, encoder, false, true}), PicturePlan{}) << encoder;
        EXPECT_FALSE(needs_tone_map(&plain, encoder)) << encoder;
    }
    // A null stream is accepted and gives the empty plan.
    EXPECT_EQ(plan_picture({nullptr, "libx264", false, true}), PicturePlan{});
    // No steps and no scale give nullopt, not an empty string, so a caller can tell that no filter
    // option is needed. A scale on its own passes through unchanged.
    EXPECT_EQ(picture_filter(PicturePlan{}, std::nullopt), std::nullopt);
    EXPECT_EQ(picture_filter(PicturePlan{}, std::string("scale=1280:720,setsar=1")), "scale=1280:720,setsar=1");
}

TEST(PicturePlan, PixelFormatPerCodecAndFamily) {
    // Each row gives the filter steps and output options expected for a source and encoder. Ten
    // bits survive where the codec's output allows it, in the encoder's layout: planar for
    // libx265, p010le for NVENC and QSV. H.264 rows drop to 8 bit, so yuv422p10le becomes nv12 on
    // h264_qsv. Full-range "yuvj" sources are converted to tv range before the format change and
    // tagged to match, since a tag that disagrees with the samples shows wrong contrast.
    struct Case {
        MediaStream source;
        const char* encoder;
        Strings after_scale;
        Strings output_args;
    } cases[] = {
        {picture("yuv420p10le"), "libx264", {"format=yuv420p"}, {}},
        {picture("yuv420p10le"), "libx265", {}, {}},  // Main 10 as it is
        {picture("yuv420p10le"), "hevc_nvenc", {"format=p010le"}, {}},
        {picture("yuv420p10le"), "hevc_qsv", {"format=p010le"}, {}},
        {picture("yuv444p"), "libx264", {"format=yuv420p"}, {}},
        {picture("yuv444p"), "libx265", {"format=yuv420p"}, {}},
        {picture("yuvj422p"), "libx264", {"scale=out_range=tv,format=yuv420p"}, {"-color_range", "tv"}},
        {picture("yuvj420p"), "libvpx-vp9", {"scale=out_range=tv,format=yuv420p"}, {"-color_range", "tv"}},
        {picture("yuv422p10le"), "libvpx-vp9", {"format=yuv420p10le"}, {}},
        {picture("yuv422p10le"), "libaom-av1", {"format=yuv420p10le"}, {}},
        {picture("yuv422p10le"), "h264_qsv", {"format=nv12"}, {}},
    };
    for (const auto& c : cases) {
        const PicturePlan plan = plan_picture({&c.source, c.encoder, false, true});
        EXPECT_EQ(plan.after_scale, c.after_scale) << *c.source.pix_fmt << " " << c.encoder;
        EXPECT_EQ(plan.output_args, c.output_args) << *c.source.pix_fmt << " " << c.encoder;
        // No source in the table is interlaced, so nothing may be placed ahead of the scale.
        EXPECT_TRUE(plan.before_scale.empty());
    }
}

TEST(PicturePlan, HdrKeptOrToneMapped) {
    const MediaStream hlg = hdr("arib-std-b67");
    const MediaStream pq = hdr("smpte2084");
    // Kept by a 10-bit output: its tags written, no filter.
    auto kept = plan_picture({&pq, "libx265", false, true});
    // The source is already yuv420p10le, which libx265 takes directly, so the plan consists of
    // tags alone.
    EXPECT_TRUE(kept.after_scale.empty());
    EXPECT_EQ(kept.output_args, (Strings{"-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"}));
    EXPECT_FALSE(kept.notice);
    // H.264: tone-mapped and tagged BT.709, said on the status line.
    ASSERT_TRUE(needs_tone_map(&hlg, "libx264"));
    auto mapped = plan_picture({&hlg, "libx264", false, true});
    ASSERT_EQ(mapped.after_scale.size(), 1u);
    // The expected text comes from the same function the plan should use, so this line checks that
    // it is used with the right stream and format. The next line checks the text itself, which
    // must name the source's HLG transfer.
    EXPECT_EQ(mapped.after_scale[0], tone_map_filter(hlg, "yuv420p"));
    EXPECT_NE(mapped.after_scale[0].find("color_trc=arib-std-b67"), std::string::npos);
    EXPECT_EQ(mapped.output_args,
              (Strings{"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709", "-color_range", "tv"}));
    EXPECT_EQ(mapped.notice, "HDR convertito in SDR: H.264 non conserva l'HDR");
    // An 8-bit HDR source to HEVC: the output is 8 bit, so tone-mapped too.
    MediaStream eight = hlg;
    // The format and the depth are changed together because picture() derived both from the old
    // name. The HLG tags stay, so the 8-bit output alone causes the tone mapping.
    eight.pix_fmt = "yuv420p";
    eight.bit_depth = 8;
    EXPECT_EQ(plan_picture({&eight, "libx265", false, true}).notice, "HDR convertito in SDR: l'uscita a 8 bit non conserva l'HDR");
    // Without the filters: converted to 8 bit untouched, the log warns.
    auto pale = plan_picture({&hlg, "libx264", false, false});
    // The format step is still needed, as H.264 output is 8-bit 4:2:0 either way. The warning goes
    // to notes, and notice stays empty because it would announce a conversion to SDR that did not
    // take place.
    EXPECT_EQ(pale.after_scale, (Strings{"format=yuv420p"}));
    EXPECT_EQ(pale.notes, (Strings{kToneMapPaleText}));
    EXPECT_FALSE(pale.notice);
    // A tag the table does not know never reaches the filter.
    MediaStream odd_tags = pq;
    // A colon separates options in an ffmpeg filter, so copying this tag as it stands would add an
    // option of its own to the chain.
    odd_tags.color_primaries = "bt2020:evil=1";
    EXPECT_EQ(tone_map_filter(odd_tags, "yuv420p").find("evil"), std::string::npos);
}

TEST(HdrMetadata, SideDataBecomesX265Notation) {
    // One call reads an array of side data entries and fills a single struct from both kinds. The
    // cases below copy that struct and change one or two fields.
    HdrSideData side;
    read_hdr_side_data(Json::parse(R"([
        {"side_data_type": "Mastering display metadata", "red_x": "34000/50000", "red_y": "16000/50000",
         "green_x": "13250/50000", "green_y": "34500/50000", "blue_x": "7500/50000", "blue_y": "3000/50000",
         "white_point_x": "15635/50000", "white_point_y": "16450/50000", "min_luminance": "1/10000",
         "max_luminance": "10000000/10000"},
        {"side_data_type": "Content light level metadata", "max_content": 1000, "max_average": 400}])"),
                       side);
    // The notation wants whole numbers, in the order green, blue, red, white point, then maximum
    // and minimum luminance. Chromaticities count in steps of 1/50000 and luminance in steps of
    // 1/10000, so "10000000/10000" (1000 cd/m²) is written as 10000000.
    EXPECT_EQ(mastering_display_of(side), "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)");
    EXPECT_EQ(content_light_level_of(side), "1000,400");
    // Other denominators are scaled (Matroska's floats come as such ratios).
    HdrSideData scaled = side;
    // 17/25 is 0.68, and 0.68 × 50000 gives 34000; 1000/1 × 10000 gives 10000000. The result must
    // therefore equal the string above.
    scaled.red_x = "17/25";
    scaled.max_luminance = "1000/1";
    EXPECT_EQ(mastering_display_of(scaled), "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)");
    // Anything but checked whole numbers in range is left out, never passed on.
    struct Case {
        std::optional<std::string> HdrSideData::*field;
        const char* text;
    } bad[] = {
        {&HdrSideData::red_x, "34000/50000:hdr10=0"}, {&HdrSideData::red_x, "-1/50000"}, {&HdrSideData::red_x, "3/0"},
        {&HdrSideData::red_x, "60000/50000"},        {&HdrSideData::green_y, "0.5"},    {&HdrSideData::blue_x, ""},
        {&HdrSideData::min_luminance, "20000000/10000"},  // above the maximum
    };
    for (const auto& c : bad) {
        // A fresh copy per row keeps the other fields valid, so a refusal can come from the
        // changed field only.
        HdrSideData broken = side;
        broken.*c.field = c.text;
        EXPECT_FALSE(mastering_display_of(broken)) << c.text;
    }
    // Below zero, one past the 16-bit maximum of 65535, and a fraction: a single bad value drops
    // the whole pair.
    for (double v : {-1.0, 65536.0, 1.5}) {
        HdrSideData broken = side;
        broken.max_average = v;
        EXPECT_FALSE(content_light_level_of(broken)) << v;
    }
    EXPECT_FALSE(mastering_display_of(HdrSideData{}));
}

TEST(PicturePlan, Hdr10MetadataReachesLibx265Only) {
    MediaStream pq = hdr("smpte2084");
    pq.mastering_display = "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)";
    pq.content_light_level = "1000,400";
    // Order matters in this comparison: the two switches come first, then the mastering display,
    // then the light levels.
    EXPECT_EQ(plan_picture({&pq, "libx265", false, true}).x265_params,
              (Strings{"hdr10=1", "repeat-headers=1", "master-display=" + *pq.mastering_display, "max-cll=1000,400"}));
    // This output keeps the HDR, but the parameters are in x265's own syntax, so another encoder
    // must not receive them.
    EXPECT_TRUE(plan_picture({&pq, "libsvtav1", false, true}).x265_params.empty());
    EXPECT_TRUE(plan_picture({&pq, "libx264", false, true}).x265_params.empty());  // tone-mapped
    const MediaStream bare = hdr("smpte2084");
    // Without either metadata string not even hdr10=1 is written; the PQ transfer alone does not
    // ask for it.
    EXPECT_TRUE(plan_picture({&bare, "libx265", false, true}).x265_params.empty());
}

// The hardware one-frame test runs the picture chain the pass would run for the source, before
// the encoder; without one it is the plain test as ever.
TEST(PicturePlan, HardwareTestRunsThePassPictureChain) {
    const Strings plain{"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=black:s=256x256:r=25",
                        "-frames:v", "1", "-c:v", "hevc_nvenc", "-f", "null", "-"};
    EXPECT_EQ(hardware_test_command("FF", "hevc_nvenc").args, plain);
    const MediaStream hlg = hdr("arib-std-b67");
    struct Case {
        const char* encoder;
        const char* tail;  // the chain ends with the encoder family's layout
    } cases[] = {{"hevc_nvenc", "format=p010le"}, {"h264_qsv", "format=nv12"}, {"h264_nvenc", "format=yuv420p"}};
    for (const auto& c : cases) {
        // The chain is built without a scale, so it holds just the plan's own steps. HLG stays
        // 10-bit for hevc_nvenc, while the two H.264 encoders get a tone-mapped 8-bit picture.
        const auto chain = picture_filter(plan_picture({&hlg, c.encoder, false, true}), std::nullopt);
        ASSERT_TRUE(chain) << c.encoder;
        EXPECT_TRUE(chain->ends_with(c.tail)) << *chain;
        const auto args = hardware_test_command("FF", c.encoder, chain).args;
        // The first nine arguments run up to "-frames:v", "1" and are the same for each encoder.
        // The filter must follow them and precede "-c:v", and the tail is rebuilt because plain
        // names hevc_nvenc.
        Strings want(plain.begin(), plain.begin() + 9);
        want.insert(want.end(), {"-vf", *chain, "-c:v", c.encoder, "-f", "null", "-"});
        EXPECT_EQ(args, want) << c.encoder;
    }
    // A plain source has no chain, so the plain test stands.
    const MediaStream sdr = picture("yuv420p");
    EXPECT_FALSE(picture_filter(plan_picture({&sdr, "h264_nvenc", false, true}), std::nullopt));
}

TEST(PicturePlan, InterlacedAndOddSizes) {
    MediaStream tv = picture("yuv420p", 720, 576);
    tv.field_order = "tt";
    tv.interlaced = true;
    // With a stated field order the frames carry their own flags, so deint=interlaced touches only
    // the frames marked as interlaced.
    EXPECT_EQ(plan_picture({&tv, "libx264", false, true}).before_scale,
              (Strings{"bwdif=mode=send_frame:parity=auto:deint=interlaced"}));
    MediaStream detected = picture("yuv420p", 720, 576);
    // Here interlacing is known while the field order is missing, as when the pictures themselves
    // were examined. Frame flags can't be relied on then, so deint=all treats each frame.
    detected.field_order.reset();
    detected.interlaced = true;
    EXPECT_EQ(plan_picture({&detected, "libx264", false, true}).before_scale,
              (Strings{"bwdif=mode=send_frame:parity=auto:deint=all"}));
    // Deinterlaced before the chosen height's scale.
    auto plan = plan_picture({&tv, "libx264", true, true});
    // The order matters: scaling first would blend lines of the two fields, and bwdif could no
    // longer separate them.
    EXPECT_EQ(picture_filter(plan, std::string("scale=640:360,setsar=1")),
              "bwdif=mode=send_frame:parity=auto:deint=interlaced,scale=640:360,setsar=1");
    const MediaStream odd = picture("yuv420p", 127, 71);
    // 4:2:0 stores one chroma sample for two pixels each way, so both sides must be even: 127x71
    // is cropped to 126x70.
    EXPECT_EQ(plan_picture({&odd, "libx264", false, true}).after_scale, (Strings{"crop=trunc(iw/2)*2:trunc(ih/2)*2"}));
    EXPECT_TRUE(plan_picture({&odd, "libx264", true, true}).after_scale.empty());  // the scale makes it even
}

MediaStream audio(std::uint32_t channels, std::uint32_t rate) {
    MediaStream s;
    s.kind = StreamKind::Audio;
    s.channels = channels;
    s.sample_rate = rate;
    return s;
}

TEST(AudioLimits, EachCodecGetsWhatItTakes) {
    const MediaStream stereo48 = audio(2, 48000), surround = audio(8, 48000), hires = audio(2, 96000),
                      low = audio(1, 22050), many = audio(10, 44100);
    // mapped selects the form of the options. When true they carry the track's position, so a 96
    // kHz second track gives "-ar:a:1"; when false one plain option serves the single track. MP3
    // is held to 2 channels, and its 22050 Hz case is raised to 32000. Opus goes to 48000 Hz, AAC
    // comes down from 96000 to 48000, and both stop at 8 channels. "copy" can't change samples, so
    // it gets nothing.
    struct Case {
        const char* acodec;
        std::vector<const MediaStream*> tracks;
        bool mapped;
        Strings args;
    } cases[] = {
        {"mp3", {&stereo48}, false, {}},
        {"mp3", {&surround}, false, {"-ac", "2"}},
        {"mp3", {&hires}, false, {"-ar", "48000"}},
        {"mp3", {&low}, false, {"-ar", "32000"}},
        {"opus", {&stereo48, &hires}, true, {"-ar:a:1", "48000"}},
        {"opus", {&low}, false, {"-ar", "48000"}},
        {"opus", {&surround}, false, {}},
        {"opus", {&many}, true, {"-ac:a:0", "8", "-ar:a:0", "48000"}},
        {"aac", {&surround, &hires}, true, {"-ar:a:1", "48000"}},
        {"aac", {&many}, false, {"-ac", "8"}},
        {"copy", {&many, &hires}, true, {}},
    };
    for (const auto& c : cases) {
        auto plan = plan_audio_limits(c.acodec, c.tracks, c.mapped);
        EXPECT_EQ(plan.args, c.args) << c.acodec;
        // Options and notes go together: a change without a note, or a note without a change,
        // fails.
        EXPECT_EQ(plan.notes.empty(), c.args.empty()) << c.acodec;
    }
    EXPECT_EQ(plan_audio_limits("mp3", {&surround}, false).notes,
              (Strings{"Audio adattato a MP3: 8 canali ridotti a 2"}));
}

}  // namespace picture_plan_test
}  // namespace mavrix
