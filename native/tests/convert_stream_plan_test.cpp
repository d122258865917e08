// The stream plan: which tracks reach the output and with which arguments, as pure functions
// of the probed streams, the track choice and the container.
#include <gtest/gtest.h>

#include <algorithm>

#include "convert/planning/conversion_job.hpp"
#include "convert/planning/pass_command.hpp"
#include "convert/planning/stream_plan.hpp"

namespace mavrix {
// Named, not anonymous: the tests are compiled in unity batches.
namespace stream_plan_test {

using Strings = std::vector<std::string>;

// The index is the stream's number in the input file, the N of "-map 0:N", and not its place in
// the list. A null language or title leaves that field unset.
MediaStream stream(std::uint64_t index, StreamKind kind, const char* codec, const char* language = nullptr,
                   const char* title = nullptr) {
    MediaStream s;
    s.index = index;
    s.kind = kind;
    s.codec = codec;
    if (language) s.language = language;
    if (title) s.title = title;
    return s;
}

// The tests write these indices out in their expected arguments and messages ("0:3", "traccia 4"),
// so changing one here means changing those texts too.
const MediaStream kVideo = stream(0, StreamKind::Video, "h264");
const MediaStream kAudioIta = stream(1, StreamKind::Audio, "aac", "ita", "Italiano");
const MediaStream kAudioEng = stream(2, StreamKind::Audio, "ac3", "eng", "English");
const MediaStream kSrt = stream(3, StreamKind::Subtitle, "subrip", "ita");
const MediaStream kPgs = stream(4, StreamKind::Subtitle, "hdmv_pgs_subtitle", "eng");
const MediaStream kFont = [] {
    MediaStream s = stream(5, StreamKind::Attachment, "ttf");
    s.mime_type = "application/x-truetype-font";
    return s;
}();

// Joins the two lists that a pass command keeps apart, the maps after the input and the rest after
// the audio options. The false asks for the maps of a pass whose result is kept, not those of the
// discarded first one.
Strings args_of(const StreamPlan& plan) {
    Strings all = map_arguments(plan, false);
    Strings rest = stream_arguments(plan);
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

TEST(StreamPlan, OneVideoAndAtMostOneAudioTrackNeedNoArgument) {
    // A data stream is not a track to map: beside one video and one audio track it leaves the plan
    // empty, even for MKV.
    const MediaStream cover = [] {
        MediaStream s = stream(2, StreamKind::Data, "bin_data");
        return s;
    }();
    for (const MediaStreams& streams : {MediaStreams{kVideo}, MediaStreams{kVideo, kAudioIta},
                                        MediaStreams{kAudioIta, kVideo, cover}}) {
        for (const char* container : {"mp4", "mkv", "mov", "webm"}) {
            // The second choice names what the default would keep anyway: audio track 1, no
            // subtitles, metadata on. Spelling it out must not turn into arguments.
            for (const TrackChoice& choice :
                 {TrackChoice{}, TrackChoice{std::vector<std::uint64_t>{1}, std::vector<std::uint64_t>{}, true}}) {
                if (choice.audio_tracks && streams.size() == 1) continue;  // no track 1 to choose there
                auto plan = plan_streams(streams, 0, choice, container);
                ASSERT_TRUE(plan.ok()) << plan.error();
                EXPECT_EQ(*plan, StreamPlan{}) << container;
                EXPECT_TRUE(args_of(*plan).empty());
            }
        }
    }
    // Leaving out the one audio track, or the metadata, is said with one argument each.
    auto silent = plan_streams(MediaStreams{kVideo, kAudioIta}, 0, TrackChoice{std::vector<std::uint64_t>{}, {}, false}, "mp4");
    ASSERT_TRUE(silent.ok()) << silent.error();
    EXPECT_TRUE(silent->no_audio);
    // The chapter count passed above is 0, so no "-map_chapters" is needed. The missing audio
    // shows in the no_audio flag alone and adds nothing to these two lists.
    EXPECT_EQ(args_of(*silent), (Strings{"-map_metadata:g", "-1"}));
}

// Five tracks go in and the container decides the rest: the font, 0:5, is mapped for MKV alone,
// and subtitles are copied, or turned into mov_text or webvtt. In each row the first audio track
// is made the default and the other tracks lose that mark. MP4 and MOV also get the track titles
// as handler names.
TEST(StreamPlan, EveryTrackKeptByDefaultWithTheContainersSubtitleForm) {
    const MediaStreams streams{kVideo, kAudioIta, kAudioEng, kSrt, kFont};
    struct Case {
        const char* container;
        Strings args;
    } cases[] = {
        {"mkv", {"-map", "0:0", "-map", "0:1", "-map", "0:2", "-map", "0:3", "-map", "0:5", "-c:s", "copy", "-disposition:a:0", "default", "-disposition:a:1", "0", "-disposition:s:0", "0"}},
        {"mp4",
         {"-map", "0:0", "-map", "0:1", "-map", "0:2", "-map", "0:3", "-c:s", "mov_text", "-disposition:a:0", "default", "-disposition:a:1", "0", "-disposition:s:0", "0", "-metadata:s:a:0",
          "handler_name=Italiano", "-metadata:s:a:1", "handler_name=English"}},
        {"mov",
         {"-map", "0:0", "-map", "0:1", "-map", "0:2", "-map", "0:3", "-c:s", "mov_text", "-disposition:a:0", "default", "-disposition:a:1", "0", "-disposition:s:0", "0", "-metadata:s:a:0",
          "handler_name=Italiano", "-metadata:s:a:1", "handler_name=English"}},
        {"webm", {"-map", "0:0", "-map", "0:1", "-map", "0:2", "-map", "0:3", "-c:s", "webvtt", "-disposition:a:0", "default", "-disposition:a:1", "0", "-disposition:s:0", "0"}},
    };
    for (const auto& c : cases) {
        // Two chapters with the metadata kept add no argument; ffmpeg carries them over by itself.
        auto plan = plan_streams(streams, 2, TrackChoice{}, c.container);
        ASSERT_TRUE(plan.ok()) << plan.error();
        EXPECT_EQ(args_of(*plan), c.args) << c.container;
    }
    // Subtitles of different forms each get their own codec; the chosen ones only, in file order.
    const MediaStreams mixed{kVideo, kAudioIta, kAudioEng, kSrt, kPgs, stream(6, StreamKind::Subtitle, "mov_text")};
    auto plan = plan_streams(mixed, 0, TrackChoice{std::vector<std::uint64_t>{2}, std::vector<std::uint64_t>{6, 4}, {}},
                             "mkv");
    ASSERT_TRUE(plan.ok()) << plan.error();
    // The numbers after "s:" count the subtitles of the output, not the input's streams: 0:4
    // becomes s:0 and is copied as PGS, 0:6 becomes s:1 and is converted from mov_text to srt. The
    // choice said {6, 4}, yet 4 comes first. When all share one codec, a single "-c:s" does, as in
    // the rows above.
    EXPECT_EQ(args_of(*plan),
              (Strings{"-map", "0:0", "-map", "0:2", "-map", "0:4", "-map", "0:6", "-c:s:0", "copy", "-c:s:1", "srt",
                       "-disposition:a:0", "default", "-disposition:s:0", "0", "-disposition:s:1", "0"}));
    // Nothing kept but the video: no audio map, chapters and metadata dropped.
    plan = plan_streams(mixed, 3, TrackChoice{std::vector<std::uint64_t>{}, std::vector<std::uint64_t>{}, false}, "mp4");
    ASSERT_TRUE(plan.ok()) << plan.error();
    // The map is written although one track remains, because the file has others that ffmpeg could
    // pick by itself. With three chapters in the source, dropping the metadata also takes
    // "-map_chapters".
    EXPECT_EQ(args_of(*plan), (Strings{"-map", "0:0", "-map_metadata:g", "-1", "-map_chapters", "-1"}));
    // The discarded first pass maps the video alone.
    EXPECT_EQ(map_arguments(*plan_streams(mixed, 0, TrackChoice{}, "mkv"), true), (Strings{"-map", "0:0"}));
}

// An empty failure text marks a plan that must be accepted; otherwise the message is compared in
// full, since it names the track by its input index. The same PGS track is refused for MP4 and
// WEBM, and passes for MKV or when the choice leaves it out.
TEST(StreamPlan, RefusalsNameTheTrackAndTheWayOut) {
    struct Case {
        MediaStreams streams;
        // An unset member keeps the default and an empty list keeps no track, so {} and an empty
        // vector are opposites here.
        TrackChoice choice;
        const char* container;
        std::string failure;
    } cases[] = {
        {{kVideo, kAudioIta, kPgs}, {}, "mp4",
         "Il contenitore MP4 non può contenere i sottotitoli immagine (traccia 4, PGS): scegli MKV o togli la traccia"},
        {{kVideo, kAudioIta, kPgs}, {}, "webm",
         "Il contenitore WEBM non può contenere i sottotitoli immagine (traccia 4, PGS): scegli MKV o togli la traccia"},
        {{kVideo, kAudioIta, stream(3, StreamKind::Subtitle, "dvd_subtitle")}, {}, "mov",
         "Il contenitore MOV non può contenere i sottotitoli immagine (traccia 3, VobSub): scegli MKV o togli la traccia"},
        {{kVideo, kAudioIta, stream(3, StreamKind::Subtitle, "eia_608")}, {}, "mp4",
         "Il contenitore MP4 non può contenere i sottotitoli eia_608 (traccia 3): scegli MKV o togli la traccia"},
        {{kVideo, kAudioIta, kAudioEng}, {std::vector<std::uint64_t>{0}, {}, {}}, "mkv",
         "La traccia 0 non è una traccia audio di questo file"},
        {{kVideo, kAudioIta, kSrt}, {{}, std::vector<std::uint64_t>{1}, {}}, "mkv",
         "La traccia 1 non è una traccia di sottotitoli di questo file"},
        // Neither video nor audio to write.
        {{}, {}, "mkv", kNothingToConvertText},
        {{kAudioIta, kSrt}, {std::vector<std::uint64_t>{}, {}, {}}, "mkv", kNothingToConvertText},
        // A file without video converts its audio.
        {{kAudioIta}, {}, "mp4", ""},
        // The picture subtitle left out: accepted.
        {{kVideo, kAudioIta, kPgs}, {{}, std::vector<std::uint64_t>{}, {}}, "mp4", ""},
        {{kVideo, kAudioIta, kPgs}, {}, "mkv", ""},
    };
    for (const auto& c : cases) {
        auto plan = plan_streams(c.streams, 0, c.choice, c.container);
        if (c.failure.empty()) {
            EXPECT_TRUE(plan.ok()) << plan.error();
        } else {
            ASSERT_FALSE(plan.ok()) << c.failure;
            EXPECT_EQ(plan.error(), c.failure);
        }
    }
}

TEST(StreamPlan, AFileWithoutVideoPlansItsAudioAlone) {
    // One audio track: ffmpeg's own choice, no argument.
    auto plan = plan_streams(MediaStreams{kAudioIta}, 0, TrackChoice{}, "mp4");
    ASSERT_TRUE(plan.ok()) << plan.error();
    // no_video and mapped are independent: the plan knows there is no picture, yet with a single
    // audio track it leaves the selection to ffmpeg.
    EXPECT_TRUE(plan->no_video);
    EXPECT_FALSE(plan->mapped);
    EXPECT_TRUE(args_of(*plan).empty());
    // A cover picture is no video: the audio is mapped without it.
    MediaStream cover = stream(0, StreamKind::Video, "mjpeg");
    // The cover has the kind of a video stream; this flag alone tells it from a real one.
    cover.attached_picture = true;
    plan = plan_streams(MediaStreams{cover, kAudioIta, kAudioEng}, 0, TrackChoice{}, "mkv");
    ASSERT_TRUE(plan.ok()) << plan.error();
    EXPECT_TRUE(plan->no_video);
    // Two audio tracks do need maps, since ffmpeg by itself would take just one of them. Input 0:1
    // becomes a:0, and 0:0, the cover, is not named.
    EXPECT_EQ(args_of(*plan), (Strings{"-map", "0:1", "-map", "0:2", "-disposition:a:0", "default", "-disposition:a:1", "0"}));
    // The discarded pass maps the picture alone, so without a picture nothing is left to map.
    EXPECT_TRUE(map_arguments(*plan, true).empty());
    EXPECT_FALSE(plan_streams(MediaStreams{kVideo, kAudioIta}, 0, TrackChoice{}, "mkv")->no_video);
}

TEST(StreamPlan, MovWritesEachLanguageInTheSpellingItsTableKeeps) {
    // [given, kept by MOV]: the code ffmpeg's QuickTime table lacks becomes its other code.
    const std::pair<const char*, const char*> pairs[] = {
        {"sqi", "alb"}, {"hye", "arm"}, {"eus", "baq"}, {"mya", "bur"}, {"zho", "chi"}, {"cze", "ces"}, {"nld", "dut"},
        {"fre", "fra"}, {"kat", "geo"}, {"deu", "ger"}, {"ell", "gre"}, {"isl", "ice"}, {"mkd", "mac"}, {"msa", "may"},
        {"fas", "per"}, {"rum", "ron"}, {"slo", "slk"}, {"bod", "tib"}, {"cym", "wel"},
    };
    for (const auto& [given, kept] : pairs) {
        EXPECT_EQ(mov_language_code(given), std::optional<std::string_view>(kept)) << given;
        // The kept spelling has no replacement, so translating twice changes nothing. The
        // direction varies by language: "deu" becomes "ger", but "cze" becomes "ces".
        EXPECT_EQ(mov_language_code(kept), std::nullopt) << kept;
    }
    // No value means "leave the code as it is", which also covers an empty code and "mao" and
    // "mri", where neither spelling is replaced.
    for (const char* other : {"ita", "eng", "und", "mao", "mri", ""}) EXPECT_EQ(mov_language_code(other), std::nullopt);

    const MediaStream video = stream(0, StreamKind::Video, "h264", "deu");
    const MediaStream german = stream(2, StreamKind::Audio, "aac", "deu");
    const MediaStream french = stream(3, StreamKind::Subtitle, "subrip", "fre");
    auto plan = plan_streams(MediaStreams{video, kAudioIta, german, french}, 0, TrackChoice{}, "mov");
    ASSERT_TRUE(plan.ok()) << plan.error();
    // The positions count the output tracks of each kind: the German audio is input stream 2 but
    // the second audio track, so a:1. The Italian track at a:0 has no entry, because "ita" needs
    // no change.
    EXPECT_EQ(plan->languages, (std::vector<std::pair<std::string, std::string>>{
                                   {"v:0", "ger"}, {"a:1", "ger"}, {"s:0", "fra"}}));
    const Strings args = stream_arguments(*plan);
    // Searches for the option directly followed by its value, wherever the pair stands; the order
    // among the pairs is not checked.
    for (const Strings& pair : {Strings{"-metadata:s:v:0", "language=ger"}, Strings{"-metadata:s:a:1", "language=ger"},
                                Strings{"-metadata:s:s:0", "language=fra"}})
        EXPECT_NE(std::search(args.begin(), args.end(), pair.begin(), pair.end()), args.end()) << pair[0];
    // One video and one audio track need no map, but still the language.
    plan = plan_streams(MediaStreams{kVideo, german}, 0, TrackChoice{}, "mov");
    ASSERT_TRUE(plan.ok()) << plan.error();
    EXPECT_FALSE(plan->mapped);
    // The German track is input stream 2 here as well, but being the one audio track of the output
    // it is a:0.
    EXPECT_EQ(args_of(*plan), (Strings{"-metadata:s:a:0", "language=ger"}));
    // Other containers keep either spelling as it is.
    for (const char* container : {"mp4", "mkv", "webm"})
        EXPECT_TRUE(plan_streams(MediaStreams{kVideo, german}, 0, TrackChoice{}, container)->languages.empty());
}

// Without a stream list there are no indices to map or check, so the plan can do no more than
// switch off whole kinds of track.
TEST(StreamPlan, UnknownStreamsPlanOnlyWhatTheChoiceRemoves) {
    auto plan = plan_streams(std::nullopt, std::nullopt, TrackChoice{}, "mp4");
    ASSERT_TRUE(plan.ok()) << plan.error();
    EXPECT_EQ(*plan, StreamPlan{});
    plan = plan_streams(std::nullopt, std::nullopt,
                        TrackChoice{std::vector<std::uint64_t>{}, std::vector<std::uint64_t>{}, false}, "mkv");
    ASSERT_TRUE(plan.ok()) << plan.error();
    EXPECT_TRUE(plan->no_audio);
    // "-sn" takes the place of leaving subtitle maps out. The chapter count is unknown rather than
    // 0, so "-map_chapters" is written in case there are some.
    EXPECT_EQ(args_of(*plan), (Strings{"-sn", "-map_metadata:g", "-1", "-map_chapters", "-1"}));
}

// The plan inside the whole vector: the maps after the input, the rest after the audio.
TEST(StreamPlan, InThePassCommand) {
    ConversionJob job;
    job.ffmpeg_path = "ffmpeg";
    job.input_path = "IN";
    job.output_path = "OUT";
    job.hw = "none";
    job.encoder = "libx264";
    job.acodec = "aac";
    job.video_bitrate_kbps = 1000;
    job.segment_seconds = 5;
    // Audio track 2 is chosen, the subtitles are left at their default and so all kept, and the
    // metadata and the two chapters are dropped. The plan is dereferenced without a check, so this
    // choice has to be a valid one.
    job.streams = *plan_streams(MediaStreams{kVideo, kAudioIta, kAudioEng, kSrt}, 2,
                                TrackChoice{std::vector<std::uint64_t>{2}, {}, false}, "mkv");
    // Common to the three commands below; segment_seconds = 5 becomes "-t 5.000" after the input,
    // where ffmpeg reads it as a limit on the output.
    const Strings head{"-y", "-hide_banner", "-nostats", "-progress", "pipe:1", "-i", "IN", "-t", "5.000"};
    auto only = build_pass_command(job, std::nullopt, false, 1, "OUT", false);
    Strings want = head;
    want.insert(want.end(), {"-map", "0:0", "-map", "0:2", "-map", "0:3", "-c:v", "libx264", "-b:v", "1000k", "-c:a",
                             "aac", "-b:a", "192k", "-c:s", "copy", "-disposition:a:0", "default", "-disposition:s:0",
                             "0", "-map_metadata:g", "-1", "-map_chapters", "-1", "OUT"});
    // Input streams 2 and 3 are the first of their kind in the output, hence a:0 and s:0 in the
    // dispositions. The 192k comes from the job's own default, as the test sets no audio bitrate.
    EXPECT_EQ(only.args, want);
    // The first of two passes only gathers statistics in the log, so the chosen audio, the
    // subtitles and the metadata options all fall away, and the result goes to the null muxer.
    auto first = build_pass_command(job, std::string("LOG"), true, 1, kDiscardTarget, true);
    want = head;
    want.insert(want.end(), {"-map", "0:0", "-c:v", "libx264", "-fps_mode", "cfr", "-b:v", "1000k", "-an", "-pass",
                             "1", "-passlogfile", "LOG", "-f", "null", "/dev/null"});
    EXPECT_EQ(first.args, want);
    // No audio track chosen: "-an" instead of the audio codec.
    job.streams = *plan_streams(MediaStreams{kVideo, kAudioIta, kAudioEng}, 0,
                                TrackChoice{std::vector<std::uint64_t>{}, {}, {}}, "mkv");
    auto silent = build_pass_command(job, std::nullopt, false, 1, "OUT", false);
    want = head;
    want.insert(want.end(), {"-map", "0:0", "-c:v", "libx264", "-b:v", "1000k", "-an", "OUT"});
    // With no audio track the codec, its bitrate and the dispositions go together. The metadata
    // member is unset this time, so the options that drop it are absent too.
    EXPECT_EQ(silent.args, want);
}

}  // namespace stream_plan_test
}  // namespace mavrix
