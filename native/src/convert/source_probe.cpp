/*
 * Finds how long an input lasts and what its first audio stream is. probe_source drives the rest:
 * it starts from an empty SourceFacts, lets ffprobe fill it, and has each later step write only
 * what is still missing. The two text readers run no tool themselves. An audio kind of Unknown
 * means that nothing has answered yet, None that a tool answered and listed no audio; only Unknown
 * can call for the ffmpeg run.
 */
#include "convert/source_probe.hpp"

#include "host/text.hpp"
#include "probe/ffmpeg_probe.hpp"
#include "probe/mp4_duration.hpp"
#include "probe/number_rules.hpp"
#include "tools/capabilities.hpp"
#include "tools/process.hpp"

namespace mavrix {

std::vector<std::string> source_ffprobe_args(const std::string& input_path) {
    // Without section wrappers the output is bare key=value lines, the form read_ffprobe_source
    // splits; it knows only the keys requested here, so the two must change together.
    return {"-v",
            "error",
            "-select_streams",
            "a:0",
            "-show_entries",
            "format=duration:stream=codec_type,codec_name",
            "-of",
            "default=noprint_wrappers=1",
            path_argument(input_path)};
}

SourceFacts read_ffprobe_source(std::string_view text) {
    SourceFacts facts;
    // ffprobe has answered, so even an empty text means no audio rather than unknown.
    facts.audio.kind = SourceAudio::Kind::None;
    bool named = false;
    bool timed = false;
    for (auto line : split_lines(text)) {
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        auto key = trim(line.substr(0, eq));
        auto value = trim(line.substr(eq + 1));
        // A transport stream lists its streams twice (in the program and on their own):
        // the first of each key counts.
        if (key == "duration" && !timed) {
            // Marked before parsing: the first duration line settles the field whatever its value
            // parses to.
            timed = true;
            facts.duration_seconds = parse_float_rule(value);
        } else if (key == "codec_type" && value == "audio") {
            facts.audio.kind = SourceAudio::Kind::Present;
        } else if (key == "codec_name" && !named) {
            named = true;
            facts.audio.codec = std::string(value);
        }
    }
    // The codec name may be listed before the type, so it is kept on trust until here and dropped
    // if no audio type appeared.
    if (facts.audio.kind != SourceAudio::Kind::Present) facts.audio.codec.clear();
    return facts;
}

SourceAudio ffmpeg_source_audio(std::string_view diagnostic) {
    static constexpr std::string_view kStream = "Stream #";
    static constexpr std::string_view kAudio = ": Audio: ";
    SourceAudio audio;
    for (auto raw : split_lines(diagnostic)) {
        auto line = trim(raw);
        // Only the summary's own lines: a tag's value is printed after its key.
        if (!line.starts_with(kStream)) continue;
        if (audio.kind == SourceAudio::Kind::Unknown) audio.kind = SourceAudio::Kind::None;
        auto at = line.find(kAudio);
        if (at == std::string_view::npos) continue;
        auto rest = line.substr(at + kAudio.size());
        // From "aac (LC), 48000 Hz" this keeps "aac"; with neither a space nor a comma the whole
        // rest is taken.
        auto end = rest.find_first_of(" ,");
        audio.kind = SourceAudio::Kind::Present;
        audio.codec = std::string(rest.substr(0, end));
        return audio;
    }
    return audio;
}

Result<SourceFacts> probe_source(const std::string& ffmpeg_path, const std::optional<std::string>& ffprobe_path,
                                 const std::string& input_path, bool want_audio) {
    SourceFacts facts;
    if (ffprobe_path) {
        auto out = capture_stdout(ProcessCommand{*ffprobe_path, source_ffprobe_args(input_path)});
        if (!out) return fail(out.error());
        // An empty answer leaves the facts untouched, so the steps below still run.
        if (*out) facts = read_ffprobe_source(**out);
    }
    if (!facts.duration_seconds) facts.duration_seconds = mp4_duration_seconds(input_path);
    const bool audio_missing = want_audio && facts.audio.kind == SourceAudio::Kind::Unknown;
    if (facts.duration_seconds && !audio_missing) return facts;

    ProcessCommand query{ffmpeg_path, {"-hide_banner", "-i", path_argument(input_path)}};
    auto run = run_captured(query, false, true);
    // Given no output file, ffmpeg exits with an error even after describing the input, so the
    // exit status is not consulted.
    if (run && run->timed_out) return fail(timeout_text(query));
    if (!run) return facts;
    const std::string diagnostic = utf8_lossy(run->err);
    if (!facts.duration_seconds) facts.duration_seconds = ffmpeg_probe_from_stderr(diagnostic).duration_seconds;
    if (facts.audio.kind == SourceAudio::Kind::Unknown) facts.audio = ffmpeg_source_audio(diagnostic);
    return facts;
}

}  // namespace mavrix
