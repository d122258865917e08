/*
 * Decides which tracks of the input reach the output, and with which codec, flags, titles and
 * language codes, then writes that down as ffmpeg arguments. plan_streams checks the user's choice
 * against the file's tracks and returns a refusal or a StreamPlan, which is either unmapped
 * (ffmpeg picks the tracks) or mapped (each input index is listed). map_arguments and
 * stream_arguments only render that plan. A track's place in the plan's audio or subtitle list is
 * its output stream number, so both must be given the same plan with its lists in unchanged order.
 */
#include "convert/planning/stream_plan.hpp"

#include <algorithm>
#include <array>

namespace mavrix {

namespace {

struct SubtitleRow {
    std::string_view codec;
    std::string_view label;
    SubtitleForm form;
};
// Names are matched exactly, in ffmpeg's lower-case spelling. The array's size must follow the
// rows: one row too many doesn't compile, while a missing one leaves a blank row at the end that a
// lookup could match.
constexpr std::array<SubtitleRow, 21> kSubtitles{{
    {"subrip", "SRT", SubtitleForm::Text},
    {"ass", "ASS", SubtitleForm::Text},
    {"ssa", "SSA", SubtitleForm::Text},
    {"mov_text", "MOV_TEXT", SubtitleForm::Text},
    {"webvtt", "WebVTT", SubtitleForm::Text},
    {"text", "TXT", SubtitleForm::Text},
    {"microdvd", "MicroDVD", SubtitleForm::Text},
    {"subviewer", "SubViewer", SubtitleForm::Text},
    {"subviewer1", "SubViewer", SubtitleForm::Text},
    {"sami", "SAMI", SubtitleForm::Text},
    {"realtext", "RealText", SubtitleForm::Text},
    {"jacosub", "JACOsub", SubtitleForm::Text},
    {"mpl2", "MPL2", SubtitleForm::Text},
    {"pjs", "PJS", SubtitleForm::Text},
    {"vplayer", "VPlayer", SubtitleForm::Text},
    {"stl", "STL", SubtitleForm::Text},
    {"hdmv_pgs_subtitle", "PGS", SubtitleForm::Picture},
    {"dvd_subtitle", "VobSub", SubtitleForm::Picture},
    {"dvb_subtitle", "DVB", SubtitleForm::Picture},
    {"xsub", "XSUB", SubtitleForm::Picture},
    {"dvb_teletext", "Teletext", SubtitleForm::Picture},
}};

// Per container: its label, the subtitle codecs it holds as they are, the text format other
// text subtitles become, and whether it holds picture subtitles at all.
struct SubtitleColumn {
    std::string_view container;
    std::string_view label;
    std::array<std::string_view, 7> holds;  // empty entries unused
    // Passed to "-c:s" as it stands, so it must be a name ffmpeg accepts for an encoder.
    std::string_view text_target;
    bool pictures;
};
constexpr std::array<SubtitleColumn, 4> kContainers{{
    {"mkv", "MKV", {"subrip", "ass", "ssa", "webvtt", "hdmv_pgs_subtitle", "dvd_subtitle", "dvb_subtitle"}, "srt", true},
    {"mp4", "MP4", {"mov_text"}, "mov_text", false},
    {"mov", "MOV", {"mov_text"}, "mov_text", false},
    {"webm", "WEBM", {"webvtt"}, "webvtt", false},
}};

// ISO 639-2 languages with a bibliographic and a terminologic code: ffmpeg's QuickTime
// language table (MOV) knows one of the two and drops the other without a word. Found by
// writing each code into a MOV with ffmpeg 5.1 and reading it back; Maori (mao/mri) is kept
// in neither spelling, so nothing helps it.
struct MovLanguage {
    std::string_view dropped;
    std::string_view kept;
};
// The direction differs by language: "deu" gives way to the bibliographic "ger", but "fre" to the
// terminologic "fra". The columns can't be filled in by kind of code.
constexpr std::array<MovLanguage, 19> kMovLanguages{{
    {"sqi", "alb"}, {"hye", "arm"}, {"eus", "baq"}, {"mya", "bur"}, {"zho", "chi"}, {"cze", "ces"}, {"nld", "dut"},
    {"fre", "fra"}, {"kat", "geo"}, {"deu", "ger"}, {"ell", "gre"}, {"isl", "ice"}, {"mkd", "mac"}, {"msa", "may"},
    {"fas", "per"}, {"rum", "ron"}, {"slo", "slk"}, {"bod", "tib"}, {"cym", "wel"},
}};

// Where a track's title is written: MKV and WEBM carry it as it is; MP4 and MOV through the
// track's handler name.
bool titles_by_handler(std::string_view container) { return container == "mp4" || container == "mov"; }

const SubtitleRow* subtitle_row(std::string_view codec) {
    auto it = std::find_if(kSubtitles.begin(), kSubtitles.end(), [&](const SubtitleRow& r) { return r.codec == codec; });
    return it == kSubtitles.end() ? nullptr : &*it;
}

const SubtitleColumn* container_column(std::string_view container) {
    auto it = std::find_if(kContainers.begin(), kContainers.end(),
                           [&](const SubtitleColumn& c) { return c.container == container; });
    return it == kContainers.end() ? nullptr : &*it;
}

// The codec argument for one subtitle stream, or the refusal.
Result<std::string> subtitle_codec(const MediaStream& s, std::string_view container) {
    // Copying is tried first and conversion second. In MKV "ass" is copied and "mov_text" becomes
    // "srt"; in MP4 "subrip" becomes "mov_text", and "hdmv_pgs_subtitle" is refused because a
    // picture can't be turned into text here.
    const SubtitleColumn* column = container_column(container);
    const std::string codec = s.codec.value_or("");
    if (!column) return std::string("copy");  // not ours: left to ffmpeg
    // The test for an empty name keeps a stream without a codec from matching the unused entries
    // of holds and being copied; it goes on to the refusal for unknown codecs instead.
    if (std::find(column->holds.begin(), column->holds.end(), codec) != column->holds.end() && !codec.empty())
        return std::string("copy");
    switch (subtitle_form(codec)) {
        case SubtitleForm::Text: return std::string(column->text_target);
        case SubtitleForm::Picture:
            return fail("Il contenitore " + std::string(column->label) +
                        " non può contenere i sottotitoli immagine (traccia " + std::to_string(s.index) + ", " +
                        subtitle_label(codec) + "): scegli MKV o togli la traccia");
        case SubtitleForm::Unknown: break;
    }
    return fail("Il contenitore " + std::string(column->label) + " non può contenere i sottotitoli " +
                subtitle_label(codec) + " (traccia " + std::to_string(s.index) + "): scegli MKV o togli la traccia");
}

// The value for "-disposition", which replaces all of the stream's flags: other flags of the
// source are dropped, and "0" clears them. A track that is both gives "default+forced".
std::string disposition(const MediaStream& s) {
    std::string flags;
    if (s.default_track) flags = "default";
    if (s.forced) flags += flags.empty() ? "forced" : "+forced";
    return flags.empty() ? "0" : flags;
}

bool is_font(const MediaStream& s) {
    const std::string codec = s.codec.value_or("");
    const std::string mime = s.mime_type.value_or("");
    // Either sign is enough, as a file may lack one of them: a MIME type such as "font/ttf" or
    // "application/x-truetype-font" counts even without a known codec.
    return codec == "ttf" || codec == "otf" || mime.find("font") != std::string::npos;
}

// The chosen streams of one kind, in file order; a chosen index that is not of the kind fails.
Result<std::vector<const MediaStream*>> chosen(const MediaStreams& streams, StreamKind kind,
                                               const std::optional<std::vector<std::uint64_t>>& indexes,
                                               std::string_view what) {
    auto of_kind = streams_of(streams, kind);
    // No list keeps every track of the kind, whereas an empty list keeps none. The callers rely on
    // this difference.
    if (!indexes) return of_kind;
    // All indexes are checked before anything is gathered, so a single wrong one refuses the whole
    // choice.
    for (auto i : *indexes) {
        auto found = std::find_if(of_kind.begin(), of_kind.end(), [&](const MediaStream* s) { return s->index == i; });
        if (found == of_kind.end())
            return fail("La traccia " + std::to_string(i) + " non è " + std::string(what) + " di questo file");
    }
    // Walking the file's streams rather than the request makes the request's order and repeats
    // harmless: a choice of 3, 1, 3 gives tracks 1 and 3, once each.
    std::vector<const MediaStream*> out;
    for (const MediaStream* s : of_kind)
        if (std::find(indexes->begin(), indexes->end(), s->index) != indexes->end()) out.push_back(s);
    return out;
}

// MOV only: the stream's language in the spelling the muxer keeps, under the output stream.
void note_mov_language(StreamPlan& plan, std::string_view container, const MediaStream& s, std::string stream) {
    if (container != "mov" || !s.language) return;
    // A language outside the table gets no entry, so no language argument is written for it.
    if (auto kept = mov_language_code(*s.language)) plan.languages.emplace_back(std::move(stream), std::string(*kept));
}

}  // namespace

// Gives a replacement only for a spelling that would be lost: "deu" returns "ger", while "ger"
// itself returns nothing and stays as it is. The view points into the static table, so it stays
// valid.
std::optional<std::string_view> mov_language_code(std::string_view language) {
    for (const auto& row : kMovLanguages)
        if (row.dropped == language) return row.kept;
    return std::nullopt;
}

SubtitleForm subtitle_form(std::string_view codec) {
    const SubtitleRow* row = subtitle_row(codec);
    return row ? row->form : SubtitleForm::Unknown;
}

// A codec outside the table is shown by its raw name, so a refusal still tells the user which
// format is meant.
std::string subtitle_label(std::string_view codec) {
    const SubtitleRow* row = subtitle_row(codec);
    if (row) return std::string(row->label);
    return codec.empty() ? std::string("sconosciuti") : std::string(codec);
}

// Works from the least known to the most detailed case: tracks unknown, choice refused, a simple
// file left to ffmpeg, and last the full mapping. The metadata and chapter flags are set first
// because they hold for each of these plans.
Result<StreamPlan> plan_streams(const std::optional<MediaStreams>& streams, std::optional<std::uint64_t> chapter_count,
                                const TrackChoice& choice, std::string_view container) {
    StreamPlan plan;
    const bool keep = choice.keep_chapters_metadata.value_or(true);
    plan.drop_metadata = !keep;
    // An unknown chapter count is taken as one here, so chapters are still removed when asked. The
    // test for a simple file below takes it as zero, so that not knowing doesn't force a mapping.
    plan.drop_chapters = !keep && chapter_count.value_or(1) > 0;
    if (!streams) {
        // Nothing is known of the tracks: only what the choice removes outright.
        plan.no_audio = choice.audio_tracks && choice.audio_tracks->empty();
        plan.no_subtitles = choice.subtitle_tracks && choice.subtitle_tracks->empty();
        return plan;
    }
    // Without video (a cover picture is none) the audio is converted alone.
    const MediaStream* video = first_stream(*streams, StreamKind::Video);
    plan.no_video = video == nullptr;

    auto audio = chosen(*streams, StreamKind::Audio, choice.audio_tracks, "una traccia audio");
    if (!audio) return fail(audio.error());
    auto subtitles = chosen(*streams, StreamKind::Subtitle, choice.subtitle_tracks, "una traccia di sottotitoli");
    if (!subtitles) return fail(subtitles.error());

    // All audio tracks, not just the chosen ones: whether ffmpeg's own pick is right depends on
    // what the file holds. The chosen list then tells whether its only track was removed.
    const auto all_audio = streams_of(*streams, StreamKind::Audio);
    // Subtitles alone don't make a conversion: without video, at least one audio track must be
    // kept.
    if (!video && audio->empty()) return fail(kNothingToConvertText);
    // A second video or audio track, or any subtitle, attachment or known chapter, ends the simple
    // case. The video count is compared with the one stream found, or with zero when there is
    // none, so a further video stream leads to a mapping that names the right one.
    const bool simple = streams_of(*streams, StreamKind::Video).size() == (video ? 1u : 0u) && all_audio.size() <= 1 &&
                        streams_of(*streams, StreamKind::Subtitle).empty() &&
                        streams_of(*streams, StreamKind::Attachment).empty() && chapter_count.value_or(0) == 0;
    if (simple) {
        // ffmpeg's own choice is this file's one video and one audio track: nothing to name.
        plan.no_audio = !all_audio.empty() && audio->empty();
        if (video) note_mov_language(plan, container, *video, "v:0");
        if (!plan.no_audio && !all_audio.empty()) note_mov_language(plan, container, *all_audio.front(), "a:0");
        return plan;
    }

    plan.mapped = true;
    if (video) {
        plan.video = video->index;
        note_mov_language(plan, container, *video, "v:0");
    }
    const bool by_handler = titles_by_handler(container);
    for (const MediaStream* s : *audio) {
        // The title and the language use the list's size before push_back, which is the output
        // position this track is about to take. For the second kept track that is 1, giving "a:1";
        // moving the push_back up would label the next track instead.
        if (by_handler && s->title) plan.audio_titles.emplace_back(plan.audio.size(), *s->title);
        note_mov_language(plan, container, *s, "a:" + std::to_string(plan.audio.size()));
        plan.audio.push_back(s->index);
        plan.audio_dispositions.push_back(disposition(*s));
    }
    const bool has_default = std::any_of(audio->begin(), audio->end(), [](const MediaStream* s) { return s->default_track; });
    if (!has_default && !plan.audio_dispositions.empty()) {
        std::string& first = plan.audio_dispositions.front();
        first = first == "0" ? "default" : "default+" + first;
    }
    for (const MediaStream* s : *subtitles) {
        // One subtitle that the container can't take refuses the whole plan, rather than being
        // dropped silently.
        auto codec = subtitle_codec(*s, container);
        if (!codec) return fail(codec.error());
        if (by_handler && s->title) plan.subtitle_titles.emplace_back(plan.subtitles.size(), *s->title);
        note_mov_language(plan, container, *s, "s:" + std::to_string(plan.subtitles.size()));
        plan.subtitles.push_back({s->index, *codec, disposition(*s)});
    }
    // Only MKV gets attachments, and of these only fonts; other attached files are left behind.
    if (container == "mkv")
        for (const MediaStream* s : streams_of(*streams, StreamKind::Attachment))
            if (is_font(*s)) plan.attachments.push_back(s->index);
    return plan;
}

// An unmapped plan names no tracks, so every audio track of the file is returned for it. An empty
// result can also mean that the tracks are unknown, not that the output is silent. The pointers
// must not outlive the streams passed in.
std::vector<const MediaStream*> planned_audio(const StreamPlan& plan, const std::optional<MediaStreams>& streams) {
    std::vector<const MediaStream*> out;
    if (!streams || plan.no_audio) return out;
    for (const MediaStream* s : streams_of(*streams, StreamKind::Audio))
        if (!plan.mapped || std::find(plan.audio.begin(), plan.audio.end(), s->index) != plan.audio.end())
            out.push_back(s);
    return out;
}

std::vector<std::string> map_arguments(const StreamPlan& plan, bool video_only) {
    std::vector<std::string> args;
    // Without any "-map" ffmpeg makes its own pick, which is what an unmapped plan asks for. A
    // single "-map" turns that off, so from here on every wanted stream has to be named.
    if (!plan.mapped) return args;
    auto map = [&](std::uint64_t index) {
        args.push_back("-map");
        args.push_back("0:" + std::to_string(index));
    };
    if (plan.video) map(*plan.video);
    if (video_only) return args;
    // The order within each kind must match the plan's lists, as stream_arguments addresses the
    // outputs by position.
    for (auto i : plan.audio) map(i);
    for (const auto& s : plan.subtitles) map(s.index);
    for (auto i : plan.attachments) map(i);
    return args;
}

// Writes nothing for no_audio or no_video; whoever builds the command has to act on those two
// flags.
std::vector<std::string> stream_arguments(const StreamPlan& plan) {
    std::vector<std::string> args;
    if (plan.no_subtitles) args.push_back("-sn");
    // True for an empty list too, without calling front(), hence the separate test for emptiness
    // below.
    const bool one_codec = std::all_of(plan.subtitles.begin(), plan.subtitles.end(), [&](const PlannedSubtitle& s) {
        return s.codec == plan.subtitles.front().codec;
    });
    // One "-c:s" serves all when the codecs agree, as with SRT and ASS both turned into "webvtt"
    // for WEBM. In MKV a copied SRT beside a "mov_text" track needs "-c:s:0 copy" and "-c:s:1
    // srt".
    if (!plan.subtitles.empty() && one_codec) {
        args.insert(args.end(), {"-c:s", plan.subtitles.front().codec});
    } else {
        for (std::size_t i = 0; i < plan.subtitles.size(); ++i)
            args.insert(args.end(), {"-c:s:" + std::to_string(i), plan.subtitles[i].codec});
    }
    for (std::size_t i = 0; i < plan.audio_dispositions.size(); ++i)
        args.insert(args.end(), {"-disposition:a:" + std::to_string(i), plan.audio_dispositions[i]});
    for (std::size_t i = 0; i < plan.subtitles.size(); ++i)
        args.insert(args.end(), {"-disposition:s:" + std::to_string(i), plan.subtitles[i].disposition});
    for (const auto& [position, title] : plan.audio_titles)
        args.insert(args.end(), {"-metadata:s:a:" + std::to_string(position), "handler_name=" + title});
    for (const auto& [position, title] : plan.subtitle_titles)
        args.insert(args.end(), {"-metadata:s:s:" + std::to_string(position), "handler_name=" + title});
    // The stored stream already has its kind and position, so "a:1" with "ger" becomes
    // "-metadata:s:a:1 language=ger".
    for (const auto& [stream, code] : plan.languages)
        args.insert(args.end(), {"-metadata:s:" + stream, "language=" + code});
    // The "g" limits the removal to the file's global tags; the tracks keep their own, such as the
    // language.
    if (plan.drop_metadata) args.insert(args.end(), {"-map_metadata:g", "-1"});
    if (plan.drop_chapters) args.insert(args.end(), {"-map_chapters", "-1"});
    return args;
}

}  // namespace mavrix
