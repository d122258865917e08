#pragma once
// The GTK/WebKitGTK backend's own state: one per process, created by run().
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/bridge_protocol.hpp"
#include "shell/file_server.hpp"
#include "shell/local_files.hpp"
#include "shell/serial_worker.hpp"
#include "shell/shell.hpp"

namespace mavrix::shell::gtk {

// Events emitted from any thread, delivered to the page in order on the main loop, a batch
// per main-loop turn.
// An event's tags (the job and queue item it is about) travel as a JSON object beside the
// payload, "{}" for none.
class EventQueue : public std::enable_shared_from_this<EventQueue> {
public:
    void push(const std::string& event, std::string payload_json, std::string tags_json = "{}");  // any thread
    void attach(WebKitWebView* view);                                // main thread

private:
    static gboolean flush(gpointer self);

    std::mutex mutex_;
    std::vector<PageEvent> pending_;
    bool scheduled_ = false;
    WebKitWebView* view_ = nullptr;  // main thread only
};

// Desktop notifications through GLib's notification API, under the application id of the
// desktop entry; shown only while the window is not focused.
class Notifier : public std::enable_shared_from_this<Notifier> {
public:
    ~Notifier();
    // The registered application that sends them (main thread); none: no notifications.
    void use(GApplication* application);
    void attach(GtkWindow* window);                         // main thread; nullptr when it goes
    // any thread; a notice replaces the one of the same id still shown
    void notify(std::string title, std::string body, std::string id = "conversion");

private:
    void show(const std::string& title, const std::string& body, const std::string& id);  // main thread

    GApplication* application_ = nullptr;  // nullptr when it could not be registered
    GtkWindow* window_ = nullptr;
};

class ShellApp final : public AppHandle {
public:
    ShellApp(std::shared_ptr<ConversionState> state, std::shared_ptr<EventQueue> events,
             std::shared_ptr<QueueService> queue, std::shared_ptr<Notifier> notifier)
        : state_(std::move(state)), events_(std::move(events)), queue_(std::move(queue)),
          notifier_(std::move(notifier)) {}
    void emit(const std::string& event, const Json& payload, const EventTags& tags = {}) override;
    Result<void> open_folder(const std::filesystem::path& folder) override;  // open_folder.cpp
    void* find_service(const std::type_info& type) override {
        if (type == typeid(ConversionState)) return state_.get();
        if (type == typeid(QueueService)) return queue_.get();
        return nullptr;
    }
    void notify(const std::string& title, const std::string& body) override;
    void notify_tagged(const std::string& title, const std::string& body, const EventTags& tags) override;

private:
    std::shared_ptr<ConversionState> state_;
    std::shared_ptr<EventQueue> events_;
    std::shared_ptr<QueueService> queue_;
    std::shared_ptr<Notifier> notifier_;
};

struct Runtime {
    Builder builder;
    const Context* context = nullptr;
    LaunchOptions options;
    std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>();
    std::shared_ptr<Notifier> notifier;
    std::shared_ptr<ShellApp> app;
    std::unique_ptr<SerialWorker> commands;
    std::unique_ptr<SerialWorker> beside;   // commands that never wait behind the others (a cancel)
    std::unique_ptr<SerialWorker> startup;  // the warm-up, beside the commands (and slow questions after it)
    bool drawn = false;                     // the window's first frame is out
    bool page_loaded = false;
    LocalFileGrants grants;
    std::unique_ptr<LocalFileServer> file_server;  // serves on its own thread
    std::string file_url_prefix;                   // "http://127.0.0.1:PORT/TOKEN/"

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* web_context = nullptr;
    bool automation_view_taken = false;

    // A file drop between "drag-drop" and its data.
    bool drop_pending = false;
    int drop_x = 0;
    int drop_y = 0;

    // The files named on the command line, granted at start and handed to the page as a drop
    // once the page listens for drops (main thread only).
    std::vector<std::string> launch_files;

    // The application on the session bus (single instance, notifications); none without a bus.
    GApplication* application = nullptr;
    // Files handed over by later launches, kept until the page listens for them.
    std::vector<std::vector<std::string>> pending_hand_overs;
    bool hand_over_listened = false;

    // The queue file's watcher.
    std::unique_ptr<SerialWorker> queue_watch;
    GFileMonitor* queue_monitor = nullptr;
    std::shared_ptr<std::atomic<bool>> queue_refresh_pending = std::make_shared<std::atomic<bool>>(false);
    std::string queue_file_name;
    std::string queue_journal_name;
};

// open_folder.cpp: hands a URI to the desktop's default handler (main thread); a failure
// is written to standard error after `failure` ("impossibile aprire …"). The folder's own
// launch (ShellApp::open_folder) is waited for and fails with the desktop's reason.
void launch_uri(const char* uri, const char* failure);

// schemes.cpp: mavrix://app/<key>
void register_page_scheme(Runtime& rt);

// local_file_server.cpp
Result<void> start_local_file_server(Runtime& rt);

// bridge.cpp: window.shell, the command bridge and the dialogs.
void install_bridge(Runtime& rt, WebKitUserContentManager* content);

// window.cpp: the page has registered its first handler for the event (main thread).
void page_listens(Runtime& rt, const std::string& event);

// single_instance.cpp: registers the application on the session bus; true when a window of
// this session was open already and has taken this launch's files (the process then ends).
bool claim_instance(Runtime& rt, const LaunchOptions& options);
// Files of a later launch: granted, given to the page (or kept until it listens), and the
// window comes to the front.
void hand_over(Runtime& rt, std::vector<std::string> files, const char* startup_id);
void hand_over_listened(Runtime& rt, const std::string& event);

// queue_watch.cpp: other processes' changes of the queue file reach the page.
void watch_queue_file(Runtime& rt);
void stop_watching_queue_file(Runtime& rt);

// The page URL of a compiled-in key.
std::string page_url(std::string_view key);

}  // namespace mavrix::shell::gtk
