#pragma once
// The pre-flight's decision: from the request and what the tools said (about the paths, this
// machine's ffmpeg and the input), the job to run or the refusal's text. Nothing here runs a
// tool or touches the disk: gather_facts (start_conversion.hpp) does, and asks the questions
// below to learn which of the later tests the plan needs.
#include <optional>
#include <string>
#include <vector>

#include "convert/planning/conversion_job.hpp"
#include "convert/planning/convert_request.hpp"
#include "convert/running/crop_detect.hpp"
#include "convert/running/source_probe.hpp"
#include "host/result.hpp"
#include "tools/capabilities.hpp"
#include "tools/tool_paths.hpp"

namespace mavrix {

inline constexpr const char* kFfmpegNotRunningText = "FFmpeg non trovato nel PATH (o non eseguibile)";
inline constexpr const char* kNoEncoderText = "Encoder video non supportato";

// What the tools said, in the order the refusals are judged. A fact left empty was not asked:
// an earlier one already refuses the job (or, for the last two, the plan does not need it).
struct JobFacts {
    Result<void> paths;                                         // the output is not the input, and a file name
    std::optional<Result<ToolPaths>> tools;                     // ffmpeg and ffprobe found
    std::optional<CapabilityAnswers> capabilities;              // version, methods, encoders
    std::optional<Result<std::vector<std::string>>> hwaccels;   // the methods that passed their test
    std::optional<Result<std::optional<std::string>>> encoder;  // the first encoder that works
    std::optional<Result<SourceFacts>> source;                  // the input's probe
    std::optional<Result<bool>> tone_map_works;                 // when the picture needs tone mapping
    std::optional<Result<bool>> hardware_chain_works;           // a hardware encoder fed the corrected picture
    std::optional<Result<CropDetection>> crop;                  // the black bars, when "crop" is "auto"
};

// The job, without its id and handle, or the first refusal in the pre-flight's order.
Result<ConversionJob> plan_job(const ConvertRequest& request, const JobFacts& facts);

// Whether the source probe needs ffprobe's stream list (and not only ffmpeg's summary).
bool needs_stream_probe(const ConvertRequest& request);

// Whether the request asks for two passes, itself or through a size to fit in: a speed then
// keeps first the encoder that can make them.
bool wants_two_passes(const ConvertRequest& request);

// Whether the plan asks for the tone-map filter test: every earlier step passes and the picture
// is HDR bound for an SDR encoder.
bool needs_tone_map_test(const ConvertRequest& request, const JobFacts& facts);

// The filter chain a hardware encoder must be tested with once more, when every earlier step
// passes and the corrected picture (10 bit, tone-mapped, deinterlaced) reaches it.
std::optional<std::string> hardware_chain_to_test(const ConvertRequest& request, const JobFacts& facts);

struct JobTiming {
    std::optional<double> seek_seconds;
    std::optional<double> segment_seconds;
    std::optional<double> duration_seconds;
    bool operator==(const JobTiming&) const = default;
};

// From the trim range and the probed total; comparisons with NaN are false. A total
// that is not finite and above zero counts as unknown.
JobTiming derive_timing(std::optional<double> trim_start, std::optional<double> trim_end,
                        std::optional<double> total_seconds);

// The source's video whose black bars the request asks to find (crop "auto", the probe told a
// video), and the range converted; nothing when no detection is needed.
struct CropQuestion {
    const MediaStream* video = nullptr;
    JobTiming timing;
};
std::optional<CropQuestion> crop_question(const ConvertRequest& request, const SourceFacts& source);

// "auto" becomes "vp9" for "webm" and "h264" otherwise; anything else is unchanged.
std::string resolve_codec(const std::string& vcodec, const std::string& container);

}  // namespace mavrix
