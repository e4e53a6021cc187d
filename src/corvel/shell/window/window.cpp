/*
 * Builds the web view and its GTK window, serves the page files from memory under the app scheme,
 * and runs gtk_main until the window is destroyed. A script message goes from OnScriptMessage to a
 * pool job that calls the API, then back through the main context to DeliverReply, with a Reply
 * holding the WebKit references on the way. The callbacks share one Impl by raw pointer, so it
 * must outlive the view, the timers and the pool jobs. With a snapshot path set, PollPage,
 * OnPageText and OnSnapshot form a loop that ends by destroying the window.
 */
#include "corvel/shell/window/window.h"

#include <cstdio>
#include <filesystem>

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "corvel/shell/worker_pool.h"
#include "corvel/version.h"

namespace corvel::shell {

struct Window::Impl {
  api::ApiGroup* api = nullptr;
  const Assets* assets = nullptr;
  // Bound calls rarely overlap in a window; a few slow ones (a login
  // waiting on a drive) may.
  WorkerPool pool{{.max_threads = 16, .keep_idle = 1, .idle_timeout = std::chrono::seconds(10)}};
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string self_test_png;
  int self_test_polls = 0;
  bool self_test_ok = false;
  std::string error;
};

namespace {

// A finished call waiting to be answered on the main thread.
struct Reply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::string text;
};

gboolean DeliverReply(gpointer data) {
  auto* r = static_cast<Reply*>(data);
  JSCValue* value = jsc_value_new_string(r->context, r->text.c_str());
  webkit_script_message_reply_return_value(r->reply, value);
  g_object_unref(value);
  return G_SOURCE_REMOVE;
}

// The destroy notify passed along with DeliverReply: it gives back the two references
// OnScriptMessage took, so DeliverReply must not free the Reply itself.
void FreeReply(gpointer data) {
  auto* r = static_cast<Reply*>(data);
  webkit_script_message_reply_unref(r->reply);
  g_object_unref(r->context);
  delete r;
}

gboolean OnScriptMessage(WebKitUserContentManager*, JSCValue* value,
                         WebKitScriptMessageReply* reply, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  std::string text;
  // A message that is not a string leaves text empty, which fails to parse in the job, so the page
  // still gets an error reply.
  if (jsc_value_is_string(value)) {
    gchar* s = jsc_value_to_string(value);
    text = s ? s : "";
    g_free(s);
  }
  // The answer is sent after this handler has returned, so the reply and its script context need
  // references of their own until then.
  auto* r = new Reply{webkit_script_message_reply_ref(reply),
                      JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))),
                      {}};
  impl->pool.Submit([impl, r, text = std::move(text)] {
    response::Response resp;
    // With exceptions switched off, broken JSON gives a discarded value for which is_object() is
    // false, so it takes the same error path as a missing or non-string method.
    const auto msg = nlohmann::json::parse(text, nullptr, false);
    if (!msg.is_object() || !msg.contains("method") || !msg["method"].is_string()) {
      resp = response::FailWithMessage("无效的调用：应为 {method, args}");
    } else {
      // A message with a method but no args calls it with an empty array.
      const auto args = msg.contains("args") ? msg["args"] : nlohmann::json::array();
      resp = impl->api->Call(msg["method"].get<std::string>(), args).response;
    }
    r->text = response::Dump(resp);
    // The worker fills in only the text; the WebKit and JSC objects are used and released on the
    // main thread.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, DeliverReply, r, FreeReply);
  });
  // TRUE tells WebKit that the message is handled and its reply will follow, here from
  // DeliverReply.
  return TRUE;
}

void OnAppScheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  const auto asset = impl->assets->Find(path ? path : "/");
  if (!asset) {
    // An unknown path ends the request as a load error, not as a response with a 404 status.
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // The stream reads the asset's bytes in place, without a copy or a free function, so they must
  // stay valid until WebKit has read them, which may be after this function returns.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      asset->data.data(), static_cast<gssize>(asset->data.size()), nullptr);
  WebKitURISchemeResponse* resp =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->data.size()));
  const std::string mime(asset->mime);
  webkit_uri_scheme_response_set_content_type(resp, mime.c_str());
  webkit_uri_scheme_response_set_status(resp, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  // The response takes ownership of headers, which is why only resp and stream are released below.
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

// Only the embedded pages may be shown in the window.
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer) {
  // Other decisions, such as those about a response, are left to WebKit's default by returning
  // FALSE.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitURIRequest* req = webkit_navigation_action_get_request(
      webkit_navigation_policy_decision_get_navigation_action(nav));
  const gchar* uri = webkit_uri_request_get_uri(req);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
      g_str_has_prefix(uri, "app://localhost/")) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Ends the self-test in either case: it records success or an error in impl, then destroys the
// window, whose destroy signal stops gtk_main so that Run can read the outcome.
void OnSnapshot(GObject* view, GAsyncResult* res, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  GError* err = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), res, &err);
  if (!surface) {
    impl->error = std::string("snapshot failed: ") + (err ? err->message : "?");
    if (err) g_error_free(err);
  } else {
    if (cairo_surface_write_to_png(surface, impl->self_test_png.c_str()) == CAIRO_STATUS_SUCCESS) {
      impl->self_test_ok = true;
    } else {
      impl->error = "cannot write " + impl->self_test_png;
    }
    cairo_surface_destroy(surface);
  }
  gtk_widget_destroy(impl->window);
}

gboolean PollPage(gpointer data);

// Looks for "v" followed by kVersion in the page's text. A match leads to the snapshot, a miss to
// another PollPage. A script that failed gives a null value and counts as empty text, so it is
// tried again.
void OnPageText(GObject* view, GAsyncResult* res, gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, nullptr);
  std::string text;
  if (value) {
    gchar* s = jsc_value_to_string(value);
    text = s ? s : "";
    g_free(s);
    g_object_unref(value);
  }
  if (text.find(std::string("v") + kVersion) != std::string::npos) {
    webkit_web_view_get_snapshot(impl->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, OnSnapshot, impl);
    return;
  }
  // Misses 1 to 120 each wait another 250 ms, 30 s in total besides the scripts' own time; the
  // 121st gives up.
  if (++impl->self_test_polls > 120) {
    impl->error = "the page did not show the version within 30 s";
    gtk_widget_destroy(impl->window);
    return;
  }
  g_timeout_add(250, PollPage, impl);
}

// Runs once per timer. The next timer is set only after the script's result has arrived in
// OnPageText, so polls do not overlap.
gboolean PollPage(gpointer data) {
  auto* impl = static_cast<Window::Impl*>(data);
  static const char kScript[] = "document.body ? document.body.innerText : ''";
  webkit_web_view_evaluate_javascript(impl->view, kScript, -1, nullptr, nullptr, nullptr,
                                      OnPageText, impl);
  return G_SOURCE_REMOVE;
}

}  // namespace

Window::Window(WindowOptions options)
    : options_(std::move(options)), impl_(std::make_unique<Impl>()) {}

Window::~Window() = default;

// gtk_init_check reports a missing display where gtk_init would end the process. It has to succeed
// before Run makes any widget.
norvane::Result<std::unique_ptr<Window>> Window::Create(WindowOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return norvane::Fail(
        "cannot open a window: no display is available (DISPLAY / WAYLAND_DISPLAY); "
        "start with --headless to use the application from a browser",
        norvane::ErrorKind::kUnavailable);
  }
  return std::unique_ptr<Window>(new Window(std::move(options)));
}

norvane::Status Window::Run(api::ApiGroup& api, const Assets& assets) {
  Impl& impl = *impl_;
  impl.api = &api;
  impl.assets = &assets;
  impl.self_test_png = options_.self_test_png;

  // An empty data_dir stands for the current folder, so the storage then lands in its "webview"
  // subfolder. Passing ec keeps absolute() from throwing on a file system error.
  std::error_code ec;
  const auto base =
      std::filesystem::absolute(options_.data_dir.empty() ? "." : options_.data_dir, ec) /
      "webview";
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", (base / "data").c_str(),
                                      "base-cache-directory", (base / "cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, "app", OnAppScheme, &impl, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "app");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Connected before the handler is registered, so no message can arrive without a receiver. The
  // detail after "::" must equal the registered name.
  g_signal_connect(content, "script-message-with-reply-received::corvel",
                   G_CALLBACK(OnScriptMessage), &impl);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "corvel",
                                                                         nullptr);

  impl.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                           "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_signal_connect(impl.view, "decide-policy", G_CALLBACK(OnDecidePolicy), nullptr);
  // GdkRGBA takes fractions from 0 to 1, so 243 becomes about 0.953 in each channel, a light grey.
  const GdkRGBA background{243 / 255.0, 243 / 255.0, 243 / 255.0, 1.0};
  webkit_web_view_set_background_color(impl.view, &background);

  impl.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(impl.window), options_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(impl.window), options_.width, options_.height);
  // The window takes over the view's floating reference, so destroying the window releases the
  // view too.
  gtk_container_add(GTK_CONTAINER(impl.window), GTK_WIDGET(impl.view));
  g_signal_connect(impl.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // Set before gtk_main starts, since calls from the page may ask for the folder dialog from then
  // on.
  chooser_.SetParent(GTK_WINDOW(impl.window));

  webkit_web_view_load_uri(impl.view, "app://localhost/");
  if (!impl.self_test_png.empty()) g_timeout_add(250, PollPage, &impl);
  gtk_widget_show_all(impl.window);
  gtk_main();
  g_object_unref(context);

  if (!impl.error.empty()) return norvane::Fail(impl.error);
  // Covers a window closed before the self-test finished: no error was recorded, but there is no
  // snapshot either.
  if (!impl.self_test_png.empty() && !impl.self_test_ok)
    return norvane::Fail("window self-test failed");
  return norvane::Ok();
}

}  // namespace corvel::shell
