/*
 * Collects what is known about an input by falling back from one source to the next: the ffprobe
 * report, the MP4 reader for a duration, then ffmpeg's printed summary. A duration already found
 * is kept, and the stream list, chapter count and audio are taken together from whichever source
 * listed the streams. The bitrate comes from the report alone, so it stays unset on the fallback
 * paths.
 */
#include "convert/running/source_probe.hpp"

#include "host/text.hpp"
#include "probe/ffmpeg_probe.hpp"
#include "probe/ffprobe_report.hpp"
#include "probe/probe_cache.hpp"
#include "probe/probe_media.hpp"
#include "probe/stderr_streams.hpp"
#include "probe/mp4_duration.hpp"
#include "probe/number_rules.hpp"
#include "tools/capabilities.hpp"
#include "tools/process.hpp"

namespace mavrix {

std::vector<std::string> source_ffprobe_args(const std::string& input_path) {
    return ffprobe_report_args(input_path);
}

SourceAudio source_audio_of(const MediaStreams& streams) {
    SourceAudio audio;
    audio.kind = SourceAudio::Kind::None;
    for (const auto& s : streams) {
        if (s.kind != StreamKind::Audio) continue;
        audio.kind = SourceAudio::Kind::Present;
        // Audio whose codec has no name still counts as Present, with an empty codec.
        audio.codec = s.codec.value_or("");
        break;
    }
    return audio;
}

SourceFacts source_facts_from_report(const FfprobeReport& report) {
    SourceFacts facts;
    if (report.format) {
        if (report.format->duration) facts.duration_seconds = parse_float_rule(*report.format->duration);
        if (report.format->bit_rate) facts.bitrate_bps = parse_unsigned_rule(*report.format->bit_rate);
    }
    facts.streams = media_streams_from_report(report);
    facts.chapter_count = report.chapter_count;
    // Without a stream list the audio keeps its default kind, Unknown, which is distinct from
    // None: a list was read and holds no audio.
    if (facts.streams) facts.audio = source_audio_of(*facts.streams);
    return facts;
}

SourceFacts read_ffprobe_source(std::string_view text) {
    auto report = read_ffprobe_report(text);
    return report ? source_facts_from_report(*report) : SourceFacts{};
}

SourceAudio ffmpeg_source_audio(std::string_view diagnostic) {
    static constexpr std::string_view kStream = "Stream #";
    static constexpr std::string_view kAudio = ": Audio: ";
    SourceAudio audio;
    for (auto raw : split_lines(diagnostic)) {
        auto line = trim(raw);
        // Only the summary's own lines: a tag's value is printed after its key.
        if (!line.starts_with(kStream)) continue;
        // The first stream line proves that a summary exists, so Unknown becomes None until an
        // audio line turns it into Present.
        if (audio.kind == SourceAudio::Kind::Unknown) audio.kind = SourceAudio::Kind::None;
        auto at = line.find(kAudio);
        if (at == std::string_view::npos) continue;
        auto rest = line.substr(at + kAudio.size());
        // For "Stream #0:1: Audio: aac (LC), 48000 Hz" the rest starts at "aac" and the cut falls
        // at index 3, giving "aac"; with no space or comma the whole rest is taken.
        auto end = rest.find_first_of(" ,");
        audio.kind = SourceAudio::Kind::Present;
        audio.codec = std::string(rest.substr(0, end));
        return audio;
    }
    return audio;
}

Result<SourceFacts> probe_source(const std::string& ffmpeg_path, const std::optional<std::string>& ffprobe_path,
                                 const std::string& input_path, bool want_streams) {
    SourceFacts facts;
    if (ffprobe_path) {
        // The window's probe of the file, or the queue's when it was added, while it is unchanged.
        auto probed = probe_file(ffmpeg_path, *ffprobe_path, input_path);
        if (!probed) return fail(probed.error());
        // A probe that succeeds but holds no report is no failure: the facts stay empty and the
        // fallbacks below fill them.
        if (*probed) {
            facts = source_facts_from_report((*probed)->report);
            facts.streams = std::move((*probed)->streams);
        }
    }
    if (!facts.duration_seconds) facts.duration_seconds = mp4_duration_seconds(input_path);
    const bool streams_missing = want_streams && !facts.streams;
    if (facts.duration_seconds && !streams_missing) return facts;

    // With no output file ffmpeg prints the input summary and exits with an error, so the exit
    // status is not consulted below.
    ProcessCommand query{ffmpeg_path, {"-hide_banner", "-i", path_argument(input_path)}};
    auto run = run_captured(query, false, true);
    if (run && run->timed_out) return fail(timeout_text(query));
    if (!run) return facts;
    const std::string diagnostic = utf8_lossy(run->err);
    if (!facts.duration_seconds) facts.duration_seconds = ffmpeg_probe_from_stderr(diagnostic).duration_seconds;
    // Also reached when only the duration was missing and streams were not requested, as the text
    // is already at hand.
    if (!facts.streams) {
        StderrStreams listed = ffmpeg_streams_from_stderr(diagnostic);
        facts.streams = std::move(listed.streams);
        facts.chapter_count = listed.chapter_count;
        facts.audio = ffmpeg_source_audio(diagnostic);
    }
    return facts;
}

}  // namespace mavrix
