/*
 * Keeps three JSON documents in one folder, each holding a version number and a single member: the
 * settings, the startup choice or the preset list. Loads take the file's lock and go through
 * read_document, which parses and checks the content and sets aside what it cannot accept. Saves
 * validate their input, take the same lock and end in write_document, which replaces the document
 * whole. The same readers filter both what a caller passes and what the disk holds. A damaged file
 * is not a failure: it reads as nothing kept, with a notice.
 */
#include "settings/form_settings.hpp"

#include <algorithm>
#include <array>
#include <functional>

#include "host/command_args.hpp"
#include "host/file_lock.hpp"
#include "settings/destination_presets.hpp"
#include "host/text.hpp"
#include "host/user_files.hpp"

namespace fs = std::filesystem;

namespace mavrix {

namespace {

// Compared for equality on reading: raising it without still accepting the old number would have
// every existing file moved aside as damaged.
constexpr int kSettingsFormatVersion = 1;
// Counted in bytes after trimming, not in characters: 41 letters "à" take 82 bytes in UTF-8 and
// are refused.
constexpr std::size_t kMaxPresetName = 80;

// "target-size", "resolution", "loudness" and "quality-target" are written only when set (the form leaves them
// out when empty), "speed" only when not "standard", so settings saved before them read the same.
constexpr std::array<std::string_view, 17> kSettingsKeys{
    "container", "hw",     "vcodec", "acodec",       "vbitrate",        "abitrate",    "rcmode",
    "passes",    "fps",    "audio-policy", "subtitle-policy", "target-size", "resolution",
    "speed",     "loudness",
    "crop",  // "auto" when "Rimuovi bande nere" is ticked; written only then
    "quality-target",
};

// A readable document under "version", or a problem text.
Result<Json> parse_document(const std::string& content) {
    // The last argument turns exceptions off, so malformed text comes back as a discarded value
    // and is tested below.
    Json doc = Json::parse(content, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return fail("non è JSON valido");
    auto version = doc.find("version");
    // The type is tested before get, which would throw on a text; 1.0 and "1" are both refused,
    // since only an integer counts.
    if (version == doc.end() || !version->is_number_integer() || version->get<long long>() != kSettingsFormatVersion)
        return fail("versione del formato non supportata");
    return doc;
}

// Reads one of the files: nothing when missing; a damaged one is moved aside and reported.
Result<std::optional<Json>> read_document(const fs::path& path, const std::function<Result<void>(const Json&)>& check,
                                          std::optional<std::string>& notice) {
    auto content = read_whole_file(path);
    std::string problem;
    // A successful read with an empty inner optional means there is no file, as on a first run, so
    // no notice is set. A failed read goes on to the damaged path below.
    if (content && !content->has_value()) return std::optional<Json>();
    if (content) {
        auto doc = parse_document(**content);
        if (doc) {
            auto checked = check(*doc);
            if (checked) return std::optional<Json>(std::move(doc).value());
            problem = checked.error();
        } else {
            problem = doc.error();
        }
    } else {
        problem = content.error();
    }
    // An unreadable file, bad JSON and a failed check all end here, with the caller's lock held.
    // Once the file has moved, the next read finds none and stays silent, so the notice appears
    // once. If the move fails, the notice says why and the answer is still "nothing kept".
    auto moved = move_aside_damaged(path);
    notice = "File illeggibile (" + path_to_text(path) + ": " + problem + "): " +
             (moved ? "spostato in " + path_to_text(*moved) : "non spostato: " + moved.error()) + ".";
    return std::optional<Json>();
}

// With the file's lock held.
Result<void> write_document(const fs::path& path, const char* member, Json value) {
    // The document is built afresh from the version and one member, so whatever must survive a
    // save has to be inside the value already.
    Json doc = Json::object();
    doc["version"] = kSettingsFormatVersion;
    doc[member] = std::move(value);
    // Needs the lock: without it, a temporary found here could belong to another process in the
    // middle of its write.
    remove_stale_temporaries(path);
    return write_file_atomically(path, doc.dump(2) + "\n");
}

// load_settings dereferences read_settings_object's result untested, and save_settings iterates
// over "settings" as an object. Both rely on this check having passed, so loosening it means
// adding tests there.
Result<void> check_settings_document(const Json& d) {
    auto s = d.find("settings");
    if (s == d.end()) return fail("manca \"settings\"");
    auto read = read_settings_object(*s);
    if (!read) return fail(read.error());
    return {};
}

// How the form starts (see read_startup_choice).
constexpr std::array<std::string_view, 3> kStartupModes{"initial", "last", "preset"};

// Runs the same reader as load_startup, which then dereferences the result without testing it.
Result<void> check_startup_document(const Json& d) {
    auto choice = d.find("startup");
    if (choice == d.end()) return fail("manca \"startup\"");
    auto read = read_startup_choice(*choice);
    if (!read) return fail(read.error());
    return {};
}

bool is_settings_key(std::string_view key) {
    return std::find(kSettingsKeys.begin(), kSettingsKeys.end(), key) != kSettingsKeys.end();
}

// The one place where names are normalised, for saving, deleting, reading the file and the startup
// choice. " Casa " and "Casa" are therefore the same preset everywhere.
std::string preset_name(const std::string& raw) { return std::string(trim(raw)); }

// One bad entry fails the whole list, and so sets the file aside. Skipping it instead would lose
// it for good at the next save, which writes back just what was read. An empty array is valid and
// gives no presets.
Result<std::vector<Preset>> presets_from(const Json& doc) {
    auto list = doc.find("presets");
    if (list == doc.end() || !list->is_array()) return fail("manca l'elenco \"presets\"");
    std::vector<Preset> presets;
    for (const auto& entry : *list) {
        // The contains tests must come first: entry is const, and the const operator[] of
        // nlohmann's JSON requires the key to exist.
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() || !entry.contains("settings"))
            return fail("preset senza nome o impostazioni");
        auto settings = read_settings_object(entry["settings"]);
        if (!settings) return fail(settings.error());
        presets.push_back(Preset{preset_name(entry["name"].get<std::string>()), std::move(settings).value()});
    }
    return presets;
}

Json presets_json(const std::vector<Preset>& presets) {
    Json list = Json::array();
    for (const auto& p : presets) list.push_back(Json{{"name", p.name}, {"settings", p.settings}});
    return list;
}

}  // namespace

std::span<const std::string_view> settings_keys() { return kSettingsKeys; }

// Walks the known keys instead of the given ones, so unknown keys drop out silently and null
// counts as absent. {"container": "mp4", "fps": null, "x": 1} gives {"container": "mp4"}, while
// {"passes": 2} fails because the value is a number; "2" would pass. Whether the form offers a
// given text is not checked.
Result<Json> read_settings_object(const Json& value) {
    if (!value.is_object()) return fail(wrong_type_problem("oggetto", value));
    Json out = Json::object();
    for (std::string_view key : kSettingsKeys) {
        auto it = value.find(std::string(key));
        if (it == value.end() || it->is_null()) continue;
        if (!it->is_string()) return fail("campo \"" + std::string(key) + "\": " + wrong_type_problem("testo", *it));
        out[std::string(key)] = *it;
    }
    return out;
}

// Builds a new object instead of passing the given one on: {"mode": "last", "preset": "Casa"}
// comes back as {"mode": "last"}. With mode "preset" the name is trimmed and must not be empty,
// but nothing checks that such a preset exists, so a kept choice can name one deleted since.
Result<Json> read_startup_choice(const Json& value) {
    if (!value.is_object()) return fail(wrong_type_problem("oggetto", value));
    auto mode = value.find("mode");
    if (mode == value.end() || !mode->is_string() ||
        std::find(kStartupModes.begin(), kStartupModes.end(), mode->get<std::string>()) == kStartupModes.end())
        return fail("campo \"mode\": atteso \"initial\", \"last\" o \"preset\"");
    Json out = {{"mode", *mode}};
    if (*mode != "preset") return out;
    auto name = value.find("preset");
    if (name == value.end() || !name->is_string() || preset_name(name->get<std::string>()).empty())
        return fail("campo \"preset\": atteso il nome di un preset");
    out["preset"] = preset_name(name->get<std::string>());
    return out;
}

// An unknown folder is no error yet: folder_ stays empty and file() turns that into a failure at
// each operation.
SettingsFiles::SettingsFiles(std::optional<fs::path> folder)
    : folder_(folder ? std::move(folder) : user_folder(UserFolder::Config)) {}

Result<fs::path> SettingsFiles::file(const char* name) const {
    if (!folder_) return fail("Cartella delle impostazioni sconosciuta: né XDG_CONFIG_HOME né HOME sono impostate");
    return *folder_ / name;
}

Result<Loaded> SettingsFiles::load_settings() const {
    auto path = file("settings.json");
    if (!path) return fail(path.error());
    auto lock = FileLock::acquire(*path);
    if (!lock) return fail(lock.error());
    // The value stays null when the file is missing or was set aside, which differs from the empty
    // object of a file that keeps no controls.
    Loaded loaded{nullptr, std::nullopt};
    auto doc = read_document(*path, check_settings_document, loaded.notice);
    if (!doc) return fail(doc.error());
    if (*doc) loaded.value = *read_settings_object((**doc)["settings"]);
    return loaded;
}

Result<void> SettingsFiles::save_settings(const Json& settings) const {
    auto path = file("settings.json");
    if (!path) return fail(path.error());
    // Validated before the lock is taken, so refused settings neither wait for another process nor
    // touch the file.
    auto read = read_settings_object(settings);
    if (!read) return fail(read.error());
    // Read before the write, under the lock: what another version (or a newer window) keeps in
    // the file besides the form's controls stays.
    auto lock = FileLock::acquire(*path);
    if (!lock) return fail(lock.error());
    std::optional<std::string> notice;
    auto doc = read_document(*path, check_settings_document, notice);
    if (!doc) return fail(doc.error());
    // The form's own controls come from the caller alone, and just the unknown keys are carried
    // over from the file. With {"fps": "30", "x": "1"} on disk, saving {"container": "mp4"} writes
    // {"container": "mp4", "x": "1"}: "fps" goes because it is a known key left out.
    Json merged = std::move(read).value();
    if (*doc)
        for (auto it = (**doc)["settings"].begin(); it != (**doc)["settings"].end(); ++it)
            if (!is_settings_key(it.key())) merged[it.key()] = it.value();
    return write_document(*path, "settings", std::move(merged));
}

Result<Loaded> SettingsFiles::load_startup() const {
    auto path = file("startup.json");
    if (!path) return fail(path.error());
    auto lock = FileLock::acquire(*path);
    if (!lock) return fail(lock.error());
    Loaded loaded{Json{{"mode", "initial"}}, std::nullopt};
    auto doc = read_document(*path, check_startup_document, loaded.notice);
    if (!doc) return fail(doc.error());
    if (*doc) loaded.value = *read_startup_choice((**doc)["startup"]);
    return loaded;
}

// Does not read the file first, unlike the other saves: the choice is a single value replaced
// whole, so there is nothing to merge.
Result<void> SettingsFiles::save_startup(const Json& choice) const {
    auto read = read_startup_choice(choice);
    if (!read) return fail(read.error());
    auto path = file("startup.json");
    if (!path) return fail(path.error());
    auto lock = FileLock::acquire(*path);
    if (!lock) return fail(lock.error());
    return write_document(*path, "startup", std::move(read).value());
}

// Takes no lock itself; callers must hold the one for presets.json. save_preset and delete_preset
// keep it from this read until their write, so no other process that takes the lock can change the
// list in between.
Result<std::vector<Preset>> SettingsFiles::read_presets(std::optional<std::string>& notice) const {
    auto path = file("presets.json");
    if (!path) return fail(path.error());
    auto doc = read_document(
        *path,
        [](const Json& d) -> Result<void> {
            // Parsed here just as a check, so that a malformed list makes read_document move the
            // file aside; the list returned is built again below.
            auto presets = presets_from(d);
            if (!presets) return fail(presets.error());
            return {};
        },
        notice);
    if (!doc) return fail(doc.error());
    if (!*doc) return std::vector<Preset>{};
    return presets_from(**doc);
}

Result<Loaded> SettingsFiles::list_presets() const {
    auto path = file("presets.json");
    if (!path) return fail(path.error());
    auto lock = FileLock::acquire(*path);
    if (!lock) return fail(lock.error());
    Loaded loaded{Json::array(), std::nullopt};
    auto presets = read_presets(loaded.notice);
    if (!presets) return fail(presets.error());
    loaded.value = presets_json(*presets);
    return loaded;
}

// The name is trimmed before it is compared or measured, and every check of the input comes before
// the lock. Refusing the destinations' names keeps a user's preset from sharing a name with a
// ready-made one.
Result<Loaded> SettingsFiles::save_preset(const std::string& raw_name, const Json& settings) const {
    const std::string name = preset_name(raw_name);
    if (name.empty()) return fail(kPresetNameMissingText);
    if (is_destination_preset(name)) return fail(destination_name_taken_text(name));
    if (name.size() > kMaxPresetName)
        return fail("Il nome del preset è troppo lungo (al massimo " + std::to_string(kMaxPresetName) + " byte)");
    auto read = read_settings_object(settings);
    if (!read) return fail(read.error());
    auto path = file("presets.json");
    if (!path) return fail(path.error());
    auto lock = FileLock::acquire(*path);
    if (!lock) return fail(lock.error());
    Loaded loaded{nullptr, std::nullopt};
    auto presets = read_presets(loaded.notice);
    if (!presets) return fail(presets.error());
    auto it = std::find_if(presets->begin(), presets->end(), [&](const Preset& p) { return p.name == name; });
    // The settings are replaced, not merged: a control missing from the new ones disappears from
    // the preset too.
    if (it != presets->end()) it->settings = *read;
    else presets->push_back(Preset{name, *read});
    // The same value is written and returned, so the caller gets the new list without a second
    // read.
    loaded.value = presets_json(*presets);
    if (auto written = write_document(*path, "presets", loaded.value); !written)
        return fail(written.error());
    return loaded;
}

Result<Loaded> SettingsFiles::delete_preset(const std::string& raw_name) const {
    const std::string name = preset_name(raw_name);
    auto path = file("presets.json");
    if (!path) return fail(path.error());
    auto lock = FileLock::acquire(*path);
    if (!lock) return fail(lock.error());
    Loaded loaded{nullptr, std::nullopt};
    auto presets = read_presets(loaded.notice);
    if (!presets) return fail(presets.error());
    auto before = presets->size();
    // Removes every entry of that name, since a file edited by hand may hold duplicates.
    std::erase_if(*presets, [&](const Preset& p) { return p.name == name; });
    // An unchanged size means nothing matched, and the file is not written. Destinations are
    // considered only now, so an entry of the user's file that bears a destination's name can
    // still be deleted.
    if (presets->size() == before) return fail(is_destination_preset(name) ? kDestinationPresetDeleteText : kPresetNotFoundText);
    loaded.value = presets_json(*presets);
    if (auto written = write_document(*path, "presets", loaded.value); !written)
        return fail(written.error());
    return loaded;
}

}  // namespace mavrix
