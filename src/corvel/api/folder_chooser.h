// FolderChooser: the folder dialog the bound methods ask for, as a seam the
// shell fills in. The window shows a real dialog; headless mode has none;
// tests script the answer.
#pragma once

#include <string>
#include <string_view>

#include "norvane/base/error.h"

namespace corvel::api {

class FolderChooser {
 public:
  virtual ~FolderChooser() = default;
  // The chosen folder's absolute path, or "" when the user cancelled. May be
  // called from any thread; blocks until the user answers.
  [[nodiscard]] virtual norvane::Result<std::string> ChooseFolder(std::string_view title) = 0;
};

// Headless mode: there is no screen to show a dialog on.
class NoFolderChooser : public FolderChooser {
 public:
  norvane::Result<std::string> ChooseFolder(std::string_view) override {
    return norvane::Fail("无界面模式下无法打开文件夹选择对话框，请在窗口模式下选择下载目录",
                         norvane::ErrorKind::kUnavailable);
  }
};

}  // namespace corvel::api
