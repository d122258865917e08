#pragma once
// Which tracks of the input a conversion keeps: the request's optional members. An absent
// member means "all" (and chapters and metadata kept), so a request of an older caller keeps
// every track.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "host/json.hpp"
#include "host/result.hpp"

namespace mavrix {

struct TrackChoice {
    std::optional<std::vector<std::uint64_t>> audio_tracks;     // stream indexes of the file
    std::optional<std::vector<std::uint64_t>> subtitle_tracks;  // stream indexes of the file
    std::optional<bool> keep_chapters_metadata;
    bool operator==(const TrackChoice&) const = default;
    // True when every member is absent: the request chooses nothing.
    bool all() const { return !audio_tracks && !subtitle_tracks && !keep_chapters_metadata; }
};

inline constexpr const char* kAudioTracksMember = "audio_tracks";
inline constexpr const char* kSubtitleTracksMember = "subtitle_tracks";
inline constexpr const char* kKeepChaptersMetadataMember = "keep_chapters_metadata";

// null or a list of whole numbers of 0 or more; the failure names the member ("campo \"…\": …").
Result<std::optional<std::vector<std::uint64_t>>> decode_track_list(std::string_view member, const Json& value);
Result<std::optional<bool>> decode_optional_flag(std::string_view member, const Json& value);

Json track_list_json(const std::optional<std::vector<std::uint64_t>>& tracks);

}  // namespace mavrix
