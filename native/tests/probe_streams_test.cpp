// The streams and chapters the probes tell: ffprobe's report (read leniently beside the strict
// duration members), ffmpeg's input summary, and both against the real tools on generated files.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "commands/dispatcher.hpp"
#include "host/text.hpp"
#include "probe/ffprobe_report.hpp"
#include "probe/media_streams.hpp"
#include "probe/probe_media.hpp"
#include "probe/stderr_streams.hpp"
#include "support/fake_app.hpp"
#include "support/fixtures.hpp"
#include "support/track_media.hpp"
#include "tools/process.hpp"

namespace fs = std::filesystem;

namespace mavrix {
// Named, not anonymous: the tests are compiled in unity batches.
namespace probe_streams_test {

// Reads a report and takes its streams. Either step failing is reported with the JSON and gives an
// empty list, so a caller must check the size before it indexes.
MediaStreams report_streams(const std::string& json) {
    auto report = read_ffprobe_report(json);
    EXPECT_TRUE(report.has_value()) << json;
    if (!report) return {};
    auto streams = media_streams_from_report(*report);
    EXPECT_TRUE(streams.has_value()) << json;
    return streams.value_or(MediaStreams{});
}

TEST(ReportStreams, EveryFactOfAStream) {
    // The streams differ on purpose in what they leave out: the subtitle's tag names are in
    // capitals, the data stream has no codec, the picture has its rotation in a tag rather than in
    // side data, and the last stream has neither an index nor a known type.
    auto streams = report_streams(R"({"streams":[
        {"index":0,"codec_name":"h264","codec_type":"video","width":1920,"height":1080,
         "sample_aspect_ratio":"1:1","display_aspect_ratio":"16:9","r_frame_rate":"30000/1001",
         "avg_frame_rate":"0/0","bit_rate":"4000000","disposition":{"default":1,"forced":0,"attached_pic":0},
         "side_data_list":[{"side_data_type":"Display Matrix","rotation":-90}]},
        {"index":1,"codec_name":"ac3","codec_type":"audio","sample_rate":"48000","channels":6,
         "bit_rate":"384000","tags":{"language":"ita","title":"Italiano 5.1"},"disposition":{"default":0,"forced":0}},
        {"index":2,"codec_name":"subrip","codec_type":"subtitle","tags":{"LANGUAGE":"eng","TITLE":"Forced"},
         "disposition":{"forced":1}},
        {"index":3,"codec_name":"ttf","codec_type":"attachment","tags":{"filename":"a.ttf","mimetype":"font/ttf"}},
        {"index":4,"codec_type":"data"},
        {"index":5,"codec_name":"mjpeg","codec_type":"video","width":300,"height":300,"sample_aspect_ratio":"0:1",
         "tags":{"rotate":"90"},"disposition":{"attached_pic":1}},
        {"codec_type":"unknown"}
    ],"chapters":[]})");
    // Fatal, because the checks below index up to streams[6].
    ASSERT_EQ(streams.size(), 7u);
    const MediaStream& v = streams[0];
    EXPECT_EQ(v.kind, StreamKind::Video);
    EXPECT_EQ(v.codec, "h264");
    EXPECT_EQ(v.width, 1920u);
    EXPECT_EQ(v.height, 1080u);
    EXPECT_EQ(v.sample_aspect_ratio, "1:1");
    EXPECT_EQ(v.display_aspect_ratio, "16:9");
    ASSERT_TRUE(v.frame_rate);
    EXPECT_NEAR(*v.frame_rate, 29.97, 0.001);  // the average rate is unknown: the base rate
    // Rotations are kept within a full turn, so -90 becomes 360 - 90 = 270.
    EXPECT_EQ(v.rotation, 270u);
    EXPECT_EQ(v.bitrate_bps, 4000000u);
    EXPECT_TRUE(v.default_track);
    EXPECT_FALSE(v.attached_picture);
    const MediaStream& a = streams[1];
    EXPECT_EQ(a.kind, StreamKind::Audio);
    EXPECT_EQ(a.language, "ita");
    EXPECT_EQ(a.title, "Italiano 5.1");
    EXPECT_EQ(a.channels, 6u);
    EXPECT_EQ(a.sample_rate, 48000u);
    EXPECT_EQ(a.bitrate_bps, 384000u);
    EXPECT_FALSE(a.default_track);
    EXPECT_EQ(streams[2].language, "eng");  // tag names in any case
    EXPECT_TRUE(streams[2].forced);
    EXPECT_EQ(streams[3].kind, StreamKind::Attachment);
    EXPECT_EQ(streams[3].mime_type, "font/ttf");
    EXPECT_EQ(streams[4].kind, StreamKind::Data);
    EXPECT_FALSE(streams[4].codec);
    EXPECT_TRUE(streams[5].attached_picture);
    EXPECT_EQ(streams[5].rotation, 90u);  // an older file's tag
    EXPECT_FALSE(streams[5].sample_aspect_ratio);  // 0:1 is ffprobe's "unknown"
    // A type outside the known kinds is filed as Data rather than dropped, so the list keeps its
    // length.
    EXPECT_EQ(streams[6].kind, StreamKind::Data);
    EXPECT_EQ(streams[6].index, 6u);  // without an index: its place in the list
    // The result points into the list itself and is valid only as long as the list is. The cover
    // picture at index 5 is a video stream too, but a later one.
    EXPECT_EQ(first_stream(streams, StreamKind::Video), &streams[0]);

    auto report = read_ffprobe_report(R"({"chapters":[],"streams":[]})");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->chapter_count, 0u);  // known: none
    report = read_ffprobe_report(R"({"format":{}})");
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->chapter_count);  // not asked, not known
    // Without a "streams" member the answer is absent, not an empty list, so callers can tell "no
    // streams" from "not known".
    EXPECT_FALSE(media_streams_from_report(*report));
}

// The stream facts never spoil the duration: odd types are absent, repeats keep the first.
TEST(ReportStreams, OddFactsAreAbsentAndTheReportStaysReadable) {
    // Each case is a single stream object, which the loop below sets into a full report, with the
    // checks to run on the stream read from it.
    struct Case {
        const char* json;
        std::function<void(const MediaStream&)> check;
    } cases[] = {
        {R"({"index":"zero","width":"64","channels":2.5,"codec_type":["video"],"tags":"none"})",
         [](const MediaStream& s) {
             // The index is a string here, so the stream's place in the list, 0, stands in for it.
             // A width given as a string, a channel count of 2.5 and a type given as a list count
             // as absent in the same way.
             EXPECT_EQ(s.index, 0u);
             EXPECT_FALSE(s.width);
             EXPECT_FALSE(s.channels);
             EXPECT_EQ(s.kind, StreamKind::Data);
         }},
        {R"({"codec_name":"aac","codec_name":"mp3","codec_type":"audio","tags":{"language":"ita","language":"eng"}})",
         [](const MediaStream& s) {
             EXPECT_EQ(s.codec, "aac");
             EXPECT_EQ(s.language, "ita");
         }},
        {R"({"codec_type":"video","width":-64,"height":1e20,"disposition":null,"side_data_list":null})",
         [](const MediaStream& s) {
             // Neither a negative number nor 1e20, which is beyond 64 bits, may be squeezed into
             // an unsigned size.
             EXPECT_FALSE(s.width);
             EXPECT_FALSE(s.height);
             EXPECT_FALSE(s.default_track);
         }},
        {R"({"codec_type":"video","side_data_list":[{"rotation":"90"},{"rotation":180.4},7],"disposition":{"default":true}})",
         [](const MediaStream& s) {
             // The string "90" is passed over and the search goes on to the next entry, where
             // 180.4 becomes 180. The bare 7 in the list does no harm.
             EXPECT_EQ(s.rotation, 180u);
             EXPECT_FALSE(s.default_track);  // ffprobe writes 0 or 1
         }},
        {R"({"codec_type":"audio","sample_rate":"0","avg_frame_rate":"1/0","tags":{"title":""}})",
         [](const MediaStream& s) {
             // A zero sample rate, a frame rate with a zero denominator and an empty title tell
             // nothing, so they are absent rather than 0 or "".
             EXPECT_FALSE(s.sample_rate);
             EXPECT_FALSE(s.frame_rate);
             EXPECT_FALSE(s.title);
         }},
    };
    for (const auto& c : cases) {
        // Every odd stream sits beside a good duration and a "chapters" member that is an object
        // instead of a list. The loop can then show that the duration is still read as 2.5 and
        // that the chapter count is unknown, not 0.
        std::string json = std::string(R"({"format":{"duration":"2.5"},"chapters":{"not":"a list"},"streams":[)") +
                           c.json + "]}";
        auto report = read_ffprobe_report(json);
        ASSERT_TRUE(report) << json;
        EXPECT_EQ(probe_result_from_report(*report).duration_seconds, 2.5) << json;
        EXPECT_FALSE(report->chapter_count) << json;
        auto streams = media_streams_from_report(*report);
        // The list is tested for presence before its size is asked, and front() below needs the
        // one element.
        ASSERT_TRUE(streams && streams->size() == 1) << json;
        c.check(streams->front());
    }
    // The members the figures come from keep their strict rules inside a stream.
    EXPECT_FALSE(read_ffprobe_report(R"({"format":{},"streams":[{"bit_rate":1000,"codec_type":"audio"}]})"));
    // A repeated duration makes the whole report unreadable, even with equal values, whereas the
    // repeated codec_name above merely kept its first value.
    EXPECT_FALSE(read_ffprobe_report(R"({"format":{},"streams":[{"duration":"1","duration":"1"}]})"));
}

TEST(StderrStreams, TheFirstInputsSummary) {
    // The text holds several traps: a file title that looks like a stream line, titles under a
    // chapter, a stream line ending in CRLF, a title with a colon and a continuation line, a
    // stream listed twice, and a second input.
    const std::string summary =
        "Input #0, matroska,webm, from 'in.mkv':\n"
        "  Metadata:\n"
        "    title           : Stream #0:9: Audio: flac\n"
        "  Duration: 00:00:01.13, start: 0.000000, bitrate: 146 kb/s\n"
        "  Chapters:\n"
        "    Chapter #0:0: start 0.000000, end 0.500000\n"
        "      Metadata:\n"
        "        title           : Uno\n"
        "    Chapter #0:1: start 0.500000, end 1.000000\n"
        "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(tv, bt709, progressive), "
        "1920x1080 [SAR 1:1 DAR 16:9], 4000 kb/s, 29.97 fps, 29.97 tbr, 90k tbn (default)\r\n"
        "    Metadata:\n"
        "      handler_name    : VideoHandler\n"
        "    Side data:\n"
        "      displaymatrix: rotation of -90.00 degrees\n"
        "  Stream #0:1(ita): Audio: ac3, 48000 Hz, 5.1(side), fltp, 384 kb/s (default) (dub)\n"
        "    Metadata:\n"
        "      title           : Italiano: 5.1\n"
        "                      : second line\n"
        "  Stream #0:2(eng): Audio: pcm_s16le ([1][0][0][0] / 0x0001), 8000 Hz, 3 channels, s16, 384 kb/s\n"
        "  Stream #0:3(eng): Subtitle: hdmv_pgs_subtitle, 1920x1080 (forced)\n"
        "  Stream #0:4: Attachment: ttf\n"
        "    Metadata:\n"
        "      filename        : a.ttf\n"
        "      mimetype        : application/x-truetype-font\n"
        "  Stream #0:5: Data: none (tmcd / 0x64636D74)\n"
        "  Stream #0:6: Video: mjpeg (Baseline), yuvj420p(pc), 300x300, 1k fps, 90k tbn (attached pic)\n"
        "  Stream #0:7: Unknown: none\n"
        "  Stream #0:1: Audio: mp3\n"  // listed again (another program): the first counts
        "Input #1, lavfi, from 'sine':\n"
        "  Stream #1:0: Audio: pcm_s16le, 44100 Hz, mono\n";
    auto got = ffmpeg_streams_from_stderr(summary);
    // Only the numbered chapter lines count, not the "Chapters:" heading or the chapter's title.
    EXPECT_EQ(got.chapter_count, 2u);
    ASSERT_TRUE(got.streams);
    const MediaStreams& s = *got.streams;
    // Streams 0 to 7 of input 0. The #0:9 inside the title, the second #0:1 and the second input's
    // #1:0 add nothing.
    ASSERT_EQ(s.size(), 8u);
    EXPECT_EQ(s[0].kind, StreamKind::Video);
    EXPECT_EQ(s[0].codec, "h264");
    EXPECT_EQ(s[0].language, "und");
    EXPECT_EQ(s[0].width, 1920u);
    EXPECT_EQ(s[0].height, 1080u);
    EXPECT_EQ(s[0].sample_aspect_ratio, "1:1");
    EXPECT_EQ(s[0].display_aspect_ratio, "16:9");
    // The line also has "29.97 tbr" and "90k tbn"; the rate is the number in front of "fps".
    EXPECT_EQ(s[0].frame_rate, 29.97);
    EXPECT_EQ(s[0].bitrate_bps, 4000000u);
    // The display matrix line under the stream's side data says -90, which gives 270, the same
    // form as from ffprobe's report.
    EXPECT_EQ(s[0].rotation, 270u);
    EXPECT_TRUE(s[0].default_track);
    EXPECT_FALSE(s[0].title);  // the file's title belongs to no stream
    EXPECT_EQ(s[1].codec, "ac3");
    EXPECT_EQ(s[1].language, "ita");
    // The value starts after the first colon and keeps its own colon. The continuation line, whose
    // key is blank, is not joined to it.
    EXPECT_EQ(s[1].title, "Italiano: 5.1");
    // The layout 5.1(side) counts as 5 + 1 = 6 channels. Stream 2 has no named layout, and its
    // count is read from "3 channels".
    EXPECT_EQ(s[1].channels, 6u);
    EXPECT_EQ(s[1].sample_rate, 48000u);
    EXPECT_TRUE(s[1].default_track);
    EXPECT_EQ(s[2].codec, "pcm_s16le");
    EXPECT_EQ(s[2].channels, 3u);
    EXPECT_FALSE(s[2].default_track);
    EXPECT_EQ(s[3].kind, StreamKind::Subtitle);
    EXPECT_TRUE(s[3].forced);
    EXPECT_EQ(s[4].kind, StreamKind::Attachment);
    EXPECT_EQ(s[4].mime_type, "application/x-truetype-font");
    EXPECT_EQ(s[5].kind, StreamKind::Data);
    // The summary writes "none" where there is no codec, and that word must not pass for a codec
    // name.
    EXPECT_FALSE(s[5].codec);
    EXPECT_TRUE(s[6].attached_picture);
    // The k multiplies by a thousand: 1k fps is 1000.
    EXPECT_EQ(s[6].frame_rate, 1000.0);
    EXPECT_EQ(s[7].kind, StreamKind::Data);

    // Here "known" says whether anything of input 0 was recognised. Its header or one well-formed
    // stream line is enough; a second input, an output's streams or lines with a bad number, no
    // colon after the number or no type are not. In the last text the first line has no codec but
    // still counts as a stream.
    struct Case {
        const char* text;
        bool known;
        std::size_t streams;
    } cases[] = {
        {"in.mkv: No such file or directory\n", false, 0},
        {"", false, 0},
        {"Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'x.mp4':\n  Duration: N/A\n", true, 0},
        {"  Stream #0:0: Audio: opus, 48000 Hz, stereo, fltp\n", true, 1},  // a summary without its header
        {"Input #1, wav, from 'x':\n  Stream #0:0: Audio: opus\n", false, 0},
        {"Input #0, wav, from 'x':\n  Stream #0:0: Audio: opus\nOutput #0, mp4, to 'y':\n  Stream #0:1: Video: h264\n",
         true, 1},
        {"  Stream #0:x: Video: h264\n  Stream #0:1 Video: h264\n  Stream #0:2:\n", false, 0},
        {"  Stream #0:0: Audio\n  Stream #0:1: Video: , , x64, 0 fps,  kb/s\n  Stream #0:2: Video: h264, 0x0, N/A fps\n",
         true, 3},
    };
    for (const auto& c : cases) {
        auto r = ffmpeg_streams_from_stderr(c.text);
        // The streams and the chapter count are known or unknown together. The header without
        // stream lines gives a known, empty list, unlike text with no summary.
        EXPECT_EQ(r.streams.has_value(), c.known) << c.text;
        EXPECT_EQ(r.chapter_count.has_value(), c.known) << c.text;
        if (r.streams) {
            EXPECT_EQ(r.streams->size(), c.streams) << c.text;
        }
    }
    // A size without a width, 0x0, 0 fps, N/A fps and "kb/s" without a number must each leave the
    // member absent and the stream in the list.
    auto odd = ffmpeg_streams_from_stderr("  Stream #0:1: Video: , , x64, 0 fps,  kb/s\n  Stream #0:2: Video: h264, 0x0, N/A fps\n");
    ASSERT_TRUE(odd.streams);
    for (const auto& st : *odd.streams) {
        EXPECT_FALSE(st.width);
        EXPECT_FALSE(st.frame_rate);
        EXPECT_FALSE(st.bitrate_bps);
    }
}

// What both tools tell of the same files agrees, fact by fact.
TEST(ProbeStreams, FfprobeAndFfmpegAgreeOnGeneratedFiles) {
    for (const fs::path& file : {test::tracks_mkv(), test::picture_subtitle_mkv(), test::text_subtitle_mp4(),
                                 test::data_stream_mov(), test::audio_only_mka()}) {
        auto run = run_captured(ProcessCommand{test::staged_ffprobe().string(), ffprobe_report_args(file.string())},
                                true, false);
        // ffprobe has to succeed, since its report is the result. The ffmpeg run below is only
        // required to run, because without an output file it ends with an error after the summary.
        ASSERT_TRUE(run.ok() && run->status.success()) << file;
        auto report = read_ffprobe_report(run->out);
        ASSERT_TRUE(report) << run->out;
        auto by_ffprobe = media_streams_from_report(*report);
        auto diag = run_captured(ProcessCommand{test::staged_ffmpeg().string(), {"-hide_banner", "-i", file.string()}},
                                 false, true);
        ASSERT_TRUE(diag.ok()) << diag.error();
        auto by_ffmpeg = ffmpeg_streams_from_stderr(utf8_lossy(diag->err));
        ASSERT_TRUE(by_ffprobe && by_ffmpeg.streams) << file;
        EXPECT_EQ(report->chapter_count, by_ffmpeg.chapter_count) << file;
        // Fatal, because the loop uses one index for both lists and relies on both being in the
        // same order.
        ASSERT_EQ(by_ffprobe->size(), by_ffmpeg.streams->size()) << file;
        for (std::size_t i = 0; i < by_ffprobe->size(); ++i) {
            // These are copies, so the members in which the tools rightly differ can be evened out
            // before the rest is compared.
            MediaStream a = (*by_ffprobe)[i];
            MediaStream b = (*by_ffmpeg.streams)[i];
            // The summary rounds bitrates to kb/s and shows no tag ffmpeg itself adds to MKV files.
            a.bitrate_bps = b.bitrate_bps = std::nullopt;
            // Only "und" from ffprobe beside no language from ffmpeg is taken as agreement; any
            // other difference in language still fails.
            if (a.language == "und" && !b.language) b.language = "und";
            if (b.frame_rate && a.frame_rate) {
                // The summary rounds the rate, for example 30000/1001 to 29.97, so it is compared
                // with a tolerance and then cleared from both sides before the exact comparison.
                EXPECT_NEAR(*a.frame_rate, *b.frame_rate, 0.01) << file << " #" << i;
            }
            a.frame_rate = b.frame_rate = std::nullopt;
            // The picture's format, colours and field order are ffprobe's alone.
            for (MediaStream* s : {&a, &b}) {
                s->pix_fmt = s->chroma = s->color_range = s->color_primaries = s->color_transfer = std::nullopt;
                s->color_space = s->field_order = s->dynamic_range = std::nullopt;
                s->bit_depth = std::nullopt;
                s->interlaced = std::nullopt;
            }
            // Comparing the JSON checks all that is left in one step, and a failure prints both
            // streams in full.
            EXPECT_EQ(to_json(a), to_json(b)) << file << " #" << i;
        }
    }
    // The file with every kind of track, as the tests below convert it.
    auto run = run_captured(ProcessCommand{test::staged_ffprobe().string(), ffprobe_report_args(test::tracks_mkv().string())},
                            true, false);
    auto report = read_ffprobe_report(run->out);
    ASSERT_TRUE(report);
    auto streams = *media_streams_from_report(*report);
    // The video, two audio tracks and a subtitle; the indexes below rely on this order.
    ASSERT_EQ(streams.size(), 4u);
    EXPECT_EQ(report->chapter_count, 2u);
    EXPECT_EQ(streams[0].width, 64u);
    EXPECT_EQ(streams[0].frame_rate, 10.0);
    EXPECT_EQ(streams[1].language, "ita");
    EXPECT_EQ(streams[1].title, "Italiano");
    EXPECT_TRUE(streams[1].default_track);
    EXPECT_EQ(streams[1].channels, 1u);
    EXPECT_EQ(streams[1].sample_rate, 8000u);
    EXPECT_EQ(streams[2].language, "eng");
    EXPECT_EQ(streams[2].title, "English");
    EXPECT_FALSE(streams[2].default_track);
    EXPECT_EQ(streams[3].codec, "subrip");
}

// probe_media answers the streams after its three figures, from ffprobe or from ffmpeg;
// the MP4 reader's answer (no process) leaves them unknown.
TEST(ProbeStreams, ProbeMediaAnswersThemWithAndWithoutFfprobe) {
    // A tool folder with a link to the real ffmpeg and no ffprobe, so that the second app in the
    // loop has to get its answer from ffmpeg's summary.
    test::TempDir only_ffmpeg;
    fs::create_directories(only_ffmpeg / "ffmpeg");
    fs::create_symlink(test::staged_ffmpeg(), only_ffmpeg / "ffmpeg" / "ffmpeg");
    for (auto app : {std::make_shared<test::FakeApp>(), std::make_shared<test::FakeApp>(std::nullopt, only_ffmpeg.path())}) {
        auto out = dispatch(app, "probe_media", Json{{"inputPath", test::tracks_mkv().string()}});
        ASSERT_EQ(out.kind, CommandOutcome::Kind::Value) << out.failure;
        std::vector<std::string> keys;
        for (const auto& [k, v] : out.value.items()) keys.push_back(k);
        // The names are compared as an ordered list, so the order of the members is part of the
        // answer: the three figures come first, then the streams and the chapter count.
        EXPECT_EQ(keys, (std::vector<std::string>{"duration_seconds", "size_bytes", "bitrate_bps", "streams", "chapter_count"}));
        ASSERT_TRUE(out.value["streams"].is_array());
        EXPECT_EQ(out.value["streams"].size(), 4u);
        EXPECT_EQ(out.value["streams"][2]["language"], "eng");
        EXPECT_EQ(out.value["streams"][3]["kind"], "subtitle");
        EXPECT_EQ(out.value["chapter_count"], 2);
    }
    // The same folder without ffprobe, now with an MP4. Its duration is answered without a
    // process, so the streams stay null although ffmpeg is there and could list them.
    auto out = dispatch(std::make_shared<test::FakeApp>(std::nullopt, only_ffmpeg.path()), "probe_media",
                        Json{{"inputPath", test::text_subtitle_mp4().string()}});
    ASSERT_EQ(out.kind, CommandOutcome::Kind::Value);
    EXPECT_TRUE(out.value["duration_seconds"].is_number());
    EXPECT_TRUE(out.value["streams"].is_null());
    EXPECT_TRUE(out.value["chapter_count"].is_null());
}

}  // namespace probe_streams_test
}  // namespace mavrix
