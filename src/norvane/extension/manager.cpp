#include "norvane/extension/manager.h"

#include <stdlib.h>

#include <algorithm>

#include "norvane/extension/git.h"
#include "norvane/extension/manifest.h"
#include "norvane/util/copy_dir.h"
#include "norvane/util/fs.h"

namespace norvane::extension {
namespace {

namespace fs = std::filesystem;

std::unexpected<Error> NotFound() { return Fail("extension not found", ErrorKind::kNotFound); }

// A fresh, empty folder named prefix-XXXXXX inside dir.
Result<fs::path> MakeTempFolder(const fs::path& dir, std::string_view prefix) {
  if (auto st = util::MkdirAll(dir, 0755); !st) return std::unexpected(st.error());
  std::string tmpl = (dir / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    return std::unexpected(util::IoError("create", tmpl, util::LastErrno()));
  }
  return fs::path(tmpl);
}

void RemoveQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

Status Rename(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return std::unexpected(util::IoError("rename", from, ec));
  return Ok();
}

bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// The identity of a stored record names a folder that gets removed: only a
// plain folder name is acted on.
bool PlainName(const std::string& identity) {
  return !identity.empty() && !identity.starts_with('.') &&
         identity.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

}  // namespace

Manager::Manager(ManagerConfig cfg) : cfg_(std::move(cfg)) {}

Status Manager::Load(const storage::Storage::Unreadable& unreadable) {
  std::vector<ExtensionPtr> loaded;
  auto st = cfg_.Storage->Visit(
      storage::kBucketExtension,
      [&](std::string_view key, const json::Json& v) -> Status {
        auto ext = std::make_shared<Extension>();
        if (auto d = json::Decode(v, *ext); !d) {
          if (unreadable) unreadable(key, d.error());
          return Ok();
        }
        loaded.push_back(std::move(ext));
        return Ok();
      },
      unreadable);
  if (!st) return st;
  // The store gives keys in byte order; install order is creation order.
  std::stable_sort(loaded.begin(), loaded.end(), [](const ExtensionPtr& a, const ExtensionPtr& b) {
    return a->CreatedAt < b->CreatedAt;
  });
  std::lock_guard lock(lock_);
  list_ = std::move(loaded);
  return Ok();
}

void Manager::Clear() {
  std::lock_guard lock(lock_);
  list_.clear();
}

fs::path Manager::extensionsDir() const { return fs::path(cfg_.StorageDir) / "extensions"; }

std::string Manager::ExtensionPath(const Extension& ext) const {
  if (ext.DevMode) return ext.DevPath;
  return (extensionsDir() / ext.Identity).string();
}

std::vector<ExtensionPtr> Manager::Snapshot() {
  std::lock_guard lock(lock_);
  return list_;
}

std::vector<Extension> Manager::GetExtensions() {
  std::vector<Extension> out;
  for (const auto& e : Snapshot()) out.push_back(*e);
  return out;
}

ExtensionPtr Manager::find(const std::string& identity) {
  std::lock_guard lock(lock_);
  for (const auto& e : list_) {
    if (e->Identity == identity) return e;
  }
  return nullptr;
}

Result<Extension> Manager::GetExtension(const std::string& identity) {
  auto e = find(identity);
  if (!e) return NotFound();
  return *e;
}

Status Manager::publish(Extension rec) {
  if (auto st = cfg_.Storage->PutRecord(storage::kBucketExtension, rec.Identity, rec); !st) {
    return st;
  }
  auto ptr = std::make_shared<const Extension>(std::move(rec));
  std::lock_guard lock(lock_);
  for (auto& e : list_) {
    if (e->Identity == ptr->Identity) {
      e = std::move(ptr);
      return Ok();
    }
  }
  list_.push_back(std::move(ptr));
  return Ok();
}

Status Manager::modify(const std::string& identity,
                       const std::function<Status(Extension&)>& change) {
  std::lock_guard write(writeLock_);
  auto old = find(identity);
  if (!old) return NotFound();
  Extension rec = *old;
  if (auto st = change(rec); !st) return st;
  return publish(std::move(rec));
}

Result<Extension> Manager::InstallExtensionByFolder(const std::string& folder, bool devMode) {
  auto fresh = parseExtensionByPath(folder);
  if (!fresh) return std::unexpected(fresh.error());
  if (auto st = CheckLinksInside(folder); !st) return std::unexpected(st.error());

  // A copy is made aside first and moved into place with the record.
  std::optional<fs::path> staging;
  struct Cleanup {
    std::optional<fs::path>* p;
    ~Cleanup() {
      if (*p) RemoveQuietly(**p);
    }
  } cleanup{&staging};
  if (devMode) {
    fresh->DevMode = true;
    fs::path abs = fs::absolute(folder).lexically_normal();
    if (abs.filename().empty()) abs = abs.parent_path();
    fresh->DevPath = abs.string();
  } else {
    auto made = MakeTempFolder(extensionsDir(), ".staging");
    if (!made) return std::unexpected(made.error());
    staging = *made;
    if (auto st = util::CopyDir(folder, *staging, kSkipFolders); !st) {
      return std::unexpected(st.error());
    }
  }

  std::lock_guard write(writeLock_);
  Extension rec;
  if (auto old = find(fresh->Identity)) {
    rec = *old;
    rec.update(*fresh);
  } else {
    rec = *fresh;
    rec.CreatedAt = rec.UpdatedAt = Time::Now();
  }

  std::optional<fs::path> replaced;  // the earlier copy, until the record is stored
  const fs::path target = ExtensionPath(*fresh);
  if (staging) {
    if (Exists(target)) {
      auto aside = MakeTempFolder(extensionsDir(), ".replaced");
      if (!aside) return std::unexpected(aside.error());
      if (auto st = Rename(target, *aside); !st) {
        RemoveQuietly(*aside);
        return std::unexpected(st.error());
      }
      replaced = *aside;
    }
    if (auto st = Rename(*staging, target); !st) {
      if (replaced) (void)Rename(*replaced, target);
      return std::unexpected(st.error());
    }
    staging.reset();
  }
  if (auto st = publish(rec); !st) {
    if (fresh->DevMode == false) {
      RemoveQuietly(target);
      if (replaced) (void)Rename(*replaced, target);
    }
    return std::unexpected(st.error());
  }
  if (replaced) RemoveQuietly(*replaced);
  return rec;
}

Status Manager::fetchExtensionByGit(const std::string& address, const Handler& handler) {
  auto addr = ParseGitAddress(address);
  if (!addr) return std::unexpected(addr.error());
  std::lock_guard git(gitLock_);
  const fs::path clone = fs::path(cfg_.StorageDir) / ".extensions" / addr->Name;
  if (auto st = util::RmAndMkDirAll(clone); !st) return st;
  // The clone is temporary, also when the clone itself fails.
  struct Cleanup {
    const fs::path& p;
    ~Cleanup() { RemoveQuietly(p); }
  } cleanup{clone};

  CloneOptions opts{.Proxy = cfg_.Proxy ? cfg_.Proxy() : std::nullopt, .Timeout = cfg_.GitTimeout};
  if (auto st = Clone(addr->CloneUrl, clone, opts); !st) return st;
  fs::path folder = clone;
  if (!addr->Directory.empty()) {
    folder = clone / addr->Directory;
    std::error_code ec;
    const fs::path real = fs::canonical(folder, ec);
    const fs::path root = fs::canonical(clone, ec);
    const auto [r, q] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    if (ec || !fs::is_directory(real, ec) || r != root.end()) {
      return Fail("folder \"" + addr->Directory + "\" not found in the repository",
                  ErrorKind::kNotFound);
    }
  }
  return handler(folder);
}

Result<Extension> Manager::InstallExtensionByGit(const std::string& address) {
  Result<Extension> installed = NotFound();
  auto st = fetchExtensionByGit(address, [&](const fs::path& folder) -> Status {
    installed = InstallExtensionByFolder(folder.string(), false);
    if (!installed) return std::unexpected(installed.error());
    return Ok();
  });
  if (!st) return std::unexpected(st.error());
  return installed;
}

Result<std::string> Manager::UpgradeCheckExtension(const std::string& identity) {
  auto ext = find(identity);
  if (!ext) return NotFound();
  const std::string url = ext->buildInstallUrl();
  if (url.empty()) return std::string();
  std::string version;
  auto st = fetchExtensionByGit(url, [&](const fs::path& folder) -> Status {
    auto m = parseExtensionByPath(folder);
    if (!m) return std::unexpected(m.error());
    version = m->Version;
    return Ok();
  });
  if (!st) return std::unexpected(st.error());
  return version != ext->Version ? version : std::string();
}

Status Manager::UpgradeExtension(const std::string& identity) {
  auto ext = find(identity);
  if (!ext) return NotFound();
  const std::string url = ext->buildInstallUrl();
  if (url.empty()) return Ok();
  auto installed = InstallExtensionByGit(url);
  if (!installed) return std::unexpected(installed.error());
  return Ok();
}

Status Manager::UpdateExtensionSettings(const std::string& identity,
                                        const std::map<std::string, json::Json>& values) {
  return modify(identity, [&](Extension& rec) -> Status {
    for (Setting& s : rec.Settings) {
      const auto it = values.find(s.Name);
      if (it == values.end()) continue;
      auto v = tryParse(it->second, s.Type);
      if (!v && !it->second.is_null()) {
        return Fail(
            "setting \"" + s.Name + "\" takes a " + s.Type + ", not " + json::Dump(it->second),
            ErrorKind::kInvalidArgument);
      }
      s.Value = v.value_or(nullptr);
    }
    return Ok();
  });
}

Status Manager::SwitchExtension(const std::string& identity, bool enabled) {
  return modify(identity, [&](Extension& rec) -> Status {
    rec.Disabled = !enabled;
    return Ok();
  });
}

Status Manager::DeleteExtension(const std::string& identity) {
  std::lock_guard write(writeLock_);
  auto ext = find(identity);
  if (!ext) return NotFound();
  if (!ext->DevMode && PlainName(ext->Identity)) {
    std::error_code ec;
    fs::remove_all(extensionsDir() / ext->Identity, ec);
    if (ec) return std::unexpected(util::IoError("remove", extensionsDir() / ext->Identity, ec));
  }
  auto first = cfg_.Storage->Delete(storage::kBucketExtension, identity);
  auto second = cfg_.Storage->Delete(storage::kBucketExtensionStorage, identity);
  if (!first) return first;
  {
    std::lock_guard lock(lock_);
    std::erase_if(list_, [&](const ExtensionPtr& e) { return e->Identity == identity; });
  }
  return second;
}

}  // namespace norvane::extension
