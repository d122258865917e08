#pragma once
// The web context and settings of the window's view, in one place: the window benchmark's
// bare WebKit window (the floor any web-view product pays) is built from the same values.
#include <webkit2/webkit2.h>

namespace mavrix::shell::gtk {

// One local page: no memory or disk cache worth keeping, no page kept for going back. Nothing
// of the web's own storage is used either: an ephemeral data manager keeps the network
// process from opening a disk cache and its databases.
inline WebKitWebContext* new_web_context() {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitWebContext* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_set_spell_checking_enabled(context, FALSE);
    return context;
}

inline WebKitSettings* new_web_settings(bool automation) {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, automation);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, automation);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return settings;
}

}  // namespace mavrix::shell::gtk
