/*
 * Turns ffprobe's JSON text into a ProbeResult in two stages. First a streaming reader fills an
 * FfprobeReport: key() decides what the coming value may be and where it goes, take_slot() hands
 * that decision to the value's event, and a stack of frames remembers which container is open. An
 * event that returns false stops the parse and discards the report. Then plain functions convert
 * the raw texts and numbers, checking ranges and choosing fallbacks, into streams, duration, size
 * and bitrate.
 */
#include "probe/ffprobe_report.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "host/json.hpp"
#include "probe/number_rules.hpp"
#include "probe/picture_format.hpp"

namespace mavrix {

namespace {

// A SAX reader: the DOM parser would let a repeated member silently win, so the
// structure is checked while the document streams past.
class ReportReader {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // Filled while the parse runs, so it holds a usable report only once the parse has succeeded.
    FfprobeReport report;
    bool root_seen = false;

    // A null leaves its field absent, yet in the chapter list it still counts as one entry.
    bool null() {
        switch (take_slot().kind) {
            case Slot::Field:
            case Slot::Ignored:
            case Slot::Format:   // null is absent
            case Slot::Streams:
            case Slot::LooseText:
            case Slot::LooseNumber:
            case Slot::Nested:
            case Slot::NestedList:
            case Slot::SideDataElement:
                return true;
            case Slot::ChapterElement: count_chapter(); return true;
            // Refused here are a document that is just null and a null entry in the stream list.
            default:
                return false;
        }
    }
    bool boolean(bool) { return scalar(); }
    // All numbers meet as doubles, which hold whole values exactly up to 2^53; the conversions
    // further down check range and wholeness.
    bool number_integer(number_integer_t n) { return number(static_cast<double>(n)); }
    bool number_unsigned(number_unsigned_t n) { return number(static_cast<double>(n)); }
    bool number_float(number_float_t n, const string_t&) { return number(n); }
    bool binary(binary_t&) { return scalar(); }

    // Text is the one type that fits both the strict and the lenient text slots; elsewhere it is
    // judged like any other scalar.
    bool string(string_t& value) {
        Slot slot = take_slot();
        switch (slot.kind) {
            case Slot::Field:
            case Slot::LooseText:
                *slot.text = std::move(value);
                return true;
            default:
                return accepts_scalar(slot);
        }
    }

    // An accepted object pushes exactly one frame, which its end event pops. An object in place of
    // a strict text field or of the stream list is refused.
    bool start_object(std::size_t) {
        Slot slot = take_slot();
        switch (slot.kind) {
            case Slot::Root: frames_.push_back({Frame::Root}); return true;
            case Slot::Format:
                report.format.emplace();
                frames_.push_back({Frame::Format});
                return true;
            case Slot::StreamElement:
                report.streams->emplace_back();
                frames_.push_back({Frame::Stream});
                return true;
            case Slot::Nested: frames_.push_back({slot.nested}); return true;
            case Slot::SideDataElement: frames_.push_back({Frame::SideData}); return true;
            // The chapter is counted as it opens, and its contents are then skipped.
            case Slot::ChapterElement: count_chapter(); [[fallthrough]];
            case Slot::Ignored:
            case Slot::LooseText:
            case Slot::LooseNumber:
            // An object where a lenient fact was expected is walked through unread, so the fact
            // stays absent and the report survives.
            case Slot::NestedList: frames_.push_back({Frame::Skipped}); return true;
            default: return false;
        }
    }

    // Arrays are refused as the document itself, as "format", as an entry of the stream list and
    // as a strict text field.
    bool start_array(std::size_t) {
        Slot slot = take_slot();
        switch (slot.kind) {
            case Slot::Streams:
                report.streams.emplace();
                frames_.push_back({Frame::Streams});
                return true;
            case Slot::NestedList:
                // Starting from 0 lets an empty list report no chapters, while a missing list
                // leaves the count absent.
                if (slot.nested == Frame::Chapters) report.chapter_count = 0;
                frames_.push_back({slot.nested});
                return true;
            case Slot::ChapterElement: count_chapter(); [[fallthrough]];
            case Slot::Ignored:
            case Slot::LooseText:
            case Slot::LooseNumber:
            case Slot::Nested:
            case Slot::SideDataElement: frames_.push_back({Frame::Skipped}); return true;
            default: return false;
        }
    }

    bool end_object() { return pop(); }
    bool end_array() { return pop(); }

    // Runs before the member's value arrives and leaves the slot for it in pending_. A frame is
    // open by then, since keys occur only inside an object whose start was accepted.
    bool key(string_t& name) {
        Frame& frame = frames_.back();
        // Reset first, so that an unlisted name, or a lenient fact that already has its value,
        // falls through to being ignored.
        pending_ = Slot{Slot::Ignored};
        switch (frame.kind) {
            case Frame::Root:
                // The bit numbers are local to the frame: bit 0 is "format" here but "duration"
                // inside the format object.
                if (name == "format") return claim(frame, 0, Slot{Slot::Format});
                if (name == "streams") return claim(frame, 1, Slot{Slot::Streams});
                // A repeated "chapters" is ignored instead of going through claim(), which would
                // reject the whole report.
                if (name == "chapters" && !chapters_seen_) {
                    chapters_seen_ = true;
                    pending_ = Slot{Slot::NestedList, nullptr, nullptr, Frame::Chapters};
                }
                return true;
            case Frame::Format: {
                auto& f = *report.format;
                if (name == "duration") return claim(frame, 0, Slot{Slot::Field, &f.duration});
                if (name == "size") return claim(frame, 1, Slot{Slot::Field, &f.size});
                if (name == "bit_rate") return claim(frame, 2, Slot{Slot::Field, &f.bit_rate});
                return true;
            }
            case Frame::Stream: {
                // The slots point into the last stream. That holds because the very next value
                // event uses the slot, before another stream can be appended and move the vector's
                // elements.
                auto& s = report.streams->back();
                if (name == "duration") return claim(frame, 0, Slot{Slot::Field, &s.duration});
                if (name == "bit_rate") return claim(frame, 1, Slot{Slot::Field, &s.bit_rate});
                stream_fact(s.facts, name);
                return true;
            }
            case Frame::Tags: {
                auto& f = report.streams->back().facts;
                // Tag names are matched without regard to case, so "LANGUAGE" and "language" fill
                // the same field and the first text given wins.
                const std::string lower = ascii_lower(name);
                if (lower == "language") loose(f.language);
                else if (lower == "title") loose(f.title);
                else if (lower == "mimetype") loose(f.mimetype);
                else if (lower == "rotate") loose(f.rotate);
                return true;
            }
            case Frame::Disposition: {
                auto& f = report.streams->back().facts;
                if (name == "default") loose(f.is_default);
                else if (name == "forced") loose(f.forced);
                else if (name == "attached_pic") loose(f.attached_pic);
                return true;
            }
            case Frame::SideData:
                // All side data entries of a stream write to the same facts, so the first entry
                // that gives a value decides it.
                if (name == "rotation") loose(report.streams->back().facts.rotation);
                else if (name == "dv_profile") loose(report.streams->back().facts.dv_profile);
                else hdr_fact(report.streams->back().facts.hdr, name);
                return true;
            default: return true;
        }
    }

    // No exception leaves the reader; a syntax error just makes the parse return false.
    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

private:
    // One open object or array. Skipped covers a container whose contents are not wanted,
    // including everything nested in it.
    struct Frame {
        enum Kind { Root, Format, Streams, Stream, Skipped, Tags, Disposition, SideDataList, SideData, Chapters } kind;
        unsigned claimed = 0;  // bit per listed member already given
    };
    // The place the next value goes and the types it may have. Field is strict and takes text or
    // null, while the Loose kinds put up with a wrong type. The text and number pointers refer
    // into the report.
    struct Slot {
        enum Kind {
            Root, Format, Streams, StreamElement, Field, Ignored, Invalid,
            LooseText, LooseNumber, Nested, NestedList, SideDataElement, ChapterElement
        } kind;
        std::optional<std::string>* text = nullptr;
        std::optional<double>* number = nullptr;
        Frame::Kind nested = Frame::Skipped;  // the frame a Nested object or NestedList array opens
    };

    // Changes A to Z alone and leaves other bytes, such as those of UTF-8 letters, as they are,
    // whatever the locale.
    static std::string ascii_lower(std::string_view s) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }

    // The stream members read leniently; the first value given counts.
    void stream_fact(FfprobeStreamFacts& f, const std::string& name) {
        // A name that matches nothing leaves pending_ as key() set it, to be ignored. A second
        // "tags" or "disposition" object is read again, but can only fill facts that are still
        // empty.
        if (name == "index") loose(f.index);
        else if (name == "codec_type") loose(f.codec_type);
        else if (name == "codec_name") loose(f.codec_name);
        else if (name == "width") loose(f.width);
        else if (name == "height") loose(f.height);
        else if (name == "sample_aspect_ratio") loose(f.sample_aspect_ratio);
        else if (name == "display_aspect_ratio") loose(f.display_aspect_ratio);
        else if (name == "r_frame_rate") loose(f.r_frame_rate);
        else if (name == "avg_frame_rate") loose(f.avg_frame_rate);
        else if (name == "channels") loose(f.channels);
        else if (name == "sample_rate") loose(f.sample_rate);
        else if (name == "pix_fmt") loose(f.pix_fmt);
        else if (name == "bits_per_raw_sample") loose(f.bits_per_raw_sample);
        else if (name == "color_range") loose(f.color_range);
        else if (name == "color_space") loose(f.color_space);
        else if (name == "color_transfer") loose(f.color_transfer);
        else if (name == "color_primaries") loose(f.color_primaries);
        else if (name == "field_order") loose(f.field_order);
        else if (name == "tags") pending_ = Slot{Slot::Nested, nullptr, nullptr, Frame::Tags};
        else if (name == "disposition") pending_ = Slot{Slot::Nested, nullptr, nullptr, Frame::Disposition};
        else if (name == "side_data_list") pending_ = Slot{Slot::NestedList, nullptr, nullptr, Frame::SideDataList};
    }

    void hdr_fact(HdrSideData& h, const std::string& name) {
        // The tables pair a JSON name with a member pointer; the member's type then selects the
        // text or the number form of loose().
        for (const auto& [member_name, member] : kHdrRationalFields)
            if (name == member_name) return loose(h.*member);
        for (const auto& [member_name, member] : kHdrLevelFields)
            if (name == member_name) return loose(h.*member);
    }

    // The slot is given only while the field is empty. A value of the wrong type fills nothing, so
    // "width": "x" followed by "width": 1920 ends as 1920.
    void loose(std::optional<std::string>& field) {
        if (!field) pending_ = Slot{Slot::LooseText, &field};
    }
    void loose(std::optional<double>& field) {
        if (!field) pending_ = Slot{Slot::LooseNumber, nullptr, &field};
    }

    void count_chapter() { report.chapter_count = report.chapter_count.value_or(0) + 1; }

    // What the value now starting fills.
    Slot take_slot() {
        // With no frame open, this is the document itself, which may start only once.
        if (frames_.empty()) {
            if (root_seen) return Slot{Slot::Invalid};
            root_seen = true;
            return Slot{Slot::Root};
        }
        // Inside a list the frame alone tells what an element is; inside an object the preceding
        // key() call does, through pending_.
        switch (frames_.back().kind) {
            case Frame::Streams: return Slot{Slot::StreamElement};
            case Frame::SideDataList: return Slot{Slot::SideDataElement};
            case Frame::Chapters: return Slot{Slot::ChapterElement};
            case Frame::Skipped: return Slot{Slot::Ignored};
            default: return pending_;
        }
    }

    // A scalar where the slot takes one without keeping it.
    bool accepts_scalar(const Slot& slot) {
        // Field, Format and Streams are missing here on purpose: an unquoted "duration": 12.5
        // therefore rejects the report, while a number given as "codec_name" only leaves that fact
        // absent.
        switch (slot.kind) {
            case Slot::Ignored:
            case Slot::LooseText:
            case Slot::LooseNumber:
            case Slot::Nested:
            case Slot::NestedList:
            case Slot::SideDataElement:
                return true;
            case Slot::ChapterElement: count_chapter(); return true;
            default: return false;
        }
    }

    bool scalar() { return accepts_scalar(take_slot()); }

    bool number(double value) {
        Slot slot = take_slot();
        if (slot.kind == Slot::LooseNumber) {
            *slot.number = value;
            return true;
        }
        return accepts_scalar(slot);
    }

    // A listed member may appear once.
    bool claim(Frame& frame, unsigned bit, Slot slot) {
        // The false travels back through key() and ends the parse, so a strict member given twice
        // spoils the report.
        if (frame.claimed & (1u << bit)) return false;
        frame.claimed |= 1u << bit;
        pending_ = slot;
        return true;
    }

    // The stack cannot be empty here, because each start event either pushed a frame or ended the
    // parse.
    bool pop() {
        frames_.pop_back();
        return true;
    }

    std::vector<Frame> frames_;
    Slot pending_{Slot::Invalid};
    bool chapters_seen_ = false;
};

}  // namespace

std::optional<FfprobeReport> read_ffprobe_report(std::string_view text) {
    ReportReader reader;
    // The last argument asks for strict parsing, which refuses anything but white space after the
    // document. Whatever was read before a failure is dropped with the reader.
    if (!Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json, true)) return std::nullopt;
    return std::move(reader.report);
}

namespace {

// The range is checked before the cast, which would be undefined for a value that does not fit.
// 1920.0 gives 1920, while 1919.5, -1 and NaN give nothing.
std::optional<std::uint32_t> whole_u32(const std::optional<double>& v, bool zero_allowed) {
    if (!v || !(*v >= 0) || *v > 4294967295.0 || std::trunc(*v) != *v) return std::nullopt;
    if (*v == 0 && !zero_allowed) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
}

std::optional<std::string> non_empty(const std::optional<std::string>& t) {
    if (!t || t->empty()) return std::nullopt;
    return t;
}

// An absent disposition counts as not set.
bool flag(const std::optional<double>& v) { return v && *v != 0; }

// "unknown" and "unspecified" say nothing.
std::optional<std::string> told(const std::optional<std::string>& t) {
    if (!t || t->empty() || *t == "unknown" || *t == "unspecified") return std::nullopt;
    return t;
}

// The order matters: the pixel format is read first because depth, chroma and range can follow
// from it, and the dynamic range and interlacing come after the texts they are judged by.
void read_picture_format(const FfprobeStreamFacts& f, MediaStream& s) {
    s.pix_fmt = told(f.pix_fmt);
    if (s.pix_fmt) {
        if (auto layout = pixel_layout(*s.pix_fmt)) {
            s.bit_depth = layout->bit_depth;
            if (!layout->chroma.empty()) s.chroma = layout->chroma;
            // Full range is inferred from the pixel format only when the report has no color_range
            // at all; even an "unknown" there prevents it.
            if (layout->full_range && !f.color_range) s.color_range = "pc";
        }
    }
    // A fallback for when the pixel format did not settle the depth; only 1 to 32 bits are
    // accepted.
    if (!s.bit_depth && f.bits_per_raw_sample)
        if (auto bits = parse_unsigned_rule(*f.bits_per_raw_sample); bits && *bits > 0 && *bits <= 32)
            s.bit_depth = static_cast<std::uint32_t>(*bits);
    if (auto range = told(f.color_range)) s.color_range = range;
    s.color_primaries = told(f.color_primaries);
    s.color_transfer = told(f.color_transfer);
    s.color_space = told(f.color_space);
    s.field_order = told(f.field_order);
    // The mere presence of a profile counts, so a dv_profile of 0 is passed on as true as well.
    s.dynamic_range = dynamic_range_of(s.color_transfer, f.dv_profile.has_value());
    s.interlaced = interlaced_by_field_order(s.field_order);
    s.mastering_display = mastering_display_of(f.hdr);
    s.content_light_level = content_light_level_of(f.hdr);
}

MediaStream media_stream(const FfprobeStream& stream, std::size_t position) {
    const FfprobeStreamFacts& f = stream.facts;
    MediaStream s;
    // Below 2^53 a double holds each whole number exactly, so the cast loses nothing. Otherwise
    // the place in the list serves: an index of 1.5 on the third stream becomes 2.
    const bool whole_index = f.index && *f.index >= 0 && *f.index < 9007199254740992.0 && std::trunc(*f.index) == *f.index;
    s.index = whole_index ? static_cast<std::uint64_t>(*f.index) : position;
    s.kind = stream_kind_from(f.codec_type.value_or(""));
    s.codec = non_empty(f.codec_name);
    s.language = non_empty(f.language);
    s.title = non_empty(f.title);
    s.default_track = flag(f.is_default);
    s.forced = flag(f.forced);
    s.attached_picture = flag(f.attached_pic);
    s.width = whole_u32(f.width, false);
    s.height = whole_u32(f.height, false);
    // The average rate is preferred; r_frame_rate is tried when the average is absent or yields no
    // rate.
    if (f.avg_frame_rate) s.frame_rate = frame_rate_value(*f.avg_frame_rate);
    if (!s.frame_rate && f.r_frame_rate) s.frame_rate = frame_rate_value(*f.r_frame_rate);
    // The display matrix takes precedence over the older tag, which is text and has to be parsed
    // first.
    if (f.rotation) {
        s.rotation = normalized_rotation(*f.rotation);
    } else if (f.rotate) {
        if (auto tagged = parse_float_rule(*f.rotate)) s.rotation = normalized_rotation(*tagged);
    }
    if (f.sample_aspect_ratio) s.sample_aspect_ratio = aspect_ratio(*f.sample_aspect_ratio);
    if (f.display_aspect_ratio) s.display_aspect_ratio = aspect_ratio(*f.display_aspect_ratio);
    s.channels = whole_u32(f.channels, false);
    if (f.sample_rate)
        if (auto rate = parse_unsigned_rule(*f.sample_rate); rate && *rate > 0 && *rate <= 4294967295u)
            s.sample_rate = static_cast<std::uint32_t>(*rate);
    if (stream.bit_rate) s.bitrate_bps = parse_unsigned_rule(*stream.bit_rate);
    s.mime_type = non_empty(f.mimetype);
    // Other kinds of stream keep their picture fields unset, even if the report lists such members
    // for them.
    if (s.kind == StreamKind::Video) read_picture_format(f, s);
    return s;
}

}  // namespace

std::optional<MediaStreams> media_streams_from_report(const FfprobeReport& report) {
    // No list and an empty list stay distinct: the first gives nothing, the second an empty set of
    // streams.
    if (!report.streams) return std::nullopt;
    MediaStreams out;
    out.reserve(report.streams->size());
    for (std::size_t i = 0; i < report.streams->size(); ++i) out.push_back(media_stream((*report.streams)[i], i));
    return out;
}

ProbeResult probe_result_from_report(const FfprobeReport& report) {
    ProbeResult result;
    result.streams = media_streams_from_report(report);
    result.chapter_count = report.chapter_count;
    // Streams and chapters are already set, so a report without "format" still delivers them;
    // duration, size and bitrate then stay absent, with no fallback to the streams.
    if (!report.format) return result;
    const FfprobeFormat& format = *report.format;
    auto parse_float = [](const std::optional<std::string>& t) { return t ? parse_float_rule(*t) : std::nullopt; };
    auto parse_unsigned = [](const std::optional<std::string>& t) { return t ? parse_unsigned_rule(*t) : std::nullopt; };

    result.duration_seconds = parse_float(format.duration);
    // The first stream with a readable duration decides, not the longest one.
    if (!result.duration_seconds && report.streams) {
        for (const auto& stream : *report.streams) {
            if (auto d = parse_float(stream.duration)) {
                result.duration_seconds = d;
                break;
            }
        }
    }

    result.size_bytes = parse_unsigned(format.size);

    result.bitrate_bps = parse_unsigned(format.bit_rate);
    // Without an overall bitrate the streams' own are added up, passing over those without one:
    // 4000000 and 128000 give 4128000.
    if (!result.bitrate_bps && report.streams && !report.streams->empty()) {
        // Saturating: a wrapped sum of hostile values could read as small, or as 0.
        std::uint64_t sum = 0;
        // The builtin stores the wrapped sum even when it overflows, hence the assignment. Once at
        // the maximum, the sum stays there.
        for (const auto& stream : *report.streams)
            if (auto b = parse_unsigned(stream.bit_rate))
                if (__builtin_add_overflow(sum, *b, &sum)) sum = std::numeric_limits<std::uint64_t>::max();
        // A sum of 0 means that no stream told a useful bitrate, so the result stays absent.
        if (sum != 0) result.bitrate_bps = sum;
    }
    return result;
}

}  // namespace mavrix
