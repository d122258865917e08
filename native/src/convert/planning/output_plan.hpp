#pragma once
// What a request asks of the output beyond its codecs: a picture height ("Risoluzione") and a
// size to fit in ("Dimensione massima"). The pre-flight turns them, with what it learnt of the
// source, into the job's filter, video bitrate, passes and rate control; without them the
// request's own values pass through unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/planning/convert_request.hpp"
#include "convert/planning/picture_scale.hpp"
#include "convert/running/source_probe.hpp"
#include "convert/planning/stream_plan.hpp"
#include "convert/planning/target_size.hpp"
#include "host/result.hpp"

namespace mavrix {

inline constexpr const char* kTwoPassNeedsBitrateText = "Per 2 pass è necessario impostare un bitrate video";
inline constexpr const char* kTwoPassOnlyVbrText = "2 pass è disponibile solo con VBR";
inline constexpr const char* kTargetSizeInvalidText =
    "Dimensione massima non valida: indica un numero di MB maggiore di zero";
inline constexpr const char* kTargetSizeNoDurationText =
    "Dimensione massima: la durata del file non è nota, impossibile calcolare il bitrate video";
inline constexpr const char* kTargetSizeNoVideoText =
    "Dimensione massima: il file non contiene video, impossibile calcolare il bitrate video";
// Said in the job's log, as the one-pass fallback of an encoder without two passes is.
inline constexpr const char* kNoVideoOnePassText = "Il file non contiene video: 2 pass non servono, uso 1 pass";
inline constexpr const char* kMaxHeightInvalidText = "Risoluzione non valida: l'altezza deve essere maggiore di zero";

// A copied audio track whose rate no probe told is counted at this rate: above what lossy
// audio usually takes, so the video is planned on the safe side.
inline constexpr std::uint32_t kCopiedAudioUnknownKbps = 320;

struct OutputPlan {
    std::optional<std::string> video_filter;
    std::optional<std::uint32_t> video_bitrate_kbps;
    std::uint8_t pass_count = 1;
    std::string rate_control = "vbr";
    std::optional<TargetSizeInput> target_size;
    std::vector<std::string> notes;  // what the job's log says first
};

struct OutputPlanInput {
    std::optional<PictureFacts> picture;    // the source's video, when the probe told
    std::vector<std::uint32_t> audio_kbps;  // each audio track the output will hold, at its rate
    std::optional<double> duration_seconds; // what is converted
    std::string encoder;                    // the one chosen
    bool no_video = false;                  // the file holds no video: only its audio is written
    std::optional<std::uint32_t> source_video_kbps;  // what the source's video spends, when told
    std::optional<double> source_frame_rate;         // the source video's frames per second, when told
};

// The source's video picture, when the probe told its size.
std::optional<PictureFacts> picture_facts(const SourceFacts& source);

// What the source's video spends (kbps, rounded up): its stream's rate when the probe told it,
// else the whole file's less the audio rates it told (an over-estimate when they are not told,
// so never a cap under the source's real rate).
std::optional<std::uint32_t> source_video_kbps(const SourceFacts& source);

// The source video's frames per second, when the probe told it.
std::optional<double> source_frame_rate(const SourceFacts& source);

// The frames per second the output is encoded at: the request's rate when it names one, else
// the source's.
std::optional<double> output_frame_rate(const ConvertRequest& request, std::optional<double> source_rate);

// The rate of each audio track the output will hold (those of the stream plan): the encoded
// rate for an audio choice, the source's rate for "copy" (kCopiedAudioUnknownKbps when not
// told). Streams no probe told count as one track when the file may have audio.
std::vector<std::uint32_t> written_audio_kbps(const ConvertRequest& request, const SourceFacts& source,
                                              const StreamPlan& plan);

// Two passes need a video bitrate and VBR; a request with a target size decides both itself.
Result<void> check_two_pass_rules(const ConvertRequest& request);

// What the pre-flight refuses from the request's own fields, before any file is looked at:
// a zero height, a size that is no size, the two-pass rules. The queue takes no request a
// start would refuse for these alone.
Result<void> check_request_fields(const ConvertRequest& request);

// The request's passes, rate control and bitrate as given (with the two-pass rules) when it
// names no size, in one pass (said in the notes) for a file without video; with a size, the planned bitrate in two passes where the encoder can, else
// in one pass with limits. Refusals are the texts above and those of target_video_kbps.
Result<OutputPlan> plan_output(const ConvertRequest& request, const OutputPlanInput& input);

}  // namespace mavrix
