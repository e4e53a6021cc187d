// Writes bytes straight into a task store file, as damage, an older
// version or another user's key leaves them. Only while no store of this
// process has the file open (LMDB allows one environment per file and
// process).
#pragma once

#include <lmdb.h>

#include <string>
#include <string_view>

namespace corvel::testing {

// True when the entry was written.
inline bool PutRawEntry(const std::string& store_file, std::string_view bucket,
                        std::string_view key, std::string_view bytes) {
  MDB_env* env = nullptr;
  if (mdb_env_create(&env) != 0) return false;
  mdb_env_set_maxdbs(env, 16);
  MDB_txn* txn = nullptr;
  MDB_dbi dbi;
  bool ok = mdb_env_open(env, store_file.c_str(), MDB_NOSUBDIR, 0600) == 0 &&
            mdb_txn_begin(env, nullptr, 0, &txn) == 0 &&
            mdb_dbi_open(txn, std::string(bucket).c_str(), MDB_CREATE, &dbi) == 0;
  if (ok) {
    MDB_val k{key.size(), const_cast<char*>(key.data())};
    MDB_val v{bytes.size(), const_cast<char*>(bytes.data())};
    ok = mdb_put(txn, dbi, &k, &v, 0) == 0;
  }
  if (txn) ok = ok ? mdb_txn_commit(txn) == 0 : (mdb_txn_abort(txn), false);
  mdb_env_close(env);
  return ok;
}

}  // namespace corvel::testing
