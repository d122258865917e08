// "Apri cartella": the output's folder goes to the desktop's handler for folders (the file
// manager), the way the link opener hands a web address to the browser: both through launch_uri.
#include <cstdio>

#include "shell/gtk/runtime.hpp"

namespace mavrix::shell::gtk {

Result<void> ShellApp::open_folder(const std::filesystem::path& folder) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
    if (!uri) {
        std::string text = std::string("Impossibile aprire la cartella: ") + error->message;
        g_error_free(error);
        return fail(text);
    }
    // Any thread: the launch itself happens on the main loop.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            launch_uri(static_cast<const char*>(data), "impossibile aprire la cartella");
            return G_SOURCE_REMOVE;
        },
        uri, g_free);
    return {};
}

void launch_uri(const char* uri, const char* failure) {
    g_app_info_launch_default_for_uri_async(
        uri, nullptr, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
                std::fprintf(stderr, "mavrix-video-converter: %s: %s\n", static_cast<const char*>(data),
                             error->message);
                g_error_free(error);
            }
        },
        const_cast<char*>(failure));
}

}  // namespace mavrix::shell::gtk
