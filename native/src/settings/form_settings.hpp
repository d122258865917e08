#pragma once
// The form's remembered settings and the named presets, kept as readable JSON in the user's
// configuration folder ($XDG_CONFIG_HOME/mavrix-video-converter/): settings.json holds what the
// form had at the last start of a conversion, presets.json the presets in the order they were
// made. A settings object maps the form's control ids to their values (texts); input, output
// and trim are never part of it. Each file is read and written under its lock (host/file_lock),
// and every change reads the file first, so no change of another process is lost.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/json.hpp"
#include "host/result.hpp"

namespace mavrix {

inline constexpr const char* kPresetNameMissingText = "Il nome del preset non può essere vuoto";
inline constexpr const char* kPresetNotFoundText = "Preset non trovato";

// The controls a settings object may name, as the page's element ids.
std::span<const std::string_view> settings_keys();

// Keeps the known keys whose values are texts; the failure names the first known key whose value
// is not a text (or a value that is not an object).
Result<Json> read_settings_object(const Json& value);

// How the form starts: { "mode": "initial" } (the page's own choices), { "mode": "last" } (the
// settings of the last start of a conversion) or { "mode": "preset", "preset": name }. Kept in
// startup.json; nothing kept reads as "initial". The failure names what is wrong.
Result<Json> read_startup_choice(const Json& value);

struct Preset {
    std::string name;
    Json settings;
};

// Answers read from the user's files; notice reports once a damaged file moved aside.
struct Loaded {
    Json value;  // the settings object or null; or the presets list
    std::optional<std::string> notice;
};

class SettingsFiles {
public:
    // The folder is $XDG_CONFIG_HOME/mavrix-video-converter unless given.
    explicit SettingsFiles(std::optional<std::filesystem::path> folder = std::nullopt);

    Result<Loaded> load_settings() const;
    Result<void> save_settings(const Json& settings) const;

    // value: the choice; a damaged file reads as "initial" and is reported.
    Result<Loaded> load_startup() const;
    Result<void> save_startup(const Json& choice) const;

    Result<Loaded> list_presets() const;  // value: [{ "name", "settings" }, …]
    // A preset of the same name (after trimming) is replaced in place; a new one goes last.
    // Both answer the presets as they are now, like list_presets.
    Result<Loaded> save_preset(const std::string& name, const Json& settings) const;
    Result<Loaded> delete_preset(const std::string& name) const;

private:
    Result<std::filesystem::path> file(const char* name) const;
    Result<std::vector<Preset>> read_presets(std::optional<std::string>& notice) const;

    std::optional<std::filesystem::path> folder_;
};

}  // namespace mavrix
