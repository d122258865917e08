// The window shows the queue file as it is: a file monitor on the queue's folder makes the
// store read what other processes (mavrix-cli, a window on another session bus) changed, and a
// slow timer notices running items whose process has died. The reading happens on a thread of
// its own: the file's lock is never waited for on the main loop, nor behind a long command.
#include "host/user_files.hpp"
#include "queue/queue_runner.hpp"
#include "shell/gtk/runtime.hpp"

namespace mavrix::shell::gtk {

namespace {

// A claim's process can end without anyone writing the file.
constexpr guint kClaimCheckSeconds = 2;

void schedule_refresh(Runtime& rt) {
    if (rt.queue_refresh_pending->exchange(true)) return;  // one read catches every change before it
    rt.queue_watch->post([pending = rt.queue_refresh_pending, queue = rt.builder.queue] {
        pending->store(false);
        queue->store.refresh();
    });
}

void on_folder_changed(GFileMonitor*, GFile* file, GFile*, GFileMonitorEvent event, gpointer data) {
    auto& rt = *static_cast<Runtime*>(data);
    if (event == G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED) return;
    gchar* name = file ? g_file_get_basename(file) : nullptr;
    const std::string base = name ? name : "";
    g_free(name);
    if (base == rt.queue_file_name || base == rt.queue_journal_name) schedule_refresh(rt);
}

}  // namespace

void watch_queue_file(Runtime& rt) {
    if (!rt.builder.queue || !rt.builder.queue_file) return;
    const std::filesystem::path& file = *rt.builder.queue_file;
    rt.queue_file_name = file.filename().string();
    rt.queue_journal_name = std::filesystem::path(file).replace_extension(".journal").filename().string();
    rt.queue_watch = std::make_unique<SerialWorker>();
    // The folder is watched (the files are replaced by renames); it is made if missing.
    (void)make_user_folders(file.parent_path());
    GFile* folder = g_file_new_for_path(file.parent_path().c_str());
    rt.queue_monitor = g_file_monitor_directory(folder, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
    g_object_unref(folder);
    if (rt.queue_monitor) g_signal_connect(rt.queue_monitor, "changed", G_CALLBACK(on_folder_changed), &rt);
    g_timeout_add_seconds(kClaimCheckSeconds, +[](gpointer data) -> gboolean {
        auto& rt = *static_cast<Runtime*>(data);
        rt.queue_watch->post([queue = rt.builder.queue] { queue->store.recheck_claims(); });
        return G_SOURCE_CONTINUE;
    }, &rt);
}

void stop_watching_queue_file(Runtime& rt) {
    if (rt.queue_monitor) {
        g_file_monitor_cancel(rt.queue_monitor);
        g_object_unref(rt.queue_monitor);
        rt.queue_monitor = nullptr;
    }
    if (rt.queue_watch) rt.queue_watch->abandon();
}

}  // namespace mavrix::shell::gtk
