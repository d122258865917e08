// One window per user session. The application registers its desktop id on the session bus
// before any window exists. A second launch (open-with, the command line, a drop on the
// launcher) finds the name taken and hands its command line (files, current folder,
// environment) to the window already open, which takes the files and comes to the front; the
// second process then ends. A window that keeps another queue (another data folder: a test, or
// another XDG set-up) answers that the launch is not its own, and the launch opens its own
// window. Without a session bus every launch has its own window: the queue file's lock and
// claims keep them from losing or repeating each other's work.
#include <cstdio>
#include <string>
#include <vector>

#include "host/text.hpp"
#include "shell/gtk/runtime.hpp"

namespace mavrix::shell::gtk {

namespace {

constexpr const char* kHandOverEvent = "shell://hand-over";

void deliver(Runtime& rt, const std::vector<std::string>& files) {
    rt.app->emit(kHandOverEvent, hand_over_payload(files));
}

int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer data) {
    auto& rt = *static_cast<Runtime*>(data);
    // Another data folder is another queue: that launch is not this window's.
    if (!same_instance([line](const char* name) { return g_application_command_line_getenv(line, name); }))
        return kOtherInstanceStatus;
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(line);
    const LaunchOptions options = parse_launch_arguments(args, cwd ? cwd : "");
    hand_over(rt, options.files, g_application_command_line_getenv(line, "DESKTOP_STARTUP_ID"));
    return kHandedOverStatus;
}

GApplication* registered(GApplicationFlags flags, const std::string& id, Runtime* primary) {
    GApplication* application = g_application_new(id.c_str(), flags);
    if (primary) g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), primary);
    GError* error = nullptr;
    if (g_application_register(application, nullptr, &error)) return application;
    std::fprintf(stderr, "mavrix-video-converter: notifiche e finestra unica non disponibili: %s\n", error->message);
    g_error_free(error);
    g_object_unref(application);
    return nullptr;
}

}  // namespace

bool claim_instance(Runtime& rt, const LaunchOptions& options) {
    const std::string id(rt.context->product->identifier);
    rt.application = registered(
        static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_SEND_ENVIRONMENT), id, &rt);
    if (!rt.application || !g_application_get_is_remote(rt.application)) return false;

    // A window is open already. A window driven by WebDriver never hands itself over.
    if (!options.automation) {
        std::vector<std::string> arguments{g_get_prgname() ? g_get_prgname() : "mavrix-video-converter"};
        arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int status = g_application_run(rt.application, static_cast<int>(arguments.size()), argv.data());
        if (status != kOtherInstanceStatus) {
            g_object_unref(rt.application);
            rt.application = nullptr;
            return true;
        }
    }
    // A window of its own: the id still names the sender of its notifications.
    g_object_unref(rt.application);
    rt.application = registered(G_APPLICATION_NON_UNIQUE, id, nullptr);
    return false;
}

void hand_over(Runtime& rt, std::vector<std::string> files, const char* startup_id) {
    for (const auto& file : files) rt.grants.grant(file);
    if (!files.empty()) {
        if (rt.hand_over_listened) deliver(rt, files);
        else rt.pending_hand_overs.push_back(std::move(files));
    }
    if (!rt.window) return;
    if (startup_id && *startup_id) gtk_window_set_startup_id(GTK_WINDOW(rt.window), startup_id);
    gtk_window_present(GTK_WINDOW(rt.window));
}

void hand_over_listened(Runtime& rt, const std::string& event) {
    if (event != kHandOverEvent || rt.hand_over_listened) return;
    rt.hand_over_listened = true;
    for (const auto& files : rt.pending_hand_overs) deliver(rt, files);
    rt.pending_hand_overs.clear();
}

}  // namespace mavrix::shell::gtk
