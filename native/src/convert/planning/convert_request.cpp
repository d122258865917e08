/*
 * Turns the JSON of one conversion into a ConvertRequest and back, and tells which member names
 * belong to it. Decoding takes the six required texts first, then unescapes the two paths, then
 * reads the optional members, the track choice and, for an object, the members that exist by name
 * only. Each step goes through take, which stores the value or keeps the error text, so the first
 * problem met is the one reported. Types, integer ranges and the few fixed words are checked here;
 * whether a container exists or a trim end follows its start is not. kNames ties both directions
 * together, because its positions serve as array indexes and as object keys.
 */
#include "convert/planning/convert_request.hpp"

#include <cmath>
#include <limits>
#include <string_view>

#include "host/command_args.hpp"
#include "host/path_text.hpp"

namespace mavrix {

namespace {

constexpr std::size_t kMemberCount = 13;
// The thirteen values plus the three of the track choice, at positions 13, 14 and 15.
constexpr std::size_t kMemberCountWithTracks = 16;

std::string member_problem(std::string_view member, std::string_view problem) {
    return "campo \"" + std::string(member) + "\": " + std::string(problem);
}

// Numbers are shown as written, other values by their type.
std::string received(const Json& v) { return v.is_number() ? v.dump() : json_type_name(v); }

Result<std::string> decode_text(std::string_view member, const Json& v) {
    if (!v.is_string()) return fail(member_problem(member, wrong_type_problem("testo", v)));
    return v.get<std::string>();
}

Result<std::optional<std::string>> decode_optional_text(std::string_view member, const Json& v) {
    if (v.is_null()) return std::optional<std::string>();
    if (!v.is_string()) return fail(member_problem(member, wrong_type_problem("testo o null", v)));
    return std::optional<std::string>(v.get<std::string>());
}

// A whole JSON number within [0, max]; fractions, negatives and larger values fail.
template <class U>
Result<std::optional<U>> decode_optional_unsigned(std::string_view member, const Json& v, std::string_view expected) {
    // Null gives an empty optional inside a successful result, which keeps "not given" apart from
    // a failure.
    if (v.is_null()) return std::optional<U>();
    constexpr auto kMax = std::numeric_limits<U>::max();
    auto bad = [&] { return fail(member_problem(member, "atteso " + std::string(expected) + ", ricevuto " + received(v))); };
    // The JSON library keeps unsigned, signed and floating numbers as separate kinds, so each is
    // compared in its own type before the narrowing cast. For an 8-bit member 255 passes and 256
    // fails here, where a bare cast would have turned it into 0.
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > kMax) return bad();
        return std::optional<U>(static_cast<U>(n));
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        // The sign is tested first: converted to unsigned, -1 would become a huge number and the
        // test would no longer say why it fails.
        if (n < 0 || static_cast<std::uint64_t>(n) > kMax) return bad();
        return std::optional<U>(static_cast<U>(n));
    }
    if (v.is_number_float()) {
        double d = v.get<double>();
        // 2.0 is taken as 2, while 2.5 fails because its truncation is 2. The negated range test
        // also refuses a NaN, which compares false with everything. The maximum converts to double
        // exactly for the 8-bit and 32-bit types used here; a 64-bit one would be rounded up and
        // let through a value too large to cast.
        if (!(d >= 0 && d <= static_cast<double>(kMax)) || std::trunc(d) != d) return bad();
        return std::optional<U>(static_cast<U>(d));
    }
    return bad();
}

Result<std::optional<double>> decode_optional_float(std::string_view member, const Json& v) {
    if (v.is_null()) return std::optional<double>();
    // Any JSON number is taken, whole or negative ones included; no range is applied here.
    if (!v.is_number()) return fail(member_problem(member, wrong_type_problem("numero o null", v)));
    return std::optional<double>(v.get<double>());
}

// Member names in table order, which is also the order of the array form.
constexpr const char* kNames[kMemberCount] = {
    "input_path",         "output_path",        "container",  "hw",        "vcodec",
    "acodec",             "video_bitrate_kbps", "audio_bitrate_kbps", "rate_control", "pass_count",
    "framerate",          "trim_start_seconds", "trim_end_seconds",
};

// Members beside the thirteen, by name only.
constexpr const char* kTargetSizeName = "target_size_mb";
constexpr const char* kMaxHeightName = "max_height";
constexpr const char* kSpeedName = "speed";
constexpr const char* kLoudnessName = "loudness_lufs";
constexpr const char* kQualityTargetName = "quality_target";

// A name of kEncoderSpeedNames; null is Standard. Refused here, before any tool runs.
Result<EncoderSpeed> decode_speed(const Json& v) {
    if (v.is_null()) return EncoderSpeed::Standard;
    if (!v.is_string()) return fail(member_problem(kSpeedName, wrong_type_problem("testo o null", v)));
    if (auto speed = encoder_speed_from_name(v.get<std::string>())) return *speed;
    std::string allowed;
    // Joins the names for the error text with commas and a final "o", so three names would read
    // "a", "b" o "c", each quoted by its JSON form.
    for (std::size_t i = 0; i < kEncoderSpeedNames.size(); ++i)
        allowed += (i == 0 ? "" : i + 1 == kEncoderSpeedNames.size() ? " o " : ", ") + Json(kEncoderSpeedNames[i]).dump();
    // As JSON, so that the value shows where it ends; bytes that are not UTF-8 do not throw.
    const std::string got = v.dump(-1, ' ', false, Json::error_handler_t::replace);
    return fail(member_problem(kSpeedName, "atteso " + allowed + ", ricevuto " + got));
}

constexpr const char* kCropName = "crop";

// "crop": absent or null is "none"; only the two words are taken.
Result<bool> decode_crop(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_string() && v.get<std::string>() == "none") return false;
    if (v.is_string() && v.get<std::string>() == "auto") return true;
    const std::string got = v.is_string() ? "\"" + v.get<std::string>() + "\"" : received(v);
    return fail(member_problem(kCropName, "atteso \"none\" o \"auto\", ricevuto " + got));
}

// The value of member i: by name in an object (null when missing), by position in an array.
const Json* member(const Json& value, std::size_t i) {
    // Indexing by position relies on decode_convert_request having accepted only arrays of 13 or
    // 16 values, so i below 13 is always inside. An array never yields a null pointer; a JSON null
    // in it is returned as a value.
    if (value.is_array()) return &value[i];
    auto it = value.find(kNames[i]);
    return it == value.end() ? nullptr : &*it;
}

// Moves the value into place and returns true, or copies the error text and returns false with the
// target untouched. Returning bool lets the callers chain many members with || and stop at the
// first failure.
template <class T>
bool take(Result<T> r, T& into, std::string& error) {
    if (!r) {
        error = r.error();
        return false;
    }
    into = std::move(r).value();
    return true;
}

}  // namespace

Result<ConvertRequest> decode_convert_request(const Json& value) {
    // Arrays of 14 or 15 values are refused as well, so the track choice comes by position either
    // whole or not at all.
    if (!(value.is_object() ||
          (value.is_array() && (value.size() == kMemberCount || value.size() == kMemberCountWithTracks)))) {
        std::string got = value.is_array() ? "array di " + std::to_string(value.size()) + " valori" : json_type_name(value);
        return fail("atteso un oggetto o un array di 13 valori, ricevuto " + got);
    }
    ConvertRequest r;
    std::string error;

    // Required texts, in table order: the first missing one is named.
    std::string* required[] = {&r.input_path, &r.output_path, &r.container, &r.hw, &r.vcodec, &r.acodec};
    // The order of required must match the first six of kNames, since i picks both the name and
    // the target. A missing member and a null one fail differently: null reaches decode_text and
    // is reported as a wrong type.
    for (std::size_t i = 0; i < std::size(required); ++i) {
        const Json* v = member(value, i);
        if (!v) return fail("campo \"" + std::string(kNames[i]) + "\" mancante");
        if (!take(decode_text(kNames[i], *v), *required[i], error)) return fail(error);
    }
    // Only input_path and output_path, the first two, are escaped. They are converted after all
    // six texts were read, so a missing "acodec" is reported before a badly escaped path.
    for (std::size_t i = 0; i < 2; ++i) {
        auto bytes = path_from_json_text(*required[i]);
        if (!bytes) return fail(member_problem(kNames[i], bytes.error()));
        *required[i] = std::move(bytes).value();
    }

    // Optional members: missing and null both count as absent.
    static const Json kNull = nullptr;
    auto opt = [&](std::size_t i) -> const Json& {
        const Json* v = member(value, i);
        return v ? *v : kNull;
    };
    constexpr const char* kU32 = "intero senza segno a 32 bit";
    // The numbers are positions in kNames and must move with it. Evaluation stops at the first
    // member that fails, and the partly filled request is dropped with the return.
    if (!take(decode_optional_unsigned<std::uint32_t>(kNames[6], opt(6), kU32), r.video_bitrate_kbps, error) ||
        !take(decode_optional_unsigned<std::uint32_t>(kNames[7], opt(7), kU32), r.audio_bitrate_kbps, error) ||
        !take(decode_optional_text(kNames[8], opt(8)), r.rate_control, error) ||
        !take(decode_optional_unsigned<std::uint8_t>(kNames[9], opt(9), "intero senza segno a 8 bit"), r.pass_count,
              error) ||
        !take(decode_optional_text(kNames[10], opt(10)), r.framerate, error) ||
        !take(decode_optional_float(kNames[11], opt(11)), r.trim_start_seconds, error) ||
        !take(decode_optional_float(kNames[12], opt(12)), r.trim_end_seconds, error))
        return fail(error);

    // The track choice: by name, or the three values after the thirteen.
    auto extra = [&](std::size_t i, const char* name) -> const Json& {
        // An array of 13 values ends before position 13, so all three track members read as null,
        // just as when an object leaves them out.
        if (value.is_array()) return value.size() > i ? value[i] : kNull;
        auto it = value.find(name);
        return it == value.end() ? kNull : *it;
    };
    if (!take(decode_track_list(kAudioTracksMember, extra(13, kAudioTracksMember)), r.tracks.audio_tracks, error) ||
        !take(decode_track_list(kSubtitleTracksMember, extra(14, kSubtitleTracksMember)), r.tracks.subtitle_tracks,
              error) ||
        !take(decode_optional_flag(kKeepChaptersMetadataMember, extra(15, kKeepChaptersMetadataMember)),
              r.tracks.keep_chapters_metadata, error))
        return fail(error);
    // The size and the height: by name only.
    if (value.is_object()) {
        // An array skips this block and keeps the defaults of ConvertRequest: no size, height,
        // loudness or quality target, Standard speed and no crop.
        auto named = [&](const char* name) -> const Json& {
            auto it = value.find(name);
            return it == value.end() ? kNull : *it;
        };
        if (!take(decode_optional_float(kTargetSizeName, named(kTargetSizeName)), r.target_size_mb, error) ||
            !take(decode_optional_unsigned<std::uint32_t>(kMaxHeightName, named(kMaxHeightName), kU32), r.max_height,
                  error) ||
            !take(decode_speed(named(kSpeedName)), r.speed, error) ||
            !take(decode_optional_float(kLoudnessName, named(kLoudnessName)), r.loudness_lufs, error) ||
            !take(decode_crop(named(kCropName)), r.crop_auto, error))
            return fail(error);
        if (!take(decode_optional_float(kQualityTargetName, named(kQualityTargetName)), r.quality_target, error))
            return fail(error);
    }
    // Object members with other names were never looked at, so they cause no failure here;
    // is_convert_request_member can tell them apart.
    return r;
}

Json to_json(const ConvertRequest& r) {
    auto optional = [](const auto& v) { return v ? Json(*v) : Json(nullptr); };
    Json j = Json::object();
    // Paths are held as bytes and go out escaped, the reverse of path_from_json_text in the
    // decoder; writing the bytes directly would break the way back.
    j[kNames[0]] = path_to_json_text(r.input_path);
    j[kNames[1]] = path_to_json_text(r.output_path);
    j[kNames[2]] = r.container;
    j[kNames[3]] = r.hw;
    j[kNames[4]] = r.vcodec;
    j[kNames[5]] = r.acodec;
    // The optional members among the thirteen are written even when absent, as null, so the object
    // always has all thirteen names.
    j[kNames[6]] = optional(r.video_bitrate_kbps);
    j[kNames[7]] = optional(r.audio_bitrate_kbps);
    j[kNames[8]] = optional(r.rate_control);
    j[kNames[9]] = r.pass_count ? Json(static_cast<unsigned>(*r.pass_count)) : Json(nullptr);
    j[kNames[10]] = optional(r.framerate);
    j[kNames[11]] = optional(r.trim_start_seconds);
    j[kNames[12]] = optional(r.trim_end_seconds);
    // From here on a member is written only when it differs from its default. The decoder reads a
    // missing name as that same default, so nothing is lost on the way back.
    if (r.tracks.audio_tracks) j[kAudioTracksMember] = track_list_json(r.tracks.audio_tracks);
    if (r.tracks.subtitle_tracks) j[kSubtitleTracksMember] = track_list_json(r.tracks.subtitle_tracks);
    if (r.tracks.keep_chapters_metadata) j[kKeepChaptersMetadataMember] = *r.tracks.keep_chapters_metadata;
    if (r.target_size_mb) j[kTargetSizeName] = *r.target_size_mb;
    if (r.max_height) j[kMaxHeightName] = *r.max_height;
    if (r.speed != EncoderSpeed::Standard) j[kSpeedName] = encoder_speed_name(r.speed);
    if (r.loudness_lufs) j[kLoudnessName] = *r.loudness_lufs;
    if (r.crop_auto) j[kCropName] = "auto";
    if (r.quality_target) j[kQualityTargetName] = *r.quality_target;
    return j;
}

bool is_convert_request_member(std::string_view name) {
    for (const char* known : kNames)
        if (name == known) return true;
    // A member read by name outside kNames has to be listed here too, besides its decoding and its
    // line in to_json, or this function will deny a name the decoder takes.
    for (const char* beside : {kAudioTracksMember, kSubtitleTracksMember, kKeepChaptersMetadataMember, kTargetSizeName,
                               kMaxHeightName, kSpeedName, kLoudnessName, kCropName, kQualityTargetName})
        if (name == beside) return true;
    return false;
}

}  // namespace mavrix
