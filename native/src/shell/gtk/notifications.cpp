// Telling the user that a conversion or the queue has ended, when the window is not in front.
#include <cstdio>

#include "shell/gtk/runtime.hpp"

namespace mavrix::shell::gtk {

void Notifier::use(GApplication* application) {
    if (application_) g_object_unref(application_);
    application_ = application ? G_APPLICATION(g_object_ref(application)) : nullptr;
}

Notifier::~Notifier() {
    if (application_) g_object_unref(application_);
}

void Notifier::attach(GtkWindow* window) { window_ = window; }

void Notifier::notify(std::string title, std::string body, std::string id) {
    struct Posted {
        std::shared_ptr<Notifier> self;
        std::string title;
        std::string body;
        std::string id;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* posted = static_cast<Posted*>(data);
            posted->self->show(posted->title, posted->body, posted->id);
            return G_SOURCE_REMOVE;
        },
        new Posted{shared_from_this(), std::move(title), std::move(body), std::move(id)},
        [](gpointer data) { delete static_cast<Posted*>(data); });
}

void Notifier::show(const std::string& title, const std::string& body, const std::string& id) {
    if (!application_ || (window_ && gtk_window_is_active(window_))) return;
    GNotification* notification = g_notification_new(title.c_str());
    g_notification_set_body(notification, body.c_str());
    // A newer end replaces an older one of the same id still shown.
    g_application_send_notification(application_, id.c_str(), notification);
    g_object_unref(notification);
}

void ShellApp::notify(const std::string& title, const std::string& body) { notifier_->notify(title, body); }

// One notice per queue item, beside those of the items converting with it and the run's own.
void ShellApp::notify_tagged(const std::string& title, const std::string& body, const EventTags& tags) {
    if (!tags.item_id) return notify(title, body);
    notifier_->notify(title, body, "item-" + *tags.item_id);
}

}  // namespace mavrix::shell::gtk
