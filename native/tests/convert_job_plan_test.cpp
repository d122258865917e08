// The pre-flight's refusals in their order, from facts built here: no tool runs.
#include <gtest/gtest.h>

#include <functional>

#include "convert/planning/container_support.hpp"
#include "convert/planning/job_plan.hpp"
#include "convert/running/output_checks.hpp"
#include "convert/planning/output_plan.hpp"
#include "convert/running/start_conversion.hpp"
#include "convert/planning/stream_plan.hpp"
#include "support/requests.hpp"

namespace mavrix {

namespace job_plan_test {

// Only a video stream gets a size and a picture format, here plain 8-bit 4:2:0 at 640x360. An
// audio stream keeps the defaults of MediaStream for those fields, so a case that needs another
// picture changes the video stream after this returns.
MediaStream stream(StreamKind kind, std::uint64_t index, const char* codec) {
    MediaStream s;
    s.index = index;
    s.kind = kind;
    s.codec = codec;
    if (kind == StreamKind::Video) {
        s.width = 640;
        s.height = 360;
        s.pix_fmt = "yuv420p";
        s.bit_depth = 8;
        s.chroma = "4:2:0";
    }
    return s;
}

// Asks for AAC, which matches both the encoder list and the audio track in passing(). Each call
// builds a new request, so a case may change its own copy freely.
ConvertRequest request() { return test::sample_request({{"acodec", "aac"}}); }

// Every fact a plain H.264 job to MP4 needs, each one passing.
JobFacts passing() {
    JobFacts f;
    f.tools = ToolPaths{"/t/ffmpeg", "/t/ffprobe"};
    CapabilityAnswers answers;
    // The version has two layers: a failed result means the question itself failed, for example by
    // coming late, while a good result holding an empty optional means ffmpeg does not run. The
    // cases below use both, and each has its own refusal.
    answers.version = std::optional<std::string>("ffmpeg version 6.0");
    answers.hwaccels = std::vector<std::string>{};
    answers.encoders = std::vector<std::string>{"libx264", "aac"};
    f.capabilities = answers;
    // Not a repeat of the line above: capabilities->hwaccels is ffmpeg's answer to the query, this
    // is the outcome of testing the methods. Both are empty lists, which is a passing answer for a
    // software encoder.
    f.hwaccels = std::vector<std::string>{};
    f.encoder = std::optional<std::string>("libx264");
    SourceFacts source;
    source.duration_seconds = 10;
    // The video must stay first: hdr_source and hardware_for_ten_bit change element 0 without
    // looking at its kind.
    source.streams = MediaStreams{stream(StreamKind::Video, 0, "h264"), stream(StreamKind::Audio, 1, "aac")};
    source.audio = SourceAudio{SourceAudio::Kind::Present, "aac"};
    source.chapter_count = 0;
    f.source = source;
    return f;
}

// Turns the passing video into a 10-bit PQ picture. It needs a source that was read and has at
// least one stream, so call it before replacing f.source with a failure. The encoder stays libx264
// and tone_map_works is left as it was, for the caller to set.
void hdr_source(JobFacts& f) {
    MediaStream& video = (*(*f.source)->streams)[0];
    video.codec = "hevc";
    video.pix_fmt = "yuv420p10le";
    video.bit_depth = 10;
    video.color_primaries = "bt2020";
    video.color_transfer = "smpte2084";
    video.color_space = "bt2020nc";
    video.dynamic_range = "pq";
}

// A hardware encoder chosen for a 10-bit source: the 8-bit picture it gets is tested once more.
void hardware_for_ten_bit(JobFacts& f) {
    f.encoder = std::optional<std::string>("h264_nvenc");
    MediaStream& video = (*(*f.source)->streams)[0];
    video.pix_fmt = "yuv420p10le";
    video.bit_depth = 10;
}

// The later fault in many cases. Its text differs from the refusal those cases expect, so a check
// made out of order shows up as the wrong message.
const Failure kLate = fail("ffmpeg non ha risposto in tempo");

// One row of the order test: change spoils a passing request and its facts, and refusal is the
// exact text plan_job must then answer.
struct Case {
    const char* name;
    std::function<void(ConvertRequest&, JobFacts&)> change;
    std::string refusal;
};

// Each case leaves a later fault in place too: the earlier refusal is the one told.
const std::vector<Case>& cases() {
    // Built on the first call, not at namespace scope, so the refusal texts and the
    // check_container_video call are evaluated once the test is running.
    static const std::vector<Case> table{
        {"the paths before the tools",
         [](ConvertRequest&, JobFacts& f) {
             f.paths = fail(kSameFileText);
             f.tools = Result<ToolPaths>(fail("strumenti assenti"));
         },
         kSameFileText},
        {"the tools before their answers",
         [](ConvertRequest&, JobFacts& f) {
             f.tools = Result<ToolPaths>(fail("strumenti assenti"));
             f.capabilities->version = kLate;
         },
         "strumenti assenti"},
        {"a version that came late",
         [](ConvertRequest&, JobFacts& f) {
             f.capabilities->version = fail("versione in ritardo");
             f.capabilities->hwaccels = kLate;
         },
         "versione in ritardo"},
        {"an ffmpeg that does not run",
         [](ConvertRequest&, JobFacts& f) {
             // A good answer with nothing in it, unlike the failed one in the case above: ffmpeg
             // was asked and does not run.
             f.capabilities->version = std::optional<std::string>();
             f.capabilities->hwaccels = kLate;
         },
         kFfmpegNotRunningText},
        {"the methods' query before their tests",
         [](ConvertRequest&, JobFacts& f) {
             f.capabilities->hwaccels = fail("metodi in ritardo");
             f.hwaccels = Result<std::vector<std::string>>(kLate);
         },
         "metodi in ritardo"},
        {"the methods' tests before the encoders' query",
         [](ConvertRequest&, JobFacts& f) {
             f.hwaccels = Result<std::vector<std::string>>(fail("test dei metodi in ritardo"));
             f.capabilities->encoders = kLate;
         },
         "test dei metodi in ritardo"},
        {"the encoders' query before the probe",
         [](ConvertRequest&, JobFacts& f) {
             f.capabilities->encoders = fail("encoder in ritardo");
             f.source = Result<SourceFacts>(kLate);
         },
         "encoder in ritardo"},
        {"the probe before the encoder's test",
         [](ConvertRequest&, JobFacts& f) {
             f.source = Result<SourceFacts>(fail("analisi in ritardo"));
             f.encoder = Result<std::optional<std::string>>(kLate);
         },
         "analisi in ritardo"},
        {"an encoder test that came late",
         [](ConvertRequest& r, JobFacts& f) {
             f.encoder = Result<std::optional<std::string>>(fail("test encoder in ritardo"));
             // Two passes are a later fault for this request, as the two-pass case below shows
             // with an encoder that works.
             r.pass_count = 2;
         },
         "test encoder in ritardo"},
        {"no encoder that works",
         [](ConvertRequest& r, JobFacts& f) {
             // The encoder tests finished and none worked, so the value is empty rather than
             // failed.
             f.encoder = std::optional<std::string>();
             r.pass_count = 2;
         },
         kNoEncoderText},
        {"the two-pass rules before the tracks",
         [](ConvertRequest& r, JobFacts& f) {
             r.pass_count = 2;
             (*f.source)->streams = MediaStreams{};
         },
         kTwoPassNeedsBitrateText},
        {"the tracks before the container",
         [](ConvertRequest& r, JobFacts& f) {
             (*f.source)->streams = MediaStreams{};
             // H.264 video is refused in WebM, so this would be the answer if the container were
             // checked before the tracks.
             r.container = "webm";
         },
         kNothingToConvertText},
        {"the container's video before its audio",
         [](ConvertRequest& r, JobFacts&) {
             r.container = "webm";
             r.acodec = "mp3";
         },
         check_container_video("webm", "h264").error()},
        {"a tone-map test that came late",
         [](ConvertRequest&, JobFacts& f) {
             // The HDR picture is what makes the tone-map answer matter: the plain 8-bit one asks
             // for no such test.
             hdr_source(f);
             f.tone_map_works = Result<bool>(fail("tone mapping in ritardo"));
         },
         "tone mapping in ritardo"},
        {"a hardware chain test that came late",
         [](ConvertRequest&, JobFacts& f) {
             hardware_for_ten_bit(f);
             f.hardware_chain_works = Result<bool>(fail("catena in ritardo"));
         },
         "catena in ritardo"},
        {"a hardware encoder that fails on the corrected picture",
         [](ConvertRequest&, JobFacts& f) {
             hardware_for_ten_bit(f);
             // The test ran and said no, which ends in the same text as having no encoder at all.
             // A test that failed to answer, as in the case above, passes on its own text instead.
             f.hardware_chain_works = false;
         },
         kNoEncoderText},
    };
    return table;
}

TEST(JobPlan, RefusesInThePreflightOrder) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // Fresh copies for each row, so one case's faults cannot reach the next.
        ConvertRequest r = request();
        JobFacts f = passing();
        c.change(r, f);
        auto planned = plan_job(r, f);
        // Stops the whole test at the first case that is planned after all, since there would be
        // no error to read; the rows after it do not run.
        ASSERT_FALSE(planned.ok());
        EXPECT_EQ(planned.error(), c.refusal);
    }
}

TEST(JobPlan, PlansThePassingJobFromTheFacts) {
    auto job = plan_job(request(), passing());
    ASSERT_TRUE(job.ok()) << job.error();
    EXPECT_EQ(job->ffmpeg_path, "/t/ffmpeg");
    EXPECT_EQ(job->encoder, "libx264");
    EXPECT_EQ(job->duration_seconds, std::optional<double>(10));
    EXPECT_EQ(job->pass_count, 1);
    EXPECT_TRUE(job->index_first);
    // hvc1 is a tag for HEVC video, so an H.264 job goes without it.
    EXPECT_FALSE(job->hvc1_tag);
    // The job's id and handle are the reservation's, not the plan's.
    EXPECT_EQ(job->job_id, 0u);
    EXPECT_EQ(job->app, nullptr);
}

// The later tests are asked for only when every earlier step passes and the picture needs them.
TEST(JobPlan, AsksForTheLaterTestsOnlyWhereThePlanNeedsThem) {
    const ConvertRequest r = request();
    JobFacts plain = passing();
    EXPECT_FALSE(needs_tone_map_test(r, plain));
    // An empty answer means there is no chain to test, here with libx264 and an 8-bit picture.
    EXPECT_EQ(hardware_chain_to_test(r, plain), std::nullopt);

    JobFacts hdr = passing();
    hdr_source(hdr);
    EXPECT_TRUE(needs_tone_map_test(r, hdr));
    // Refused before the picture: nothing more is asked.
    JobFacts refused = hdr;
    refused.encoder = std::optional<std::string>();
    EXPECT_FALSE(needs_tone_map_test(r, refused));

    // Without a working tone-map filter the HDR picture still converts, untouched by it.
    hdr.tone_map_works = false;
    // A false answer is accepted here, while a false hardware_chain_works refuses the job.
    EXPECT_TRUE(plan_job(r, hdr).ok());

    JobFacts hardware = passing();
    hardware_for_ten_bit(hardware);
    EXPECT_NE(hardware_chain_to_test(r, hardware), std::nullopt);
    hardware.hardware_chain_works = true;
    EXPECT_TRUE(plan_job(r, hardware).ok());

    // A fact the plan needs and nobody asked refuses the job rather than guessing.
    hdr.tone_map_works.reset();
    // Unset is not the same as false: with false this same HDR job was planned above, and with no
    // answer it is refused.
    EXPECT_FALSE(plan_job(r, hdr).ok());
}

}  // namespace job_plan_test

}  // namespace mavrix
