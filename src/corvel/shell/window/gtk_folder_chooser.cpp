/*
 * Turns an asynchronous GTK dialog into a blocking call. ChooseFolder allocates a Pending, queues
 * ShowOnMain on the default main context and waits on a future; OnResponse fulfils the promise and
 * frees the Pending.
 */
#include "corvel/shell/window/gtk_folder_chooser.h"

#include <future>
#include <memory>
#include <string>

#include <gtk/gtk.h>

namespace corvel::shell {
namespace {

struct Pending {
  std::string title;
  GtkWindow* parent;
  std::promise<std::string> answer;
};

void OnResponse(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  // Stays empty when the dialog is cancelled or closed, so the caller then gets a successful
  // result holding an empty string.
  std::string chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = name;
      g_free(name);
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  p->answer.set_value(std::move(chosen));
}

gboolean ShowOnMain(gpointer data) {
  auto* p = static_cast<Pending*>(data);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      p->title.c_str(), p->parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "取消",
      GTK_RESPONSE_CANCEL, "选择", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(OnResponse), p);
  gtk_widget_show(dialog);
  return G_SOURCE_REMOVE;
}

}  // namespace

norvane::Result<std::string> GtkFolderChooser::ChooseFolder(std::string_view title) {
  // Waiting on the thread that runs the main loop would deadlock, as that loop has to show the
  // dialog and deliver its response.
  if (g_main_context_is_owner(g_main_context_default())) {
    return norvane::Fail("the folder dialog cannot be awaited on the window's own thread");
  }
  auto* pending = new Pending{std::string(title), parent_, {}};
  // Taken before the hand-over, because OnResponse deletes pending.
  auto answer = pending->answer.get_future();
  g_main_context_invoke(nullptr, ShowOnMain, pending);
  return answer.get();
}

}  // namespace corvel::shell
