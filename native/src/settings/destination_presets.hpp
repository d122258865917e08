#pragma once
// Ready-made presets for common destinations: listed before the user's own, never deleted or
// replaced, and filling the form as a user's preset does (a settings object of the form's
// controls). The acceleration is the machine's business: no destination names it.
#include <span>
#include <string_view>
#include <utility>

#include "host/json.hpp"

namespace mavrix {

inline constexpr const char* kDestinationPresetDeleteText = "I preset predefiniti non si possono eliminare";

using SettingPair = std::pair<std::string_view, std::string_view>;

struct DestinationPreset {
    std::string_view name;
    std::span<const SettingPair> settings;  // control id -> value, every control but "hw"
};

std::span<const DestinationPreset> destination_presets();

bool is_destination_preset(std::string_view name);

// "“Web 1080p (MP4, H.264)” è un preset predefinito: salva la copia con un altro nome"
std::string destination_name_taken_text(std::string_view name);

// [{ "name", "settings" }, …] in the table's order.
Json destination_presets_json();

}  // namespace mavrix
