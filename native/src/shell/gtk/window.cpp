// The window "main": one web view on the compiled-in page, its navigation rules, file drops,
// keyboard zoom off, and automation for WebKitWebDriver when asked for.
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "shell/gtk/runtime.hpp"
#include "shell/gtk/web_settings.hpp"
#include "queue/queue_commands.hpp"
#include "shell/navigation.hpp"
#include "tools/process.hpp"

namespace mavrix::shell::gtk {

namespace {

// Runs the application from start to end. run() fills one Runtime on its stack, lets a window
// already open take the launch, starts the file server and the workers, builds the window and
// stays in the GTK main loop until the window is destroyed or a signal arrives. The signal
// handlers get that Runtime through their data pointer, so they count on run() still being active.
// The first draw and the first finished load post the builder's hooks to the startup worker, while
// drops and launch files reach the page as events.
constexpr const char* kDropEvent = "shell://drag-drop";

// ---- Navigation ---------------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto& rt = *static_cast<Runtime*>(data);
    // Returning TRUE tells WebKit that the decision has been made here; FALSE, for a type it can
    // show, leaves the response to the default handling, which loads it.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Nothing is downloaded: a response the view cannot show is dropped.
        if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }
    // The two types left, a plain navigation and a new window, both carry a navigation decision,
    // so this cast holds only after the response case has returned.
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    guint modifiers = webkit_navigation_action_get_modifiers(action);
    // A link click counts only together with a user gesture, so a navigation that script starts
    // without one is not judged as a click. A missing URI is judged as an empty string.
    NavigationRequest request{
        .uri = uri ? uri : "",
        .new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION,
        .link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                      webkit_navigation_action_is_user_gesture(action),
        .ctrl_or_shift = (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0,
    };
    switch (judge_navigation(request, rt.builder.link_opener)) {
        case NavigationVerdict::Allow:
            webkit_policy_decision_use(decision);
            break;
        case NavigationVerdict::OpenOutside:
            launch_uri(uri, "impossibile aprire il collegamento");
            // The view stays on its page, because the link has gone to the desktop's handler
            // instead.
            webkit_policy_decision_ignore(decision);
            break;
        case NavigationVerdict::Refuse:
            webkit_policy_decision_ignore(decision);
            break;
    }
    return TRUE;
}

// ---- Keyboard zoom off ----------------------------------------------------------------------

bool is_zoom_key(guint key) {
    // Equal and underscore share a key with plus and minus on common layouts, so both shift states
    // are covered. KP_Insert is what the keypad's 0 sends with Num Lock off.
    switch (key) {
        case GDK_KEY_plus: case GDK_KEY_equal: case GDK_KEY_minus: case GDK_KEY_underscore: case GDK_KEY_0:
        case GDK_KEY_KP_Add: case GDK_KEY_KP_Subtract: case GDK_KEY_KP_0: case GDK_KEY_KP_Insert:
            return true;
        default:
            return false;
    }
}

// Connected to the window, which sees a key before passing it to the focused view; TRUE stops it
// there. The same keys without Ctrl go through, so typing is unaffected.
gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto& rt = *static_cast<Runtime*>(data);
    return !rt.context->window->keyboard_zoom && (event->state & GDK_CONTROL_MASK) && is_zoom_key(event->keyval);
}

// With Ctrl held the whole scroll event is swallowed, whatever its direction; without Ctrl the
// page scrolls as usual.
gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    auto& rt = *static_cast<Runtime*>(data);
    return !rt.context->window->keyboard_zoom && (event->state & GDK_CONTROL_MASK);
}

// ---- File drops -------------------------------------------------------------------------------
// Files dragged in from outside never reach WebKit (which would open them in the view): the
// shell takes the drop and tells the page through its event. Drags within the page stay WebKit's.

bool is_outside_file_drag(GdkDragContext* context) {
    // GTK knows a source widget only for drags begun in this process, so a link dragged inside the
    // page stays WebKit's even when it offers a URI list.
    if (gtk_drag_get_source_widget(context)) return false;
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* it = gdk_drag_context_list_targets(context); it; it = it->next)
        if (GDK_POINTER_TO_ATOM(it->data) == uri_list) return true;
    return false;
}

// TRUE claims the spot as a drop target and keeps the motion from WebKit's own handler. GTK then
// expects a drag status from the claimant, hence the copy action.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!is_outside_file_drag(context)) return FALSE;
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

// This signal has no return value that could end it, so the emission is stopped by name.
void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
    if (is_outside_file_drag(context)) g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    auto& rt = *static_cast<Runtime*>(data);
    if (!is_outside_file_drag(context)) return FALSE;
    // The data comes later in a separate signal, so the position is kept in the Runtime until
    // then. The flag is set before the request, so the reply finds it however soon it comes.
    rt.drop_pending = true;
    rt.drop_x = x;
    rt.drop_y = y;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
    auto& rt = *static_cast<Runtime*>(data);
    // Data that no drop here asked for belongs to a drag of the page and passes on to WebKit.
    if (!rt.drop_pending) return;
    rt.drop_pending = false;
    g_signal_stop_emission_by_name(widget, "drag-data-received");

    std::vector<std::string> paths;
    // Null when the selection holds no URI list; the loop and g_strfreev both accept that.
    gchar** uris = gtk_selection_data_get_uris(selection);
    for (gchar** it = uris; it && *it; ++it) {
        gchar* path = g_filename_from_uri(*it, nullptr, nullptr);  // only file: URIs
        if (!path) continue;
        // Granted before the event goes out, so the grant is in place when the page learns the
        // path.
        rt.grants.grant(path);
        paths.emplace_back(path);
        g_free(path);
    }
    g_strfreev(uris);
    // The source waits for this answer even when no path was usable; success is then reported as
    // false. The FALSE after it tells the source not to delete its files, as the drop is a copy.
    gtk_drag_finish(context, !paths.empty(), FALSE, time);
    if (paths.empty()) return;
    rt.app->emit(kDropEvent, drop_payload(paths, rt.drop_x, rt.drop_y));
}

}  // namespace

// The page subscribes to drops at the end of its start-up: only then can it take the files
// named on the command line, which arrive like a drop at the window's corner.
void page_listens(Runtime& rt, const std::string& event) {
    // Hand-overs have an event of their own, so this call comes before the test for the drop
    // event, which would return too early.
    hand_over_listened(rt, event);
    if (event != kDropEvent || rt.launch_files.empty()) return;
    // The list is emptied before the emit, so a later registration for the same event finds
    // nothing and the files are delivered once. The clear() is there because a moved-from vector
    // has no guaranteed content.
    std::vector<std::string> files = std::move(rt.launch_files);
    rt.launch_files.clear();
    rt.app->emit(kDropEvent, drop_payload(files, 0, 0));
}

namespace {

// ---- Automation -------------------------------------------------------------------------------

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto& rt = *static_cast<Runtime*>(data);
    if (rt.automation_view_taken) return nullptr;  // one window only
    rt.automation_view_taken = true;
    // The session gets the window's existing view, which build_window has marked as controlled by
    // automation when it was created.
    return rt.view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto& rt = *static_cast<Runtime*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    std::string name(rt.context->product->identifier);
    webkit_application_info_set_name(info, name.c_str());
    webkit_application_info_set_version(info, PROJECT_VERSION_MAJOR, PROJECT_VERSION_MINOR, PROJECT_VERSION_PATCH);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), &rt);
}

// ---- Assembly -------------------------------------------------------------------------------------

// ---- Start-up ------------------------------------------------------------------------------
// Only what the first frame needs runs before it (and the registration on the session bus,
// which decides whether this launch has a window at all): the warm-up comes once the window
// has been drawn, while the page goes on loading.

void after_first_frame(Runtime& rt) {
    // The job carries its own copies of app and setup instead of a reference to rt, because it may
    // still be running when run() returns and the Runtime is gone.
    if (rt.builder.setup) rt.startup->post([app = rt.app, setup = rt.builder.setup] { setup(*app); });
}

// Draw comes again with each repaint; the flag lets only the first one start the warm-up. FALSE
// lets the drawing go on as usual.
gboolean on_window_drawn(GtkWidget*, cairo_t*, gpointer data) {
    auto& rt = *static_cast<Runtime*>(data);
    if (!rt.drawn) {
        rt.drawn = true;
        after_first_frame(rt);
    }
    return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto& rt = *static_cast<Runtime*>(data);
    // A reload finishes too, but page_loaded is already set by then, so the hook is posted once
    // per process.
    if (event != WEBKIT_LOAD_FINISHED || rt.page_loaded) return;
    rt.page_loaded = true;
    if (rt.builder.after_load) rt.startup->post([app = rt.app, hook = rt.builder.after_load] { hook(*app); });
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                  ? "arresto anomalo"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memoria esaurita"
                                                                            : "chiuso";
    std::fprintf(stderr, "mavrix-video-converter: il processo della pagina è terminato (%s)\n", why);
}

WebKitWebContext* make_web_context(Runtime& rt) {
    WebKitWebContext* context = new_web_context();
    if (rt.options.automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &rt);
    }
    return context;
}

GdkPixbuf* default_icon(const Context& context) {
    // The bytes are not copied, so the context's pixels must outlive the icon. Each row takes 32 *
    // 4 = 128 bytes, so the array has to hold 32 * 128 = 4096.
    GBytes* pixels = g_bytes_new_static(context.default_icon_rgba.data(), context.default_icon_rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    g_bytes_unref(pixels);
    return icon;
}

void build_window(Runtime& rt) {
    const WindowConfig& config = *rt.context->window;
    rt.web_context = make_web_context(rt);
    // The scheme has to be known to the context before the load below asks for a URL on it.
    register_page_scheme(rt);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Installed before the view exists, so the bridge is in place when the page's first script
    // runs.
    install_bridge(rt, content);
    WebKitSettings* settings = new_web_settings(rt.options.automation);
    // The context, the content manager and the automation flag can be set only at construction, so
    // the view is made with g_object_new instead of by setters afterwards.
    rt.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", rt.web_context,
                                           "user-content-manager", content, "settings", settings,
                                           "is-controlled-by-automation", rt.options.automation ? TRUE : FALSE,
                                           nullptr));
    // The view holds its own references to both from here on.
    g_object_unref(settings);
    g_object_unref(content);

    g_signal_connect(rt.view, "decide-policy", G_CALLBACK(on_decide_policy), &rt);
    g_signal_connect(rt.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &rt);
    g_signal_connect(rt.view, "load-changed", G_CALLBACK(on_load_changed), &rt);
    g_signal_connect(rt.view, "scroll-event", G_CALLBACK(on_scroll), &rt);
    // window.close() from the page, or WebDriver closing its window, closes the application.
    g_signal_connect(rt.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         gtk_widget_destroy(static_cast<Runtime*>(data)->window);
                     }),
                     &rt);
    // The four handlers work as a set: motion claims the drag, leave hides it from WebKit, drop
    // asks for the data and the last one receives it. Without file_drop, drags are left to WebKit.
    if (config.file_drop) {
        g_signal_connect(rt.view, "drag-motion", G_CALLBACK(on_drag_motion), &rt);
        g_signal_connect(rt.view, "drag-leave", G_CALLBACK(on_drag_leave), &rt);
        g_signal_connect(rt.view, "drag-drop", G_CALLBACK(on_drag_drop), &rt);
        g_signal_connect(rt.view, "drag-data-received", G_CALLBACK(on_drag_data_received), &rt);
    }

    rt.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(rt.window);
    std::string title(config.title);
    gtk_window_set_title(window, title.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    // The minimum width is set on the view, and the window cannot shrink below its child; -1
    // leaves the height without a request.
    gtk_widget_set_size_request(GTK_WIDGET(rt.view), config.min_width, -1);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_position(window, config.centered ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    GdkPixbuf* icon = default_icon(*rt.context);
    gtk_window_set_icon(window, icon);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
    // The window takes over the view's floating reference, so the view lives no longer than the
    // window unless someone else holds it.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(rt.view));
    g_signal_connect(rt.window, "key-press-event", G_CALLBACK(on_key_press), &rt);
    g_signal_connect_after(rt.window, "draw", G_CALLBACK(on_window_drawn), &rt);
    // The window's close button and the page's close signal both end here. The view and window
    // pointers are withdrawn before the loop quits, because the queue and the notifier are shared
    // and can outlive the window.
    g_signal_connect(rt.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto& rt = *static_cast<Runtime*>(data);
                         rt.events->attach(nullptr);  // the view goes with the window
                         rt.notifier->attach(nullptr);
                         gtk_main_quit();
                     }),
                     &rt);

    rt.events->attach(rt.view);
    rt.notifier->attach(window);
    std::string url = page_url(config.page);
    webkit_web_view_load_uri(rt.view, url.c_str());

    if (config.visible) gtk_widget_show_all(rt.window);
    if (config.focused) {
        gtk_window_present(window);
        gtk_widget_grab_focus(GTK_WIDGET(rt.view));
    }
    // A hidden window gets no draw signal, so the warm-up would not start by itself. Setting drawn
    // also keeps a later first draw from starting it again.
    if (!config.visible) {  // no frame to wait for
        rt.drawn = true;
        after_first_frame(rt);
    }
}

}  // namespace

Result<void> run(Builder builder, const Context& context, const LaunchOptions& options) {
    std::string identifier(context.product->identifier);
    std::string title(context.product->title);
    // Set before GTK starts, which takes the window class from this name; claim_instance also
    // passes it as the first argument of a handed-over launch.
    g_set_prgname(identifier.c_str());
    g_set_application_name(title.c_str());
    // Unlike gtk_init, this returns FALSE when there is no display instead of ending the process,
    // so the caller gets the message.
    if (!gtk_init_check(nullptr, nullptr))
        return fail(
            "nessun display grafico disponibile (DISPLAY o WAYLAND_DISPLAY non impostati o non raggiungibili). "
            "Avviare Mavrix Video Converter da una sessione desktop, oppure sotto un display virtuale: "
            "xvfb-run -a mavrix-video-converter");

    Runtime rt;
    rt.builder = std::move(builder);
    rt.context = &context;
    rt.options = options;
    rt.notifier = std::make_shared<Notifier>();
    // Built before the name is claimed: from then on a later launch may hand over its files, and
    // delivering them goes through app.
    rt.app = std::make_shared<ShellApp>(rt.builder.state, rt.events, rt.builder.queue, rt.notifier);
    // A window of this session is open already: it takes the files, this process ends.
    if (claim_instance(rt, options)) return {};
    // Comes after the claim, which may have replaced the application with a non-unique one or left
    // it null.
    rt.notifier->use(rt.application);
    if (rt.builder.queue) publish_queue_changes(*rt.app, *rt.builder.queue);
    for (const auto& file : options.files) rt.grants.grant(file);
    // Kept here until page_listens sees the page register for drops; an event sent now would come
    // before any page is loaded.
    rt.launch_files = options.files;
    if (auto served = start_local_file_server(rt); !served) return served;
    rt.commands = std::make_unique<SerialWorker>();
    rt.beside = std::make_unique<SerialWorker>();
    // The workers must exist before build_window, which posts to this one at once when the window
    // is configured hidden.
    rt.startup = std::make_unique<SerialWorker>();

    build_window(rt);
    watch_queue_file(rt);
    // A termination request (logout, kill, Control-C) quits like closing the window, so the
    // tool children are stopped too.
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(signal, +[](gpointer) -> gboolean {
            // GLib calls this from the main loop and not inside the signal handler itself, so GTK
            // calls are allowed. Keeping the source installed means a repeated signal does not
            // fall back to killing the process during the clean-up.
            gtk_main_quit();
            return G_SOURCE_CONTINUE;
        }, nullptr);
    gtk_main();

    // The window is gone, and closing never waits for a running command: every tool child
    // is killed now (it would die with the process anyway), the queued commands are dropped
    // and the running one is left to the end of the process.
    stop_all_children();
    rt.commands->abandon();
    rt.beside->abandon();
    rt.startup->abandon();
    stop_watching_queue_file(rt);
    // A job still running can hold the app and, through it, the notifier, so the application
    // pointer is cleared before its reference is dropped.
    rt.notifier->use(nullptr);
    if (rt.application) g_object_unref(rt.application);
    // Drops the reference held since make_web_context; the view had its own.
    g_object_unref(rt.web_context);
    return {};
}

}  // namespace mavrix::shell::gtk

namespace mavrix::shell {

Result<void> run(Builder builder, const Context& context, const LaunchOptions& options) {
    return gtk::run(std::move(builder), context, options);
}

}  // namespace mavrix::shell
