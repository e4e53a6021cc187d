/*
 * Turns the argument list into an Options in one pass, stopping at the first bad argument.
 * Home-folder expansion and the checks on options that exclude each other run after the pass, so
 * the order of the arguments does not matter to them.
 */
#include "options.h"

namespace corvel::app {

namespace {

// Replaces only the leading "~": with home "/home/u", "~/x" becomes "/home/u/x". A path such as
// "~bob/x", or an empty one, is left alone and needs no home.
norvane::Status ExpandHome(std::string& path, const char* home) {
  if (path != "~" && !path.starts_with("~/")) return norvane::Ok();
  if (!home || !*home) {
    return norvane::Fail("no home folder for " + path, norvane::ErrorKind::kInvalidArgument);
  }
  path = std::string(home) + path.substr(1);
  return norvane::Ok();
}

}  // namespace

norvane::Result<Options> ParseOptions(const std::vector<std::string>& args, const char* home) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Advances the loop's own index, so the value is not read again as an option; one that starts
    // with "--" is taken as it stands.
    auto value = [&](std::string& out) -> norvane::Status {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        return norvane::Fail("option " + a + " needs a value",
                             norvane::ErrorKind::kInvalidArgument);
      }
      out = args[++i];
      return norvane::Ok();
    };
    norvane::Status st;
    if (a == "-h" || a == "--help")
      o.help = true;
    else if (a == "--version")
      o.version = true;
    else if (a == "--headless")
      o.headless = true;
    else if (a == "--allow-remote")
      o.allow_remote = true;
    else if (a == "--listen")
      st = value(o.listen);
    else if (a == "--data-dir")
      st = value(o.data_dir);
    else if (a == "--token-file")
      st = value(o.token_file);
    else if (a == "--self-test-screenshot")
      st = value(o.self_test_png);
    else
      return norvane::Fail("unknown option " + a, norvane::ErrorKind::kInvalidArgument);
    if (!st) return std::unexpected(st.error());
  }
  for (std::string* path : {&o.data_dir, &o.token_file}) {
    if (auto st = ExpandHome(*path, home); !st) return std::unexpected(st.error());
  }
  if (!o.token_file.empty() && !o.headless) {
    return norvane::Fail("--token-file is for --headless", norvane::ErrorKind::kInvalidArgument);
  }
  if (o.headless && !o.self_test_png.empty()) {
    return norvane::Fail("--self-test-screenshot needs the window, not --headless",
                         norvane::ErrorKind::kInvalidArgument);
  }
  return o;
}

}  // namespace corvel::app
