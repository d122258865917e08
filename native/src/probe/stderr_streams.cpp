/*
 * Reads the streams and chapters of the first input out of the text ffmpeg prints about it. The
 * main loop goes line by line: a stream line is taken apart into index, language, kind,
 * dispositions and details, and becomes the current stream, to which the rotation and tag lines
 * after it are added. Chapter and program lines end that link, so their own tags go nowhere.
 * Reading stops at a second input, an output or the stream mapping. Within a stream the first
 * value found for a member usually stays.
 */
#include "probe/stderr_streams.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "host/text.hpp"
#include "probe/number_rules.hpp"

namespace mavrix {

namespace {

// The dispositions ffmpeg appends to a stream line, each as " (name)".
struct DispositionName {
    std::string_view name;
    // None marks a name that is recognised only so that it can be stripped and the marks before it
    // reached.
    enum Flag { None, Default, Forced, AttachedPicture } flag;
};
// Names are compared whole and in this spelling. One that is not listed stops the stripping, and
// the marks to its left are then not read.
constexpr std::array<DispositionName, 17> kDispositions{{
    {"default", DispositionName::Default},
    {"forced", DispositionName::Forced},
    {"attached pic", DispositionName::AttachedPicture},
    {"dub", DispositionName::None},
    {"original", DispositionName::None},
    {"comment", DispositionName::None},
    {"lyrics", DispositionName::None},
    {"karaoke", DispositionName::None},
    {"hearing impaired", DispositionName::None},
    {"visual impaired", DispositionName::None},
    {"clean effects", DispositionName::None},
    {"timed thumbnails", DispositionName::None},
    {"captions", DispositionName::None},
    {"descriptions", DispositionName::None},
    {"metadata", DispositionName::None},
    {"dependent", DispositionName::None},
    {"still image", DispositionName::None},
}};

// Channel layouts by the name ffmpeg prints; "N channels" is read apart.
struct LayoutChannels {
    std::string_view name;
    std::uint32_t channels;
};
// Matched against a whole field, parentheses included, so "5.1(side)" needs a row beside "5.1".
constexpr std::array<LayoutChannels, 31> kLayouts{{
    {"mono", 1},          {"stereo", 2},        {"downmix", 2},       {"2.1", 3},
    {"3.0", 3},           {"3.0(back)", 3},     {"4.0", 4},           {"quad", 4},
    {"quad(side)", 4},    {"3.1", 4},           {"5.0", 5},           {"5.0(side)", 5},
    {"4.1", 5},           {"5.1", 6},           {"5.1(side)", 6},     {"6.0", 6},
    {"6.0(front)", 6},    {"hexagonal", 6},     {"6.1", 7},           {"6.1(back)", 7},
    {"6.1(front)", 7},    {"7.0", 7},           {"7.0(front)", 7},    {"7.1", 8},
    {"7.1(wide)", 8},     {"7.1(wide-side)", 8}, {"7.1(top)", 8},     {"octagonal", 8},
    {"cube", 8},          {"hexadecagonal", 16}, {"22.2", 24},
}};

struct KindWord {
    std::string_view word;
    StreamKind kind;
};
// A kind that is not listed here is taken as Data by stream_line.
constexpr std::array<KindWord, 5> kKinds{{
    {"Video", StreamKind::Video},
    {"Audio", StreamKind::Audio},
    {"Subtitle", StreamKind::Subtitle},
    {"Attachment", StreamKind::Attachment},
    {"Data", StreamKind::Data},
}};

// substr shortens to what is there, so a text shorter than the prefix compares unequal instead of
// throwing.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Pieces between commas outside parentheses and brackets, each trimmed.
std::vector<std::string_view> top_level_fields(std::string_view text) {
    std::vector<std::string_view> out;
    // "h264 (High), yuv420p(tv, bt709), 64x48" gives three fields, since the comma after "tv" is
    // at depth 1. A closing mark without an opening one is ignored, so the depth does not go below
    // zero.
    int depth = 0;
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '(' || c == '[') ++depth;
        else if ((c == ')' || c == ']') && depth > 0) --depth;
        else if (c == ',' && depth == 0) {
            out.push_back(trim(text.substr(from, i - from)));
            from = i + 1;
        }
    }
    // Added even when empty, so the result has at least one field and read_details may take
    // front().
    out.push_back(trim(text.substr(from)));
    return out;
}

std::optional<std::uint32_t> whole_u32(std::string_view text) {
    auto n = parse_unsigned_rule(text);
    // Zero counts as not known: "0x0" gives no resolution, and "0 channels" no channel count.
    if (!n || *n == 0 || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

// "25", "29.97", "1k" (ffmpeg writes rates of a thousand and more in thousands).
std::optional<double> rate_figure(std::string_view text) {
    double scale = 1;
    if (ends_with(text, "k")) {
        scale = 1000;
        text.remove_suffix(1);
    }
    auto v = parse_float_rule(text);
    // The comparison is written so that not-a-number fails it too. "1.2k" gives 1.2 * 1000 = 1200;
    // "0" gives nothing.
    if (!v || !std::isfinite(*v * scale) || !(*v > 0)) return std::nullopt;
    return *v * scale;
}

// "64x48" or "64x48 [SAR 1:1 DAR 4:3]" at the start of a field.
bool read_resolution(std::string_view field, MediaStream& s) {
    auto space = field.find(' ');
    // Without a space the position is npos and the whole field is the size.
    std::string_view size = field.substr(0, space);
    auto x = size.find('x');
    if (x == std::string_view::npos) return false;
    auto w = whole_u32(size.substr(0, x));
    auto h = whole_u32(size.substr(x + 1));
    // Nothing is set until both numbers are read, so a field that only happens to contain an "x"
    // leaves the stream as it was.
    if (!w || !h) return false;
    s.width = w;
    s.height = h;
    if (space == std::string_view::npos) return true;
    std::string_view rest = trim(field.substr(space));
    // The size alone is enough: a missing or odd bracket part only costs the ratios.
    if (!starts_with(rest, "[") || !ends_with(rest, "]")) return true;
    auto words = split_fields(rest.substr(1, rest.size() - 2));
    // "SAR 1:1 DAR 4:3" splits into four words; stopping one short of the end makes sure each
    // label has a word after it.
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == "SAR") s.sample_aspect_ratio = aspect_ratio(words[i + 1]);
        else if (words[i] == "DAR") s.display_aspect_ratio = aspect_ratio(words[i + 1]);
    }
    return true;
}

std::optional<std::uint32_t> layout_channels(std::string_view field) {
    for (const auto& l : kLayouts)
        if (l.name == field) return l.channels;
    auto words = split_fields(field);
    // Further words may follow, as in "6 channels (FL+FR+...)", so only the first two are looked
    // at.
    if (words.size() >= 2 && words[1] == "channels") return whole_u32(words[0]);
    return std::nullopt;
}

// The codec part of the first field: its first word ("h264 (High) (avc1 / …)" gives h264).
std::optional<std::string> codec_word(std::string_view field) {
    auto end = field.find_first_of(" (");
    std::string_view word = field.substr(0, end);
    // "none" is what ffmpeg prints for an unknown codec, so it is not kept as a name.
    if (word.empty() || word == "none") return std::nullopt;
    return std::string(word);
}

// Strips the " (default)"-style marks at the end of a stream line and notes the flags.
std::string_view strip_dispositions(std::string_view line, MediaStream& s) {
    // Marks are peeled off from the right, one a turn, so their order does not matter.
    while (ends_with(line, ")")) {
        auto open = line.rfind(" (");
        if (open == std::string_view::npos) break;
        // Leaves out the " (" before the name and the ")" after it: in "x (dub)" the size is 7 and
        // open is 1, so 7 - 1 - 3 = 3 letters are taken from position 3.
        std::string_view name = line.substr(open + 2, line.size() - open - 3);
        auto known = std::find_if(kDispositions.begin(), kDispositions.end(),
                                  [&](const DispositionName& d) { return d.name == name; });
        // An unknown name belongs to the details, like the "(srt)" of "subrip (srt)", and has to
        // stay in the line.
        if (known == kDispositions.end()) break;
        if (known->flag == DispositionName::Default) s.default_track = true;
        if (known->flag == DispositionName::Forced) s.forced = true;
        if (known->flag == DispositionName::AttachedPicture) s.attached_picture = true;
        line = trim(line.substr(0, open));
    }
    return line;
}

// The first field holds the codec; the others are recognised by their form and not their place, as
// ffmpeg leaves out what it does not know. The kind must be set before the call, since it decides
// which forms are tried.
void read_details(std::string_view details, MediaStream& s) {
    auto fields = top_level_fields(details);
    s.codec = codec_word(fields.front());
    for (std::size_t i = 1; i < fields.size(); ++i) {
        std::string_view f = fields[i];
        auto words = split_fields(f);
        if (words.size() == 2 && words[1] == "kb/s") {
            // The bound keeps the multiplication from wrapping round: "128 kb/s" gives 128000.
            if (auto kbps = parse_unsigned_rule(words[0]); kbps && *kbps <= std::numeric_limits<std::uint64_t>::max() / 1000)
                if (!s.bitrate_bps) s.bitrate_bps = *kbps * 1000;
            // A bit rate without a usable number, such as "N/A kb/s", ends here too and is not
            // tried as anything else.
            continue;
        }
        // Subtitles are included because bitmap ones can have a picture size. Once a width is set,
        // later fields are not read as a size.
        if ((s.kind == StreamKind::Video || s.kind == StreamKind::Subtitle) && !s.width && read_resolution(f, s))
            continue;
        if (s.kind == StreamKind::Video) {
            if (words.size() == 2 && words[1] == "fps" && !s.frame_rate) s.frame_rate = rate_figure(words[0]);
            // Fills in when no fps was usable: rate_figure gives nothing for "0 fps", which leaves
            // the member empty for the tbr that follows.
            if (words.size() == 2 && words[1] == "tbr" && !s.frame_rate) s.frame_rate = rate_figure(words[0]);
        } else if (s.kind == StreamKind::Audio) {
            if (words.size() == 2 && words[1] == "Hz" && !s.sample_rate) {
                s.sample_rate = whole_u32(words[0]);
                continue;
            }
            // Sample formats such as "fltp" also come this way; they are no layout and leave the
            // count empty.
            if (!s.channels)
                if (auto n = layout_channels(f)) s.channels = n;
        }
    }
}

// "Stream #0:N[0x…](lang): Kind: details (default)", or nothing for any other line.
std::optional<MediaStream> stream_line(std::string_view line) {
    static constexpr std::string_view kPrefix = "Stream #0:";
    if (!starts_with(line, kPrefix)) return std::nullopt;
    std::string_view rest = line.substr(kPrefix.size());
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    // Without digits the text is empty and the rule gives nothing, so such a line is refused.
    auto index = parse_unsigned_rule(rest.substr(0, digits));
    if (!index) return std::nullopt;
    rest = rest.substr(digits);
    // In "Stream #0:1[0x2](eng): Audio: aac" the first ": " ends the decorations "[0x2](eng)" and
    // leaves "Audio: aac".
    auto colon = rest.find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view decorations = rest.substr(0, colon);
    // "[0x1]" and "(lang)" only: anything else is not a stream line.
    if (!decorations.empty() && decorations.front() != '[' && decorations.front() != '(') return std::nullopt;
    rest = rest.substr(colon + 2);

    MediaStream s;
    s.index = *index;
    if (auto open = decorations.find('('); open != std::string_view::npos) {
        auto close = decorations.find(')', open);
        // Empty parentheses give no language.
        if (close != std::string_view::npos && close > open + 1)
            s.language = std::string(decorations.substr(open + 1, close - open - 1));
    }
    auto kind_end = rest.find(':');
    std::string_view kind_word = rest.substr(0, kind_end);
    auto kind = std::find_if(kKinds.begin(), kKinds.end(), [&](const KindWord& k) { return k.word == kind_word; });
    s.kind = kind == kKinds.end() ? StreamKind::Data : kind->kind;
    // A line with a kind and no details still counts as a stream.
    if (kind_end == std::string_view::npos) return s;
    // The marks go before the fields are split: "128 kb/s (default)" would have three words and
    // not be seen as a bit rate.
    std::string_view details = strip_dispositions(trim(rest.substr(kind_end + 1)), s);
    if (!details.empty()) read_details(details, s);
    return s;
}

// "displaymatrix: rotation of -90.00 degrees"
std::optional<double> rotation_line(std::string_view line) {
    static constexpr std::string_view kPrefix = "displaymatrix: rotation of ";
    if (!starts_with(line, kPrefix)) return std::nullopt;
    auto words = split_fields(line.substr(kPrefix.size()));
    if (words.size() != 2 || words[1] != "degrees") return std::nullopt;
    return parse_float_rule(words[0]);
}

// "key : value" under a stream's "Metadata:"; the key in lower case.
std::optional<std::pair<std::string, std::string_view>> tag_line(std::string_view line) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string key(trim(line.substr(0, colon)));
    if (key.empty()) return std::nullopt;
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // Only the first colon divides, so "title : Part 1: Dawn" keeps "Part 1: Dawn". The value is a
    // view into the line and must be copied to outlive it.
    return std::pair{key, trim(line.substr(colon + 1))};
}

}  // namespace

StderrStreams ffmpeg_streams_from_stderr(std::string_view text) {
    MediaStreams streams;
    std::uint64_t chapters = 0;
    bool summary_seen = false;       // input #0's header, or one of its stream lines
    // Points into streams, whose elements may move when it grows, so it is set anew after each
    // push_back.
    MediaStream* current = nullptr;  // the stream whose lines follow
    for (auto raw : split_lines(text)) {
        auto line = trim(raw);
        if (starts_with(line, "Input #")) {
            // A stream line seen without a header counts as the first input's, so any header after
            // it ends the reading.
            if (summary_seen || !starts_with(line, "Input #0,")) break;  // only the first input
            summary_seen = true;
            continue;
        }
        // An output's streams are also printed as "Stream #0:" and would otherwise be taken for
        // the input's.
        if (starts_with(line, "Output #") || starts_with(line, "Stream mapping:")) break;
        if (starts_with(line, "Chapter #0:")) {
            ++chapters;
            // A chapter has its own title, which must not land on the stream listed before it.
            current = nullptr;
            continue;
        }
        if (starts_with(line, "Program ") || starts_with(line, "No Program") || starts_with(line, "Chapters:")) {
            current = nullptr;
            continue;
        }
        if (auto stream = stream_line(line)) {
            summary_seen = true;
            // Cleared before the duplicate test, so the tags under a repeated stream are dropped
            // with it.
            current = nullptr;
            const bool seen = std::any_of(streams.begin(), streams.end(),
                                          [&](const MediaStream& s) { return s.index == stream->index; });
            if (seen) continue;  // listed again under another program: the first counts
            streams.push_back(std::move(*stream));
            current = &streams.back();
            continue;
        }
        // Tags before the first stream belong to the file, and its title is not a stream's.
        if (!current) continue;
        // Tried before the tags, because this line has a colon as well and would pass as one.
        if (auto degrees = rotation_line(line)) {
            if (!current->rotation) current->rotation = normalized_rotation(*degrees);
            continue;
        }
        if (auto tag = tag_line(line)) {
            // Headings such as "Metadata:" have nothing after the colon and end here.
            if (tag->second.empty()) continue;
            if (tag->first == "title" && !current->title) current->title = std::string(tag->second);
            else if (tag->first == "mimetype" && !current->mime_type) current->mime_type = std::string(tag->second);
        }
    }
    StderrStreams out;
    // Without a summary both members stay empty, meaning not known. With one, an empty list and a
    // count of 0 are real answers.
    if (summary_seen) {
        out.streams = std::move(streams);
        out.chapter_count = chapters;
    }
    return out;
}

}  // namespace mavrix
