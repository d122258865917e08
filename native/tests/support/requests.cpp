/*
 * Builds default requests and jobs for tests and checks command outcomes. The JSON form is the
 * base: the overload with paths extends it, and sample_request sends it through the decoder, so
 * changes there use the JSON member names.
 */
#include "support/requests.hpp"

namespace mavrix::test {

Json request_json(RequestChanges changes) {
    Json r = {{"input_path", "/v/in.mp4"}, {"output_path", "/v/out.mp4"}, {"container", "mp4"},
              {"hw", "none"},              {"vcodec", "h264"},             {"acodec", "copy"}};
    // Changes apply in list order, so the last one wins when a member is named twice.
    for (const auto& [member, value] : changes) r[member] = value;
    return r;
}

Json request_json(const std::filesystem::path& input, const std::filesystem::path& output, RequestChanges changes) {
    Json r = request_json(changes);
    // The paths go first: a change may still name one of them.
    r["input_path"] = input.string();
    r["output_path"] = output.string();
    // Applied again because the paths overwrote the first pass: a change of output_path to "/x"
    // gives "/x", then output, then "/x" again.
    for (const auto& [member, value] : changes) r[member] = value;
    return r;
}

ConvertRequest sample_request(RequestChanges changes) {
    auto decoded = decode_convert_request(request_json(changes));
    EXPECT_TRUE(decoded.ok()) << decoded.error();
    // EXPECT_TRUE lets the test run on, so a failed decode still returns something: a default
    // request.
    return decoded.ok() ? std::move(decoded).value() : ConvertRequest{};
}

ConversionJob sample_job() {
    ConversionJob job;
    job.ffmpeg_path = "/opt/app/ffmpeg/ffmpeg";
    job.input_path = "IN";
    job.output_path = "OUT";
    job.hw = "auto";
    job.hwaccels = {"vdpau", "cuda", "vaapi", "qsv"};
    job.encoder = "libx264";
    job.acodec = "copy";
    return job;
}

::testing::AssertionResult expect_outcome(const CommandOutcome& outcome, CommandOutcome::Kind kind) {
    if (outcome.kind == kind) return ::testing::AssertionSuccess();
    switch (outcome.kind) {
    case CommandOutcome::Kind::Failure:
        return ::testing::AssertionFailure() << "refused: " << outcome.failure;
    case CommandOutcome::Kind::Value:
        return ::testing::AssertionFailure() << "answered: " << outcome.value.dump();
    default:
        return ::testing::AssertionFailure() << "not handled";
    }
}

}  // namespace mavrix::test
