// The floor of the window benchmark: a bare WebKitGTK window with the product's web context
// and settings, the same size, showing an empty page. What it costs, any web-view window
// costs; window_bench.sh measures it in the same run as the product's window.
#include <gtk/gtk.h>

#include "shell/gtk/web_settings.hpp"

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitWebContext* context = mavrix::shell::gtk::new_web_context();
    WebKitSettings* settings = mavrix::shell::gtk::new_web_settings(false);
    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
    g_object_unref(settings);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "WebKit floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 850);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><html><head><title></title></head><body></body></html>",
                              nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    g_object_unref(context);
    return 0;
}
