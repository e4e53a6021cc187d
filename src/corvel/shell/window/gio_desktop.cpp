/*
 * Sends notifications through a registered GApplication and opens folders by launching the handler
 * for a URI. Notify packs the text with a reference to the application and passes it to the
 * default main context, where SendNotice sends it and frees the pack; OpenFolder works directly
 * and returns GLib's error text in its Status.
 */
#include "corvel/shell/window/gio_desktop.h"

#include <memory>
#include <string>

#include "corvel/log/logger.h"

namespace corvel::shell {
namespace {

struct Notice {
  GApplication* app;
  std::string title;
  std::string body;
};

gboolean SendNotice(gpointer data) {
  std::unique_ptr<Notice> n(static_cast<Notice*>(data));
  GNotification* notification = g_notification_new(n->title.c_str());
  g_notification_set_body(notification, n->body.c_str());
  g_application_send_notification(n->app, nullptr, notification);
  g_object_unref(notification);
  g_object_unref(n->app);
  return G_SOURCE_REMOVE;
}

}  // namespace

GioDesktop::GioDesktop() {
  GApplication* app = g_application_new("io.corvel.Corvel", G_APPLICATION_NON_UNIQUE);
  GError* err = nullptr;
  if (g_application_register(app, nullptr, &err)) {
    app_ = app;
    return;
  }
  log::Info("桌面通知不可用", {{"error", err ? err->message : "unknown"}});
  if (err) g_error_free(err);
  g_object_unref(app);
}

GioDesktop::~GioDesktop() {
  if (app_) g_object_unref(app_);
}

void GioDesktop::Notify(const std::string& title, const std::string& body) {
  if (!app_) return;
  // The extra reference keeps the application alive until SendNotice drops it, even if this object
  // is destroyed while the notice is still queued.
  auto* n = new Notice{G_APPLICATION(g_object_ref(app_)), title, body};
  g_main_context_invoke(nullptr, &SendNotice, n);
}

norvane::Status GioDesktop::OpenFolder(const std::string& path) {
  GError* err = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
  if (!uri) {
    std::string why = err ? err->message : "invalid path";
    if (err) g_error_free(err);
    return norvane::Fail(why);
  }
  // err is still null after the successful conversion, as GLib requires before it is passed to
  // another call.
  const gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &err);
  g_free(uri);
  if (!ok) {
    std::string why = err ? err->message : "no application opens folders";
    if (err) g_error_free(err);
    return norvane::Fail(why);
  }
  return norvane::Ok();
}

}  // namespace corvel::shell
