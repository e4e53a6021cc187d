/*
 * Keeps JSON records in LMDB, with a named database for each bucket. Open takes an flock and opens
 * the environment, and Setup must then create the buckets before records can be used, since Bucket
 * finds only handles that Setup stored. Changes go through Write, which reruns its body after Grow
 * has enlarged a full map; Get and Visit open read transactions themselves. Seal and Unseal stand
 * between the JSON text and the stored bytes.
 */
#include "norvane/storage/bolt_storage.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <lmdb.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane::storage {
namespace {

norvane::Error LmdbError(std::string_view what, int rc) {
  return norvane::Error{ErrorKind::kIo, std::string(what) + ": " + mdb_strerror(rc)};
}

// MDB_val has no const form, hence the cast; LMDB only reads the keys and values given to it here.
// The result points into s, which must outlive the call.
MDB_val Val(std::string_view s) { return MDB_val{s.size(), const_cast<char*>(s.data())}; }
// Copies, because memory returned by LMDB is valid only until the transaction ends or writes
// again.
std::string Bytes(const MDB_val& v) {
  return std::string(static_cast<const char*>(v.mv_data), v.mv_size);
}

}  // namespace

Result<std::unique_ptr<BoltStorage>> BoltStorage::Open(const std::string& dir, Options options) {
  std::error_code ec;
  const std::filesystem::path folder = dir.empty() ? "." : dir;
  if (!std::filesystem::exists(folder, ec)) {
    // Only a folder created here has its mode set; an existing one keeps its own.
    std::filesystem::create_directories(folder, ec);
    if (ec)
      return Fail("create store folder " + folder.string() + ": " + ec.message(), ErrorKind::kIo);
    ::chmod(folder.c_str(), 0755);
  }
  const std::string path = (folder / kStoreFileName).string();
  // This descriptor exists only to carry the flock. O_CLOEXEC keeps it out of programs started
  // later, which would otherwise hold the lock on after this process closes it.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Fail("open task store " + path + ": " + std::strerror(errno), ErrorKind::kIo);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved at once because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) {
      return Fail("task store " + path + " is in use by another process", ErrorKind::kUnavailable);
    }
    return Fail("lock task store " + path + ": " + std::strerror(err), ErrorKind::kIo);
  }
  MDB_env* env = nullptr;
  int rc = mdb_env_create(&env);
  // LMDB wants the database limit set before the environment is opened; it bounds the number of
  // buckets at 64.
  if (rc == 0) rc = mdb_env_set_maxdbs(env, 64);
  if (rc == 0) rc = mdb_env_set_mapsize(env, options.initial_map_size);
  // MDB_NOSUBDIR makes path the data file itself, with LMDB's lock file beside it as path +
  // "-lock", the name Clear removes. MDB_NOTLS ties reader slots to transactions instead of
  // threads.
  if (rc == 0) rc = mdb_env_open(env, path.c_str(), MDB_NOSUBDIR | MDB_NOTLS, 0600);
  if (rc != 0) {
    // LMDB requires the handle to be closed even when opening it failed.
    if (env) mdb_env_close(env);
    ::close(fd);
    return std::unexpected(LmdbError("open task store " + path, rc));
  }
  return std::unique_ptr<BoltStorage>(new BoltStorage(path, fd, env, std::move(options)));
}

BoltStorage::BoltStorage(std::string path, int lock_fd, MDB_env* env, Options options)
    : path_(std::move(path)), options_(std::move(options)), env_(env), lock_fd_(lock_fd) {}

BoltStorage::~BoltStorage() { (void)Close(); }

Status BoltStorage::Close() {
  // Waits until running transactions have let go of their shared hold, since the environment must
  // not be closed under them.
  std::unique_lock lock(env_mu_);
  // Closed before the flock is released, so another process cannot get in while this one still has
  // the store mapped. Both members are then reset, which makes a second Close harmless.
  if (env_) mdb_env_close(env_);
  env_ = nullptr;
  if (lock_fd_ >= 0) ::close(lock_fd_);  // also releases the flock
  lock_fd_ = -1;
  std::lock_guard dl(dbi_mu_);
  dbis_.clear();
  return Ok();
}

Status BoltStorage::Clear() {
  // The files may go only once the environment is closed. Nothing reopens it, so this object
  // cannot be used for records afterwards.
  if (auto st = Close(); !st) return st;
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    return Fail("remove task store " + path_ + ": " + std::strerror(errno), ErrorKind::kIo);
  }
  ::unlink((path_ + "-lock").c_str());
  return Ok();
}

Result<unsigned> BoltStorage::Bucket(std::string_view name) {
  std::lock_guard lock(dbi_mu_);
  const auto it = dbis_.find(name);
  if (it == dbis_.end()) return Fail("bucket not found: " + std::string(name));
  return it->second;
}

Status BoltStorage::Grow() {
  // LMDB allows the map size to change only while this process has no transaction open, which the
  // exclusive hold ensures.
  std::unique_lock lock(env_mu_);
  if (!env_) return Fail("task store is closed");
  MDB_envinfo info{};
  mdb_env_info(env_, &info);
  // Doubles the current size, for example 64 MiB to 128 MiB. Two writers that both found the map
  // full may each double it.
  const int rc = mdb_env_set_mapsize(env_, info.me_mapsize * 2);
  if (rc != 0) return std::unexpected(LmdbError("grow task store", rc));
  return Ok();
}

// The body returns an LMDB code and may run several times, each time in a fresh transaction, so
// what it does outside the transaction must bear repeating.
Status BoltStorage::Write(const std::function<int(void* txn)>& body) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    int rc;
    {
      // The inner scope gives up this shared hold before Grow asks for the exclusive one;
      // otherwise the thread would wait for itself.
      std::shared_lock lock(env_mu_);
      if (!env_) return Fail("task store is closed");
      MDB_txn* txn = nullptr;
      rc = mdb_txn_begin(env_, nullptr, 0, &txn);
      if (rc == 0) {
        rc = body(txn);
        if (rc == 0) {
          // Commit frees the transaction even when it fails, so only the other branch aborts. A
          // full map can be reported by either the body or the commit.
          rc = mdb_txn_commit(txn);
        } else {
          mdb_txn_abort(txn);
        }
      }
    }
    if (rc == MDB_MAP_FULL) {
      if (auto st = Grow(); !st) return st;
      continue;
    }
    if (rc != 0) return std::unexpected(LmdbError("write task store", rc));
    return Ok();
  }
  return Fail("task store cannot grow further");
}

namespace {

// Buckets whose values can carry secrets: tasks (cookies, tokens in their
// requests) and the settings (the proxy password).
bool Sealed(std::string_view bucket) { return bucket == "task" || bucket == "config"; }

}  // namespace

Result<std::string> BoltStorage::Seal(std::string_view bucket, std::string text) {
  if (!Sealed(bucket) || !options_.protector) return text;
  return options_.protector->Protect(text);
}

// Every failure here is the entry's, not the store's: kind kCorrupt.
Result<json::Json> BoltStorage::Unseal(std::string_view bucket, std::string_view bytes) {
  auto corrupt = [](const Error& e) { return Fail(e.message, ErrorKind::kCorrupt); };
  std::string plain;
  if (Sealed(bucket) && util::Protector::IsProtected(bytes)) {
    if (!options_.protector) {
      return Fail("task store value is sealed but no key is available", ErrorKind::kCorrupt);
    }
    auto opened = options_.protector->Unprotect(bytes);
    if (!opened) return corrupt(opened.error());
    // plain is declared outside this block because bytes points into it until parsing is done.
    plain = std::move(*opened);
    bytes = plain;
  }
  auto value = json::Parse(bytes);
  if (!value) return corrupt(value.error());
  return value;
}

Status BoltStorage::Setup(const std::vector<std::string>& buckets) {
  // Handles are collected here and reach dbis_ only after the commit, because a handle opened in
  // an aborted transaction is not valid. A rerun overwrites the entries by name.
  std::map<std::string, unsigned, std::less<>> opened;
  auto st = Write([&](void* t) {
    for (const auto& name : buckets) {
      MDB_dbi dbi;
      const int rc = mdb_dbi_open(static_cast<MDB_txn*>(t), name.c_str(), MDB_CREATE, &dbi);
      if (rc != 0) return rc;
      opened[name] = dbi;
    }
    return 0;
  });
  if (!st) return st;
  std::lock_guard lock(dbi_mu_);
  for (auto& [name, dbi] : opened) dbis_[name] = dbi;
  return Ok();
}

Status BoltStorage::Put(std::string_view bucket, std::string_view key, const json::Json& value) {
  auto dbi = Bucket(bucket);
  if (!dbi) return std::unexpected(dbi.error());
  // Sealed once, before the transaction, so a retry writes the same bytes and a sealing error
  // leaves the store untouched.
  auto text = Seal(bucket, json::Dump(value));
  if (!text) return std::unexpected(text.error());
  return Write([&](void* t) {
    MDB_val k = Val(key), v = Val(*text);
    return mdb_put(static_cast<MDB_txn*>(t), *dbi, &k, &v, 0);
  });
}

Result<std::optional<json::Json>> BoltStorage::Get(std::string_view bucket, std::string_view key) {
  auto dbi = Bucket(bucket);
  if (!dbi) return std::unexpected(dbi.error());
  std::string bytes;
  {
    std::shared_lock lock(env_mu_);
    if (!env_) return Fail("task store is closed");
    MDB_txn* txn = nullptr;
    int rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn);
    if (rc != 0) return std::unexpected(LmdbError("read task store", rc));
    MDB_val k = Val(key), v{};
    rc = mdb_get(txn, *dbi, &k, &v);
    // Copied while the transaction is open, so that unsealing and parsing can run after the lock
    // is released.
    if (rc == 0) bytes = Bytes(v);
    mdb_txn_abort(txn);
    if (rc == MDB_NOTFOUND) return std::optional<json::Json>();
    if (rc != 0) return std::unexpected(LmdbError("read task store", rc));
  }
  auto value = Unseal(bucket, bytes);
  if (!value) return std::unexpected(value.error());
  return std::optional<json::Json>(std::move(*value));
}

Status BoltStorage::Visit(std::string_view bucket, const Visitor& visit,
                          const Unreadable& unreadable) {
  auto dbi = Bucket(bucket);
  if (!dbi) return std::unexpected(dbi.error());
  // Held for the whole walk, so the callbacks must not call back into this store: the lock is not
  // recursive, and a write that had to grow the map would wait for this very hold.
  std::shared_lock lock(env_mu_);
  if (!env_) return Fail("task store is closed");
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn);
  if (rc != 0) return std::unexpected(LmdbError("read task store", rc));
  MDB_cursor* cur = nullptr;
  rc = mdb_cursor_open(txn, *dbi, &cur);
  Status st = Ok();
  MDB_val k{}, v{};
  // Testing rc first skips the loop if the cursor failed to open. The walk ends with MDB_NOTFOUND,
  // which is also what an empty bucket gives at once, so that code means success below.
  for (MDB_cursor_op op = MDB_FIRST; rc == 0 && (rc = mdb_cursor_get(cur, &k, &v, op)) == 0;
       op = MDB_NEXT) {
    const std::string_view key(static_cast<const char*>(k.mv_data), k.mv_size);
    auto value = Unseal(bucket, std::string_view(static_cast<const char*>(v.mv_data), v.mv_size));
    if (value) {
      st = visit(key, *value);
    } else if (unreadable) {
      // st stays Ok here, so the walk goes on past an entry that cannot be read; without this
      // callback the first such entry ends it.
      unreadable(key, value.error());
    } else {
      st = std::unexpected(value.error());
    }
    if (!st) break;
  }
  if (cur) mdb_cursor_close(cur);
  mdb_txn_abort(txn);
  // Checked before rc, which is still 0 when a visitor's error broke off the loop.
  if (!st) return st;
  if (rc != MDB_NOTFOUND) return std::unexpected(LmdbError("list task store", rc));
  return Ok();
}

Result<std::optional<json::Json>> BoltStorage::Pop(std::string_view bucket, std::string_view key) {
  auto dbi = Bucket(bucket);
  if (!dbi) return std::unexpected(dbi.error());
  std::optional<std::string> bytes;
  auto st = Write([&](void* t) {
    auto* txn = static_cast<MDB_txn*>(t);
    MDB_val k = Val(key), v{};
    int rc = mdb_get(txn, *dbi, &k, &v);
    // A missing key is not an error: the transaction commits without a change, and the unset bytes
    // become an empty result.
    if (rc == MDB_NOTFOUND) return 0;
    if (rc != 0) return rc;
    // Must precede the delete, after which v may no longer be read. Reading and deleting in one
    // transaction means two callers cannot both pop the same entry.
    bytes = Bytes(v);
    return mdb_del(txn, *dbi, &k, nullptr);
  });
  if (!st) return std::unexpected(st.error());
  if (!bytes || bytes->empty()) return std::optional<json::Json>();
  auto value = Unseal(bucket, *bytes);
  if (!value) return std::unexpected(value.error());
  return std::optional<json::Json>(std::move(*value));
}

Status BoltStorage::Delete(std::string_view bucket, std::string_view key) {
  auto dbi = Bucket(bucket);
  if (!dbi) return std::unexpected(dbi.error());
  return Write([&](void* t) {
    MDB_val k = Val(key);
    const int rc = mdb_del(static_cast<MDB_txn*>(t), *dbi, &k, nullptr);
    // Deleting a key that is not there counts as success.
    return rc == MDB_NOTFOUND ? 0 : rc;
  });
}

}  // namespace norvane::storage
