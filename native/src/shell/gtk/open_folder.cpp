// "Apri cartella": the output's folder goes to the desktop's handler for folders (the file
// manager), the way the link opener hands a web address to the browser: both through launch_uri.
// The folder's launch is waited for, so that a desktop without a file manager is told in the
// window (the command's failure), not only on standard error.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "host/text.hpp"
#include "host/test_timeouts.hpp"
#include "shell/gtk/runtime.hpp"

namespace mavrix::shell::gtk {

namespace {

// How long the command waits for the handler to be started; a launch still under way after it
// is taken as begun.
constexpr std::chrono::milliseconds kLaunchWait{10000};

// One launch's end, shared by the waiting command and the main loop's callback.
struct FolderLaunch {
    explicit FolderLaunch(std::string u) : uri(std::move(u)) {}
    const std::string uri;
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::string error;  // the desktop's reason, empty after a success
};

using LaunchPtr = std::shared_ptr<FolderLaunch>;

void launch_on_main_loop(LaunchPtr launch) {
    auto* held = new LaunchPtr(std::move(launch));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* mine = static_cast<LaunchPtr*>(data);
            g_app_info_launch_default_for_uri_async(
                (*mine)->uri.c_str(), nullptr, nullptr,
                [](GObject*, GAsyncResult* result, gpointer pending) {
                    auto* launch = static_cast<LaunchPtr*>(pending);
                    GError* error = nullptr;
                    std::string reason;
                    if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
                        reason = error->message;
                        g_error_free(error);
                    }
                    {
                        std::lock_guard<std::mutex> lock((*launch)->mutex);
                        (*launch)->error = reason;
                        (*launch)->done = true;
                    }
                    (*launch)->ended.notify_all();
                    delete launch;
                },
                new LaunchPtr(*mine));
            delete mine;
            return G_SOURCE_REMOVE;
        },
        held, nullptr);
}

}  // namespace

Result<void> ShellApp::open_folder(const std::filesystem::path& folder) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
    if (!uri) {
        std::string text = std::string("Impossibile aprire la cartella: ") + error->message;
        g_error_free(error);
        return fail(text);
    }
    auto launch = std::make_shared<FolderLaunch>(uri);
    g_free(uri);
    // On the main thread itself nothing can be waited for: the launch happens after, and a
    // failure goes to standard error.
    if (g_main_context_is_owner(g_main_context_default())) {
        launch_uri(launch->uri.c_str(), "impossibile aprire la cartella");
        return {};
    }
    launch_on_main_loop(launch);
    std::unique_lock<std::mutex> lock(launch->mutex);
    if (!launch->ended.wait_for(lock, scaled_timeout(kLaunchWait), [&] { return launch->done; })) return {};
    if (launch->error.empty()) return {};
    return fail("Impossibile aprire la cartella " + path_to_text(folder) + ": " + launch->error);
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
