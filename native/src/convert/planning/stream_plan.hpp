#pragma once
// Which streams of the input reach the output, and how: the track choice applied to what the
// probe learnt, checked against what the container can hold. An input of one video track, at
// most one audio track, no subtitle, attachment or chapter, converted with everything kept,
// needs none of this: its plan adds no argument, and ffmpeg's own choice applies.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/planning/track_choice.hpp"
#include "host/result.hpp"
#include "probe/media_streams.hpp"

namespace mavrix {

inline constexpr const char* kNothingToConvertText = "Il file non contiene né video né audio da convertire";

enum class SubtitleForm { Text, Picture, Unknown };

// How a subtitle codec (ffmpeg's name) draws: the table of known codecs; others are Unknown.
SubtitleForm subtitle_form(std::string_view codec);

// The short name the user knows a subtitle codec by ("PGS", "SRT"), or the codec's own name.
std::string subtitle_label(std::string_view codec);

struct PlannedSubtitle {
    std::uint64_t index = 0;
    std::string codec;        // the output codec argument: "copy", "srt", "mov_text" or "webvtt"
    std::string disposition;  // "default", "forced", "default+forced" or "0": the source's flags
    bool operator==(const PlannedSubtitle&) const = default;
};

struct StreamPlan {
    bool no_video = false;                        // the file holds no video: its audio alone is converted
    bool mapped = false;                          // "-map" arguments name every output stream
    std::optional<std::uint64_t> video;           // mapped: the video stream
    std::vector<std::uint64_t> audio;             // mapped: the audio streams, in file order
    // Mapped: each audio stream's flags as the source has them; when no chosen track is the
    // default one, the first becomes it (muxers would otherwise each decide their own way).
    std::vector<std::string> audio_dispositions;
    std::vector<PlannedSubtitle> subtitles;       // mapped: the subtitle streams, in file order
    std::vector<std::uint64_t> attachments;       // mapped: the font attachments (MKV)
    bool no_audio = false;                        // not mapped: the only audio track is left out ("-an")
    bool no_subtitles = false;                    // not mapped: "-sn"
    bool drop_metadata = false;                   // the file's metadata is not copied
    bool drop_chapters = false;                   // the chapters are not copied
    // MP4 and MOV name a track by its handler: the titles to write, by output audio and
    // subtitle position.
    std::vector<std::pair<std::size_t, std::string>> audio_titles;
    std::vector<std::pair<std::size_t, std::string>> subtitle_titles;
    // MOV keeps a language only in the spelling its language table knows: the output streams
    // ("v:0", "a:1", "s:0") whose source language must be written in that spelling, and it.
    std::vector<std::pair<std::string, std::string>> languages;
    bool operator==(const StreamPlan&) const = default;
};

// The language code MOV keeps for a language whose two ISO 639-2 codes differ, when the code
// given is the one ffmpeg's QuickTime table does not know; nothing for any other code.
std::optional<std::string_view> mov_language_code(std::string_view language);

// The plan for this container ("mp4", "mkv", "mov", "webm"; any other keeps every text
// subtitle as it is). A file without video plans its audio and subtitles alone. Fails with the
// text to show when neither video nor audio would be written, when a chosen index is not an audio (or subtitle) track of the file, or when a chosen subtitle cannot go
// into the container. Unknown streams (no tool told them) plan nothing beyond what the choice
// removes outright.
Result<StreamPlan> plan_streams(const std::optional<MediaStreams>& streams, std::optional<std::uint64_t> chapter_count,
                                const TrackChoice& choice, std::string_view container);

// The audio streams the plan writes, as the probe knows them (none when not mapped and left
// out; every audio stream otherwise): for the container's checks of a copy.
std::vector<const MediaStream*> planned_audio(const StreamPlan& plan, const std::optional<MediaStreams>& streams);

// The arguments after the input: "-map 0:N" for every stream of a mapped plan (only the video
// for the discarded first pass).
std::vector<std::string> map_arguments(const StreamPlan& plan, bool video_only);

// The arguments after the audio ones: subtitle codecs, track titles, metadata and chapters.
std::vector<std::string> stream_arguments(const StreamPlan& plan);

}  // namespace mavrix
