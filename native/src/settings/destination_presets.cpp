/*
 * Holds a fixed table of four presets built at compile time, and answers from it: the table
 * itself, whether a name belongs to it, the refusal text for such a name, and its JSON form. The
 * preset files' code uses the name check to refuse a save and to choose the text of a failed
 * delete. Nothing changes at run time, so the functions need no lock and no order of calls.
 */
#include "settings/destination_presets.hpp"

#include <array>
#include <string>

namespace mavrix {

namespace {

// Every control a destination decides, so that choosing one after another leaves nothing of
// the first behind. An empty value is the control's empty choice ("Originale", no size, no
// bitrate: the encoder's constant quality, no crop).
constexpr std::array<SettingPair, 14> kWeb1080{{
    {"container", "mp4"}, {"vcodec", "h264"}, {"acodec", "aac"}, {"vbitrate", "5000"}, {"abitrate", "160"},
    {"rcmode", "vbr"}, {"passes", "1"}, {"fps", ""}, {"target-size", ""}, {"resolution", "1080"},
    {"speed", "standard"},
    {"loudness", ""},
    {"crop", ""},
    {"quality-target", ""},
}};
// The one table with a target size: its video bitrate stays empty and it asks for two passes.
constexpr std::array<SettingPair, 14> kLightShare{{
    {"container", "mp4"}, {"vcodec", "h264"}, {"acodec", "aac"}, {"vbitrate", ""}, {"abitrate", "128"},
    {"rcmode", "vbr"}, {"passes", "2"}, {"fps", ""}, {"target-size", "25"}, {"resolution", "720"},
    {"speed", "standard"},
    {"loudness", ""},
    {"crop", ""},
    {"quality-target", ""},
}};
constexpr std::array<SettingPair, 14> kArchive{{
    {"container", "mkv"}, {"vcodec", "hevc"}, {"acodec", "copy"}, {"vbitrate", ""}, {"abitrate", ""},
    {"rcmode", "vbr"}, {"passes", "1"}, {"fps", ""}, {"target-size", ""}, {"resolution", ""},
    {"speed", "standard"},
    {"loudness", ""},
    {"crop", ""},
    {"quality-target", ""},
}};
constexpr std::array<SettingPair, 14> kCompatible{{
    {"container", "mp4"}, {"vcodec", "h264"}, {"acodec", "aac"}, {"vbitrate", ""}, {"abitrate", "192"},
    {"rcmode", "vbr"}, {"passes", "1"}, {"fps", "30"}, {"target-size", ""}, {"resolution", ""},
    {"speed", "standard"},
    {"loudness", ""},
    {"crop", ""},
    {"quality-target", ""},
}};

// The spans point into the arrays above, whose static storage keeps them valid for the whole run.
// The 14 in each array's type rejects an extra pair at compile time, but a forgotten one would
// leave a pair with an empty key.
constexpr std::array<DestinationPreset, 4> kDestinations{{
    {"Web 1080p (MP4, H.264)", kWeb1080},
    {"Condivisione leggera (MP4, 720p, 25 MB)", kLightShare},
    {"Archivio (MKV, HEVC, qualità costante)", kArchive},
    {"Compatibilità massima (MP4, H.264, AAC, 30 fps)", kCompatible},
}};

}  // namespace

std::span<const DestinationPreset> destination_presets() { return kDestinations; }

// Compares byte for byte, so case and outer spaces count; save_preset and delete_preset trim the
// name before asking.
bool is_destination_preset(std::string_view name) {
    for (const auto& preset : kDestinations)
        if (preset.name == name) return true;
    return false;
}

std::string destination_name_taken_text(std::string_view name) {
    return "“" + std::string(name) + "” è un preset predefinito: salva la copia con un altro nome";
}

Json destination_presets_json() {
    Json list = Json::array();
    for (const auto& preset : kDestinations) {
        Json settings = Json::object();
        for (const auto& [key, value] : preset.settings) settings[std::string(key)] = std::string(value);
        list.push_back(Json{{"name", std::string(preset.name)}, {"settings", std::move(settings)}});
    }
    return list;
}

}  // namespace mavrix
