// Process entry: options, start-up in its fixed order (settings database and
// download folder, log file, then the window or the headless server), and
// the end of the process when the window closes or the server is stopped.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "corvel/api/api_group.h"
#include "corvel/config/endpoints.h"
#include "corvel/initialize/init.h"
#include "corvel/log/json_logger.h"
#include "corvel/log/logger.h"
#include "corvel/service/http_client.h"
#include "corvel/service/task_engine.h"
#include "corvel/service/task_notices.h"
#include "corvel/service/task_verifier.h"
#include "corvel/shell/assets.h"
#include "corvel/shell/headless_server.h"
#include "corvel/shell/token_file.h"
#include "corvel/shell/window_module.h"
#include "corvel/version.h"
#include "norvane/protocol/bt/client.h"
#include "norvane/rest/server.h"
#include "options.h"

namespace {

using namespace corvel;

int Die(const std::string& text, int code = 1) {
  std::cerr << "corvel: " << text << "\n";
  return code;
}

norvane::Status RunHeadless(const app::Options& opts, api::ApiGroup& api,
                            const shell::Assets& assets) {
  auto listen = shell::ParseListenAddress(opts.listen);
  if (!listen) return std::unexpected(listen.error());
  const char* env_token = std::getenv("CORVEL_TOKEN");
  std::string token;
  bool made_token = false;
  if (!opts.token_file.empty()) {
    auto kept = shell::LoadOrMakeToken(opts.token_file);
    if (!kept) return std::unexpected(kept.error());
    token = std::move(*kept);
  } else if (env_token && *env_token) {
    token = env_token;
  } else {
    token = shell::NewToken();
    made_token = true;
  }
  shell::HeadlessServer server(api, assets, {*listen, token, opts.allow_remote});
  if (auto st = server.Bind(); !st) return st;

  // SIGINT/SIGTERM stop the server. The handler only writes to a pipe (it
  // may run on any thread, libraries start threads of their own before
  // main); a waiter thread turns that into Stop.
  static int stop_pipe[2] = {-1, -1};
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) return norvane::Fail("cannot create a pipe");
  struct sigaction sa {};
  sa.sa_handler = [](int) {
    const char b = 1;
    (void)!::write(stop_pipe[1], &b, 1);
  };
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::thread waiter([&server] {
    char b;
    while (::read(stop_pipe[0], &b, 1) < 0 && errno == EINTR) {
    }
    while (!server.running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    server.Stop();
  });
  waiter.detach();

  if (made_token) {
    std::cerr << "Corvel access token made for this run; open " << server.BaseUrl()
              << "?token=" << token << std::endl;
  }
  if (!opts.token_file.empty()) {
    std::cerr << "Corvel access token kept in " << opts.token_file << "; open " << server.BaseUrl()
              << "?token=<that token>" << std::endl;
  }
  std::cout << "Corvel listening on " << server.BaseUrl() << std::endl;
  return server.Run();
}

}  // namespace

int main(int argc, char** argv) {
  auto opts =
      app::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), std::getenv("HOME"));
  if (!opts) return Die(opts.error().message + "\n" + app::kUsage, 2);
  if (opts->help) {
    std::cout << app::kUsage;
    return 0;
  }
  if (opts->version) {
    std::cout << "Corvel " << kVersion << "\n";
    return 0;
  }
  // Named from where the program was started, not from the data folder.
  for (std::string* path : {&opts->self_test_png, &opts->token_file}) {
    if (!path->empty()) *path = std::filesystem::absolute(*path).string();
  }
  if (!opts->data_dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(opts->data_dir, ec);
    if (ec || ::chdir(opts->data_dir.c_str()) != 0) {
      return Die("cannot use data folder " + opts->data_dir + ": " +
                 (ec ? ec.message() : std::string(std::strerror(errno))));
    }
  }
  service::CurlHttpClient::GlobalInit();

  // 1. Settings database, its tables, the download folder and the engine.
  initialize::State state;
  if (auto st = initialize::Init(state, "kk.db", store::DefaultKeyFile()); !st) {
    return Die("start-up failed: " + st.error().message);
  }

  // 2-3. The log file and the JSON-lines logger.
  auto logger = log::JsonLogger::OpenFile("./logfile.json", {{"service", "myapp"}});
  if (!logger) {
    log::Error("failed to create log file", {{"error", logger.error().message}});
    return 1;
  }
  log::SetDefault(*logger);

  // 4. The window, or the headless server.
  service::CurlHttpClient http;
  service::EngineTasks engine;  // the engine InitDownloader started above
  // Checks finished drive downloads against their listed checksums; the
  // outcomes are kept as a setting.
  store::Settings* settings = state.settings.get();
  auto stored_checks = settings->Read(store::kVerifyResults);
  service::TaskVerifier verifier(
      {}, {stored_checks ? stored_checks->Value : "", [settings](const std::string& text) {
             if (auto st = settings->Write(store::kVerifyResults, text); !st) {
               log::Warn("保存文件校验结果失败", {{"error", st.error().message}});
             }
           }});
  // Tells the user of finished and failed downloads (the window supplies
  // the desktop).
  service::TaskNotices notices;
  if (auto started = norvane::rest::Engine()) {
    started->SetListener([&verifier, &notices](const norvane::download::Event& e) {
      verifier.OnEvent(e);
      notices.OnEvent(e);
    });
  }
  api::Services services;
  services.settings = state.settings.get();
  services.download_folder = &state.download_folder;
  services.http = &http;
  services.engine = &engine;
  services.verifier = &verifier;
  services.notices = &notices;
  services.endpoints = config::Endpoints::FromEnvironment();
  const shell::Assets assets(shell::EmbeddedFiles());

  norvane::Status run;
  if (opts->headless) {
    api::NoFolderChooser chooser;
    services.folder_chooser = &chooser;
    api::ApiGroup api(services);
    run = RunHeadless(*opts, api, assets);
  } else {
    run = shell::RunWindow({{"Corvel", 1296, 900, ".", opts->self_test_png}, services, &assets});
  }

  // 5-6. Report a failed shell, close the log, end. The engine is not closed:
  // every completed store write is already durable. The BitTorrent client
  // is: closing it tells each tracker that this address has left (at most a
  // second's wait). A tracker not told keeps handing out the dead address
  // to the swarm until it times out, and a client that keeps one entry per
  // address (libtorrent's default) may then try only that one for a peer
  // that shares its address.
  int code = 0;
  if (!run) {
    log::Error("软件启动失败", {{"errors", run.error().message}});
    std::cerr << "corvel: " << run.error().message << "\n";
    code = 1;
  } else if (!opts->self_test_png.empty()) {
    std::cout << "window self-test: page answered, snapshot saved to " << opts->self_test_png
              << std::endl;
  }
  norvane::protocol::bt::CloseClient();
  (*logger)->Close();
  std::fflush(nullptr);
  std::_Exit(code);
}
