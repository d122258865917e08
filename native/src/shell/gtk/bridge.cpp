// window.shell on the native side: commands go to the serial command thread, dialogs run on
// the main loop, replies and events reach the page on the main loop. What the messages mean
// and what the replies say is shell/bridge_protocol; this file only moves them.
#include <string>
#include <type_traits>

#include "shell/bridge_protocol.hpp"
#include "shell/gtk/runtime.hpp"

namespace mavrix::shell::gtk {

namespace {

// ---- Replies ----------------------------------------------------------------------------

// A pending answer to one window.shell call. Touched on the main thread only; it merely
// travels through the command thread.
struct Reply {
    // Both pointers are counted references, taken in hold_reply and given up in send_reply.
    // Copying a Reply takes no further reference, so of all the copies of one Reply just one may
    // be sent.
    WebKitScriptMessageReply* reply;
    JSCContext* js;
};

// WebKit lends the message and the reply for the length of the signal handler; the extra
// references let the answer go out after it has returned. The context is kept because the answer's
// JavaScript value has to be created in it.
Reply hold_reply(JSCValue* message, WebKitScriptMessageReply* reply) {
    return {webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
}

// Main thread.
void send_reply(Reply held, const std::string& json) {
    // The page receives the JSON as a string value; nothing is parsed on this side.
    JSCValue* value = jsc_value_new_string(held.js, json.c_str());
    webkit_script_message_reply_return_value(held.reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(held.reply);
    g_object_unref(held.js);
}

// Any thread: the reply goes out on the main loop.
void post_reply(Reply held, std::string json) {
    struct Posted {
        Reply held;
        std::string json;
    };
    // The idle source belongs to the default main context, whichever thread adds it. Posted is
    // freed by the destroy function, once the callback has returned G_SOURCE_REMOVE.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* posted = static_cast<Posted*>(data);
            send_reply(posted->held, posted->json);
            return G_SOURCE_REMOVE;
        },
        new Posted{held, std::move(json)}, [](gpointer data) { delete static_cast<Posted*>(data); });
}

// ---- Commands ---------------------------------------------------------------------------

void run_command(Runtime& rt, RunCommand call, Reply held) {
    // The lane picks the worker: commands on the same one keep their order, while Beside and
    // Background do not queue behind the ordinary line.
    SerialWorker* line = rt.commands.get();
    switch (call.lane) {
        case CommandLane::Beside: line = rt.beside.get(); break;
        case CommandLane::Background: line = rt.startup.get(); break;
        case CommandLane::Line: break;
    }
    // The app pointer and the handler are copied into the task, which therefore never reaches into
    // rt from the worker thread.
    line->post([app = rt.app, handler = rt.builder.commands, call = std::move(call), held] {
        AppPtr handle = app;
        post_reply(held, reply_outcome(handler(handle, call.command, call.args), call.command));
    });
}

// ---- Dialogs ----------------------------------------------------------------------------

struct PendingDialog {
    // Not owned: the Runtime must still exist when the dialog is answered.
    Runtime* rt;
    DialogRequest request;
    Reply held;
};

// Runs once per dialog and ends its life. A response other than ACCEPT leaves the paths empty and
// still goes through dialog_answer, so a cancelled dialog also settles the page's call.
void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<PendingDialog*>(data);
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        // The caller owns the names as well as the list: each string is freed once copied, then
        // the nodes.
        for (GSList* it = files; it; it = it->next) {
            paths.emplace_back(static_cast<char*>(it->data));
            g_free(it->data);
        }
        g_slist_free(files);
    }
    DialogAnswer answer = dialog_answer(pending->request, paths);
    // Granted before the reply goes out, so that a page asking for a chosen file at once finds it
    // allowed.
    for (const auto& path : answer.grants) pending->rt->grants.grant(path);
    send_reply(pending->held, reply_value(answer.value));
    g_object_unref(dialog);
    delete pending;
}

// An existing folder is simply opened. Otherwise, in Save mode "/home/u/clip.mp4" opens /home/u,
// if it exists, and proposes "clip.mp4"; when opening, the file is preselected only if it exists.
void apply_default_path(GtkFileChooser* chooser, const DialogRequest& request) {
    if (!request.default_path) return;
    const std::string& path = *request.default_path;
    gchar* folder = g_path_get_dirname(path.c_str());
    gchar* name = g_path_get_basename(path.c_str());
    // For a bare "clip.mp4" the dirname is ".", which passes the folder test and would move the
    // chooser to the process's working directory.
    bool has_folder = path.find('/') != std::string::npos;
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else {
        if (has_folder && g_file_test(folder, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, folder);
        if (request.mode == DialogRequest::Mode::Save) {
            // The chooser takes the proposed name as UTF-8 text: a name that is not is shown repaired.
            gchar* shown = g_filename_display_name(name);
            gtk_file_chooser_set_current_name(chooser, shown);
            g_free(shown);
        }
        else if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
            gtk_file_chooser_set_filename(chooser, path.c_str());
    }
    g_free(folder);
    g_free(name);
}

// Returns as soon as the dialog is shown; the answer comes later, from on_dialog_response. Save
// takes precedence over a request for a directory.
void open_dialog(Runtime& rt, DialogRequest request, Reply held) {
    bool save = request.mode == DialogRequest::Mode::Save;
    GtkFileChooserAction action = save                ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* fallback_title = save ? "Salva" : "Apri";
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        request.title.empty() ? fallback_title : request.title.c_str(), GTK_WINDOW(rt.window), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!save) gtk_file_chooser_set_select_multiple(chooser, request.multiple);
    for (const auto& filter : request.filters) {
        GtkFileFilter* f = gtk_file_filter_new();
        gtk_file_filter_set_name(f, filter.name.c_str());
        for (const auto& pattern : filter.patterns) gtk_file_filter_add_pattern(f, pattern.c_str());
        gtk_file_chooser_add_filter(chooser, f);  // takes the floating reference
    }
    apply_default_path(chooser, request);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // The request is moved away here, so title, filters and default path have to be applied before
    // this line.
    auto* pending = new PendingDialog{&rt, std::move(request), held};
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// ---- The message handler ------------------------------------------------------------------

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
    auto& rt = *static_cast<Runtime*>(data);
    Reply held = hold_reply(message, reply);
    std::string text;
    // A message that is not a string is read as empty text, and so still gets an action and an
    // answer.
    if (jsc_value_is_string(message)) {
        gchar* chars = jsc_value_to_string(message);
        text = chars;
        g_free(chars);
    }
    BridgeAction action = read_bridge_message(text, {static_cast<bool>(rt.builder.commands), rt.builder.file_dialogs});
    std::visit(
        [&](auto& asked) {
            using T = std::decay_t<decltype(asked)>;
            if constexpr (std::is_same_v<T, AnswerNow>) {
                send_reply(held, asked.reply);
            } else if constexpr (std::is_same_v<T, RunCommand>) {
                run_command(rt, std::move(asked), held);
            } else if constexpr (std::is_same_v<T, OpenDialog>) {
                open_dialog(rt, std::move(asked.request), held);
            } else {
                // The listener is recorded before the call is answered with a null value.
                page_listens(rt, asked.event);
                send_reply(held, reply_value(nullptr));
            }
        },
        action);
    // TRUE tells WebKit that the reply is taken care of, even if it is sent after this returns.
    return TRUE;
}

}  // namespace

// ---- Events -------------------------------------------------------------------------------

void EventQueue::push(const std::string& event, std::string payload_json, std::string tags_json) {
    // Only the push that finds no flush scheduled adds one: of three pushes before the main loop
    // turns, the first schedules and the others just append, and all three leave in one script.
    bool schedule = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back({event, std::move(payload_json), std::move(tags_json)});
        schedule = !scheduled_;
        scheduled_ = true;
    }
    if (!schedule) return;
    // The source holds its own shared_ptr, which keeps the queue alive until the flush has run.
    g_idle_add_full(G_PRIORITY_DEFAULT, &EventQueue::flush, new std::shared_ptr<EventQueue>(shared_from_this()),
                    [](gpointer data) { delete static_cast<std::shared_ptr<EventQueue>*>(data); });
}

// mutex_ does not cover view_, which flush reads on the main loop: set it from that thread.
void EventQueue::attach(WebKitWebView* view) { view_ = view; }

gboolean EventQueue::flush(gpointer data) {
    auto& self = **static_cast<std::shared_ptr<EventQueue>*>(data);
    std::vector<PageEvent> batch;
    {
        std::lock_guard<std::mutex> lock(self.mutex_);
        // Emptying the list and clearing the flag under one lock means a concurrent push either
        // joins this batch or schedules another flush.
        batch.swap(self.pending_);
        self.scheduled_ = false;
    }
    // Events flushed while there is no view are dropped, not kept for a later one.
    if (!self.view_ || batch.empty()) return G_SOURCE_REMOVE;
    std::string script = event_batch_script(batch);
    webkit_web_view_evaluate_javascript(self.view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return G_SOURCE_REMOVE;
}

// The payload becomes text on the caller's thread, so nothing refers to it after the return.
void ShellApp::emit(const std::string& event, const Json& payload, const EventTags& tags) {
    events_->push(event, page_json_text(payload), event_tags_json(tags));
}

void install_bridge(Runtime& rt, WebKitUserContentManager* content) {
    std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
    // Connected before the handler is registered, so that no message arrives without a receiver.
    // The signal's detail must equal the registered name.
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), &rt);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, nullptr);

    // The file prefix is written into the script here, so the file server must have set it
    // already; a later change would not reach the script.
    std::string source = bridge_source(rt.context->bridge_script, rt.file_url_prefix);
    // Injected before the page's own scripts run, and into the top frame only: embedded frames do
    // not get it.
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace mavrix::shell::gtk
