/*
 * Builds the table of commands that load and save the form's settings, the presets and the startup
 * choice. Each handler makes its own SettingsFiles for the call and ignores the app, so nothing is
 * kept in memory between commands. Arguments are decoded before a save or delete is called, so a
 * bad one leaves the files as they were. The preset commands all answer through presets_outcome,
 * so after a change the page gets the list in the same form as from preset_list.
 */
#include "commands/routes.hpp"
#include "host/command_args.hpp"
#include "settings/destination_presets.hpp"
#include "settings/form_settings.hpp"

namespace mavrix {

namespace {

// { "<member>": value, "notice": text or null }
Json loaded_answer(const char* member, const Loaded& loaded) {
    Json answer = Json::object();
    answer[member] = loaded.value;
    // The key is always present, null when there is nothing to tell, so the page can read it
    // without testing for it.
    answer["notice"] = loaded.notice ? Json(*loaded.notice) : Json(nullptr);
    return answer;
}

Result<Json> arg_settings(const Json& args, const char* command) {
    auto raw = arg_value(args, command, "settings");
    if (!raw) return fail(raw.error());
    auto settings = read_settings_object(**raw);
    if (!settings) return fail(argument_failure_text(command, "settings", settings.error()));
    return settings;
}

// The user's presets, and the ready-made ones for destinations that are listed before them.
CommandOutcome presets_outcome(const Result<Loaded>& loaded) {
    // The destinations are added only to a successful load; a failure passes through as its text
    // alone.
    return from_result(loaded, [](const Loaded& l) {
        Json answer = loaded_answer("presets", l);
        answer["destinations"] = destination_presets_json();
        return answer;
    });
}

}  // namespace

Routes settings_routes() {
    return {
        {"settings_load", [](const AppPtr&, const Json&) {
             const SettingsFiles files;
             // Loaded first, so a failure here ends the command before the settings are read.
             auto startup = files.load_startup();
             if (!startup) return CommandOutcome::failed(startup.error());
             // Capturing by reference works because from_result calls the lambda before it
             // returns. With notices "A" for the settings and "B" for the startup choice the
             // answer says "A B"; with only one of them it says that one, and with neither it
             // stays null.
             return from_result(files.load_settings(), [&startup](const Loaded& l) {
                 Json answer = loaded_answer("settings", l);
                 answer["startup"] = startup->value;
                 // Both files may have been moved aside: each is told.
                 if (startup->notice)
                     answer["notice"] = l.notice ? *l.notice + " " + *startup->notice : *startup->notice;
                 return answer;
             });
         }},
        {"settings_save", [](const AppPtr&, const Json& args) {
             auto settings = arg_settings(args, "settings_save");
             if (!settings) return CommandOutcome::failed(settings.error());
             return from_void(SettingsFiles().save_settings(*settings));
         }},
        {"preset_list", [](const AppPtr&, const Json&) { return presets_outcome(SettingsFiles().list_presets()); }},
        {"preset_save", [](const AppPtr&, const Json& args) {
             // Both the name and the settings must decode before save_preset is called.
             auto name = arg_text(args, "preset_save", "name");
             if (!name) return CommandOutcome::failed(name.error());
             auto settings = arg_settings(args, "preset_save");
             if (!settings) return CommandOutcome::failed(settings.error());
             return presets_outcome(SettingsFiles().save_preset(*name, *settings));
         }},
        {"preset_delete", [](const AppPtr&, const Json& args) {
             auto name = arg_text(args, "preset_delete", "name");
             if (!name) return CommandOutcome::failed(name.error());
             return presets_outcome(SettingsFiles().delete_preset(*name));
         }},
        {"startup_save", [](const AppPtr&, const Json& args) {
             auto raw = arg_value(args, "startup_save", "startup");
             if (!raw) return CommandOutcome::failed(raw.error());
             // The decoder's error is wrapped with the command and key, which it is not given.
             auto choice = read_startup_choice(**raw);
             if (!choice) return CommandOutcome::failed(argument_failure_text("startup_save", "startup", choice.error()));
             return from_void(SettingsFiles().save_startup(*choice));
         }},
    };
}

}  // namespace mavrix
