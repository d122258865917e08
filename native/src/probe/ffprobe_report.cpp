#include "probe/ffprobe_report.hpp"

#include <cstdint>
#include <limits>

#include "host/json.hpp"
#include "probe/number_rules.hpp"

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

    FfprobeReport report;
    bool root_seen = false;

    bool null() {
        switch (take_slot().kind) {
            case Slot::Field:
            case Slot::Ignored:
            case Slot::Format:   // null is absent
            case Slot::Streams:
                return true;
            default:
                return false;
        }
    }
    bool boolean(bool) { return scalar(); }
    bool number_integer(number_integer_t) { return scalar(); }
    bool number_unsigned(number_unsigned_t) { return scalar(); }
    bool number_float(number_float_t, const string_t&) { return scalar(); }
    bool binary(binary_t&) { return scalar(); }

    bool string(string_t& value) {
        Slot slot = take_slot();
        if (slot.kind == Slot::Field) {
            *slot.field = std::move(value);
            return true;
        }
        return slot.kind == Slot::Ignored;
    }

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
            case Slot::Ignored: frames_.push_back({Frame::Skipped}); return true;
            default: return false;
        }
    }

    bool start_array(std::size_t) {
        Slot slot = take_slot();
        switch (slot.kind) {
            case Slot::Streams:
                report.streams.emplace();
                frames_.push_back({Frame::Streams});
                return true;
            case Slot::Ignored: frames_.push_back({Frame::Skipped}); return true;
            default: return false;
        }
    }

    bool end_object() { return pop(); }
    bool end_array() { return pop(); }

    bool key(string_t& name) {
        Frame& frame = frames_.back();
        pending_ = Slot{Slot::Ignored};
        switch (frame.kind) {
            case Frame::Root:
                if (name == "format") return claim(frame, 0, Slot{Slot::Format});
                if (name == "streams") return claim(frame, 1, Slot{Slot::Streams});
                return true;
            case Frame::Format: {
                auto& f = *report.format;
                if (name == "duration") return claim(frame, 0, Slot{Slot::Field, &f.duration});
                if (name == "size") return claim(frame, 1, Slot{Slot::Field, &f.size});
                if (name == "bit_rate") return claim(frame, 2, Slot{Slot::Field, &f.bit_rate});
                return true;
            }
            case Frame::Stream: {
                auto& s = report.streams->back();
                if (name == "duration") return claim(frame, 0, Slot{Slot::Field, &s.duration});
                if (name == "bit_rate") return claim(frame, 1, Slot{Slot::Field, &s.bit_rate});
                return true;
            }
            default: return true;
        }
    }

    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

private:
    struct Slot {
        enum Kind { Root, Format, Streams, StreamElement, Field, Ignored, Invalid } kind;
        std::optional<std::string>* field = nullptr;
    };
    struct Frame {
        enum Kind { Root, Format, Streams, Stream, Skipped } kind;
        unsigned claimed = 0;  // bit per listed member already given
    };

    // What the value now starting fills.
    Slot take_slot() {
        if (frames_.empty()) {
            if (root_seen) return Slot{Slot::Invalid};
            root_seen = true;
            return Slot{Slot::Root};
        }
        switch (frames_.back().kind) {
            case Frame::Streams: return Slot{Slot::StreamElement};
            case Frame::Skipped: return Slot{Slot::Ignored};
            default: return pending_;
        }
    }

    bool scalar() {
        Slot slot = take_slot();
        return slot.kind == Slot::Ignored;
    }

    // A listed member may appear once.
    bool claim(Frame& frame, unsigned bit, Slot slot) {
        if (frame.claimed & (1u << bit)) return false;
        frame.claimed |= 1u << bit;
        pending_ = slot;
        return true;
    }

    bool pop() {
        frames_.pop_back();
        return true;
    }

    std::vector<Frame> frames_;
    Slot pending_{Slot::Invalid};
};

}  // namespace

std::optional<FfprobeReport> read_ffprobe_report(std::string_view text) {
    ReportReader reader;
    if (!Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json, true)) return std::nullopt;
    return std::move(reader.report);
}

ProbeResult probe_result_from_report(const FfprobeReport& report) {
    ProbeResult result;
    if (!report.format) return result;
    const FfprobeFormat& format = *report.format;
    auto parse_float = [](const std::optional<std::string>& t) { return t ? parse_float_rule(*t) : std::nullopt; };
    auto parse_unsigned = [](const std::optional<std::string>& t) { return t ? parse_unsigned_rule(*t) : std::nullopt; };

    result.duration_seconds = parse_float(format.duration);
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
    if (!result.bitrate_bps && report.streams && !report.streams->empty()) {
        // Saturating: a wrapped sum of hostile values could read as small, or as 0.
        std::uint64_t sum = 0;
        for (const auto& stream : *report.streams)
            if (auto b = parse_unsigned(stream.bit_rate))
                if (__builtin_add_overflow(sum, *b, &sum)) sum = std::numeric_limits<std::uint64_t>::max();
        if (sum != 0) result.bitrate_bps = sum;
    }
    return result;
}

}  // namespace mavrix
