// The record codec on stored and exchanged JSON: a task, the engine's
// settings and an extension. The first byte picks the record, the rest is
// the document. A document that decodes must come back the same from its
// own encoding: encode → decode → encode gives the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "norvane/base/downloader_store_config.h"
#include "norvane/base/json_codec.h"
#include "norvane/download/task.h"
#include "norvane/extension/extension.h"

namespace {

namespace json = norvane::json;

template <class T>
void RoundTrip(const json::Json& doc) {
  T first{};
  if (!json::Decode(doc, first)) return;
  const std::string text = json::ToText(first);
  auto again = json::FromText<T>(text);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(json::ToText(*again) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto doc = json::Parse(fuzz::Text(data + 1, size - 1));
  if (!doc) return 0;
  switch (data[0] % 3) {
    case 0:
      RoundTrip<norvane::download::Task>(*doc);
      break;
    case 1: {
      RoundTrip<norvane::base::DownloaderStoreConfig>(*doc);
      // What the engine does with stored settings at start-up.
      norvane::base::DownloaderStoreConfig cfg;
      if (json::Decode(*doc, cfg)) {
        const norvane::base::DownloaderStoreConfig stored = cfg;
        cfg.Init().Merge(stored);
        (void)norvane::base::ToUrl(cfg.Proxy);
      }
      break;
    }
    default: {
      RoundTrip<norvane::extension::Extension>(*doc);
      // What the catalogue and the hooks read from an installed record.
      norvane::extension::Extension ext;
      if (json::Decode(*doc, ext)) {
        (void)ext.validate();
        (void)ext.buildInstallUrl();
        (void)norvane::extension::parseSettings(ext.Settings);
        norvane::base::Request req;
        req.URL = ext.Homepage;
        for (const auto& script : ext.Scripts) (void)script.match(script.Event, req);
      }
      break;
    }
  }
  return 0;
}
