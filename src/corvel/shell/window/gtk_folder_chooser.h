// GtkFolderChooser: the folder dialog of the window. ChooseFolder is called
// on a worker thread; the dialog itself is made and shown on the GTK main
// thread (non-blocking, answered through its "response" signal) while the
// worker waits for the answer.
#pragma once

#include "corvel/api/folder_chooser.h"

typedef struct _GtkWindow GtkWindow;

namespace corvel::shell {

class GtkFolderChooser : public api::FolderChooser {
 public:
  // parent is owned by the main thread and outlives every call.
  void SetParent(GtkWindow* parent) { parent_ = parent; }
  norvane::Result<std::string> ChooseFolder(std::string_view title) override;

 private:
  GtkWindow* parent_ = nullptr;
};

}  // namespace corvel::shell
