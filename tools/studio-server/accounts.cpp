/*
 * Keeps accounts, sessions and device tokens in an SQLite database and answers requests with a
 * status and a JSON body. Registering, logging in and recovering check the request, do the slow
 * password hashing without the mutex, then lock it and write. They end in start_session, as does
 * device_sign_in; it gives out fresh random tokens and stores only their digests. session_user and
 * sign_out later find rows by hashing the token they are given. The methods share one connection,
 * so the mutex also keeps each write together with the calls that read its row id or change count.
 */
#include "accounts.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <vector>

namespace studio {

namespace {

constexpr std::string_view kWrongLogin = "That user name and password don't match.";
constexpr std::size_t kMaxSecretBytes = 1024;
constexpr std::string_view kNotStored = "The server could not store the account. Try again soon.";

Reply refuse(int status, std::string_view text) { return {status, Json{{"error", text}}}; }

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A member that must be a JSON string.
std::optional<std::string> text_member(const Json& request, const char* key) {
  if (!request.is_object()) return std::nullopt;
  const auto it = request.find(key);
  if (it == request.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Only ASCII passes, so bytes equal characters here, and the NOCASE collation of the name column
// folds every letter allowed.
bool valid_name(const std::string& name) {
  if (name.size() < 3 || name.size() > 32) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Characters, not bytes: UTF-8 lead bytes are counted.
std::size_t character_count(const std::string& text) {
  // Continuation bytes look like 10xxxxxx and are skipped: "é" is C3 A9, where C3 & C0 is C0 and
  // counts, while A9 & C0 is 80 and doesn't.
  std::size_t count = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++count;
  return count;
}

// The minimum counts characters, the maximum bytes: 15 times "é" is 30 bytes and passes, while 300
// four-byte characters are 1200 bytes and are refused.
std::optional<Reply> password_refusal(const std::string& password) {
  if (character_count(password) < 15) return refuse(400, "Use a password of 15 characters or more.");
  if (password.size() > kMaxSecretBytes) return refuse(400, "That password is too long.");
  return std::nullopt;
}

std::string new_token() {
  std::array<std::uint8_t, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::string hex(64, '\0');
  // sodium_bin2hex needs room for 64 digits and a NUL; the NUL falls on the string's own
  // terminator.
  sodium_bin2hex(hex.data(), hex.size() + 1, bytes.data(), bytes.size());
  return hex;
}

// No key or salt goes in, so a token gives the same digest each time and can be looked up by
// equality.
std::array<std::uint8_t, 32> token_digest(const std::string& token) {
  std::array<std::uint8_t, 32> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(token.data()),
                     token.size(), nullptr, 0);
  return digest;
}

// 20 characters of an alphabet without look-alikes (100 bits), in groups of four.
std::string new_recovery_code() {
  static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string code;
  for (int i = 0; i < 20; ++i) {
    if (i > 0 && i % 4 == 0) code.push_back('-');
    // The alphabet has 24 letters and 8 digits, so an index from 0 to 31 never hits the closing
    // NUL. With hyphens before characters 4, 8, 12 and 16 the code is 24 characters long.
    code.push_back(kAlphabet[randombytes_uniform(32)]);
  }
  return code;
}

// Codes are compared without their hyphens and blanks, ignoring letter case.
std::string normal_code(const std::string& code) {
  // Applied both before hashing a new code and before verifying a typed one, so "abcd-efgh" and
  // "ABCDEFGH" give the same hash input.
  std::string out;
  for (const char c : code) {
    if (c == '-' || c == ' ') continue;
    out.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return out;
}

// Owns one prepared statement and remembers a failure in ok_: after a failed prepare or bind,
// later binds and steps are skipped, so callers can chain calls and check only row() or run().
// Parameters count from 1, columns from 0.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int i, std::int64_t v) {
    ok_ = ok_ && sqlite3_bind_int64(stmt_, i, v) == SQLITE_OK;
    return *this;
  }
  Statement& bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as a token_digest result
    // may be gone when the statement runs.
    ok_ = ok_ && sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    return *this;
  }
  Statement& bind(int i, const std::array<std::uint8_t, 32>& v) {
    ok_ = ok_ && sqlite3_bind_blob(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) == SQLITE_OK;
    return *this;
  }
  // True while a row is there.
  bool row() {
    if (!ok_) return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    // False means either the end of the rows or an error; ok_ tells them apart, which run() relies
    // on.
    ok_ = rc == SQLITE_DONE;
    return false;
  }
  bool run() {
    row();
    return ok_;
  }
  std::int64_t integer(int column) { return sqlite3_column_int64(stmt_, column); }
  std::string text(int column) {
    const auto* p = sqlite3_column_text(stmt_, column);
    // The length is read after the text so that it fits the UTF-8 form. The copy outlives SQLite's
    // pointer, which dies with the next step or finalize.
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string();
  }
  bool blob_equals(int column, const std::array<std::uint8_t, 32>& expected) {
    const void* p = sqlite3_column_blob(stmt_, column);
    // The length check comes first so that the comparison can't read past a shorter blob.
    return p && sqlite3_column_bytes(stmt_, column) == 32 && sodium_memcmp(p, expected.data(), 32) == 0;
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// All or nothing: a reply that fails half-way must not leave a spent code or a lone account.
class Transaction {
 public:
  // IMMEDIATE takes the write lock here rather than at the first write, so any wait for another
  // connection comes before the work.
  explicit Transaction(sqlite3* db) : db_(db), open_(exec(db, "BEGIN IMMEDIATE")) {}
  // An early return before a successful commit rolls back an open transaction. A failed COMMIT
  // leaves open_ true and ends here too.
  ~Transaction() {
    if (open_) exec(db_, "ROLLBACK");
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  bool commit() {
    if (!open_ || !exec(db_, "COMMIT")) return false;
    open_ = false;
    return true;
  }

 private:
  sqlite3* db_;
  bool open_;
};

// Runs on every open: foreign_keys is a per-connection setting, and IF NOT EXISTS leaves existing
// tables alone. NOCASE makes "Anna" and "anna" one name, for UNIQUE as well as for lookups.
constexpr const char* kSchema = R"sql(
PRAGMA journal_mode = WAL;
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password TEXT NOT NULL,
  recovery TEXT NOT NULL,
  created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sessions (
  token BLOB PRIMARY KEY,
  account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS devices (
  token BLOB PRIMARY KEY,
  account INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
  created INTEGER NOT NULL);
)sql";

}  // namespace

std::expected<std::unique_ptr<Accounts>, std::string> Accounts::open(const std::filesystem::path& file,
                                                                     AccountOptions options) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // A failed open usually still gives a handle to close; the message belongs to it and is copied
    // first.
    std::string text = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return std::unexpected("cannot open " + file.string() + ": " + text);
  }
  sqlite3_busy_timeout(db, 5000);
  if (!exec(db, kSchema)) {
    std::string text = sqlite3_errmsg(db);
    sqlite3_close(db);
    return std::unexpected("cannot prepare " + file.string() + ": " + text);
  }
  return std::unique_ptr<Accounts>(new Accounts(db, options));
}

Accounts::~Accounts() { sqlite3_close(db_); }

// The resulting string carries its random salt and cost settings, so verifying doesn't need
// options_, and hashes made with other settings still match.
std::optional<std::string> Accounts::hash_secret(const std::string& secret) const {
  char out[crypto_pwhash_STRBYTES];
  const auto ops = options_.cheap_hashing ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
  const auto mem = options_.cheap_hashing ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
  if (crypto_pwhash_str_alg(out, secret.data(), secret.size(), ops, mem, crypto_pwhash_ALG_ARGON2ID13) != 0)
    return std::nullopt;
  return std::string(out);
}

// Called with the mutex held. Nothing when the tokens could not be stored.
std::optional<Json> Accounts::start_session(std::int64_t account, const std::string& name, bool with_device) {
  // Raw tokens go only into the reply, so a lost one can't be read back from the tables. If the
  // device insert fails, register_account and recover roll back the session row too.
  Json reply;
  const std::string session = new_token();
  if (!Statement(db_, "INSERT INTO sessions (token, account, expires) VALUES (?, ?, ?)")
           .bind(1, token_digest(session))
           .bind(2, account)
           .bind(3, now_seconds() + options_.session_lifetime.count())
           .run())
    return std::nullopt;
  reply["session"] = session;
  reply["user"] = Json{{"name", name}};
  if (with_device) {
    const std::string device = new_token();
    if (!Statement(db_, "INSERT INTO devices (token, account, created) VALUES (?, ?, ?)")
             .bind(1, token_digest(device))
             .bind(2, account)
             .bind(3, now_seconds())
             .run())
      return std::nullopt;
    reply["device"] = device;
  }
  return reply;
}

Reply Accounts::register_account(const Json& request) {
  const auto name = text_member(request, "username");
  const auto password = text_member(request, "password");
  if (!name || !password) return refuse(400, "Send a user name and a password.");
  if (!valid_name(*name)) return refuse(400, "A user name is 3 to 32 letters, digits, '_' or '-'.");
  if (auto refusal = password_refusal(*password)) return *refusal;
  const std::string code = new_recovery_code();
  const auto password_hash = hash_secret(*password);
  const auto code_hash = hash_secret(normal_code(code));
  if (!password_hash || !code_hash) return refuse(500, "The server is out of memory. Try again soon.");

  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  Statement insert(db_, "INSERT INTO accounts (name, password, recovery, created) VALUES (?, ?, ?, ?)");
  insert.bind(1, *name).bind(2, *password_hash).bind(3, *code_hash).bind(4, now_seconds());
  if (!insert.run()) {
    // The insert itself decides whether the name is free. The error code must be read before
    // another call on db_ replaces it.
    if (sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_UNIQUE) return refuse(409, "That user name is taken.");
    return refuse(500, kNotStored);
  }
  // accounts.id is the table's rowid, so the last insert id is the new account's id.
  auto reply = start_session(sqlite3_last_insert_rowid(db_), *name, true);
  if (!reply || !transaction.commit()) return refuse(500, kNotStored);
  (*reply)["recovery"] = code;
  return {200, std::move(*reply)};
}

// Gives the name as stored, not as typed, and the one hash that secret selects. The lock ends on
// return, before callers verify the hash.
std::optional<Accounts::StoredAccount> Accounts::find_account(const std::string& name, Secret secret) {
  std::lock_guard lock(mutex_);
  Statement find(db_, secret == Secret::Password ? "SELECT id, name, password FROM accounts WHERE name = ?"
                                                 : "SELECT id, name, recovery FROM accounts WHERE name = ?");
  find.bind(1, name);
  if (!find.row()) return std::nullopt;
  return StoredAccount{find.integer(0), find.text(1), find.text(2)};
}

Reply Accounts::login(const Json& request, bool must_change) {
  const auto name = text_member(request, "username");
  const auto password = text_member(request, "password");
  if (!name || !password) return refuse(400, "Send a user name and a password.");
  // password_refusal keeps longer passwords from being set, so this one can't match and need not
  // be hashed.
  if (password->size() > kMaxSecretBytes) return refuse(401, kWrongLogin);
  const auto stored = find_account(*name, Secret::Password);
  if (!stored || crypto_pwhash_str_verify(stored->hash.c_str(), password->data(), password->size()) != 0)
    return refuse(401, kWrongLogin);
  std::lock_guard lock(mutex_);
  auto reply = start_session(stored->id, stored->name, true);
  if (!reply) return refuse(500, kNotStored);
  (*reply)["mustChange"] = must_change;
  return {200, std::move(*reply)};
}

Reply Accounts::recover(const Json& request) {
  const auto name = text_member(request, "username");
  const auto code = text_member(request, "code");
  const auto password = text_member(request, "password");
  if (!name || !code || !password) return refuse(400, "Send a user name, a recovery code and a new password.");
  if (auto refusal = password_refusal(*password)) return *refusal;
  const std::string given = normal_code(*code);
  if (given.size() > kMaxSecretBytes) return refuse(401, "That recovery code doesn't match.");
  const auto stored = find_account(*name, Secret::RecoveryCode);
  if (!stored || crypto_pwhash_str_verify(stored->hash.c_str(), given.data(), given.size()) != 0)
    return refuse(401, "That recovery code doesn't match.");
  const std::int64_t account = stored->id;
  const std::string& stored_name = stored->name;
  const std::string& stored_code = stored->hash;
  const std::string new_code = new_recovery_code();
  const auto password_hash = hash_secret(*password);
  const auto code_hash = hash_secret(normal_code(new_code));
  if (!password_hash || !code_hash) return refuse(500, "The server is out of memory. Try again soon.");

  std::lock_guard lock(mutex_);
  Transaction transaction(db_);
  // The old code is spent only once: a second recovery racing with this one fails here.
  Statement update(db_, "UPDATE accounts SET password = ?, recovery = ? WHERE id = ? AND recovery = ?");
  // stored_code is the hash read before the mutex was released. A new hash has a fresh salt, so a
  // recovery finished meanwhile has changed the column and the WHERE matches no row.
  update.bind(1, *password_hash).bind(2, *code_hash).bind(3, account).bind(4, stored_code);
  if (!update.run()) return refuse(500, kNotStored);
  // An UPDATE that matches nothing still succeeds, so only the row count shows that the code was
  // already spent.
  if (sqlite3_changes(db_) != 1) return refuse(401, "That recovery code doesn't match.");
  // A new password ends every session and device signed in with the old one.
  Statement(db_, "DELETE FROM sessions WHERE account = ?").bind(1, account).run();
  Statement(db_, "DELETE FROM devices WHERE account = ?").bind(1, account).run();
  // Must come after the deletes, or the new session and device would go with the old ones.
  auto reply = start_session(account, stored_name, true);
  if (!reply || !transaction.commit()) return refuse(500, kNotStored);
  (*reply)["recovery"] = new_code;
  return {200, std::move(*reply)};
}

Reply Accounts::device_sign_in(const Json& request) {
  const auto token = text_member(request, "token");
  if (!token) return refuse(400, "Send the device token.");
  const auto digest = token_digest(*token);
  std::lock_guard lock(mutex_);
  Statement find(db_,
                 "SELECT devices.token, accounts.id, accounts.name FROM devices JOIN accounts ON accounts.id = "
                 "devices.account WHERE devices.token = ?");
  find.bind(1, digest);
  if (!find.row() || !find.blob_equals(0, digest)) return refuse(401, "This device is no longer signed in.");
  const std::int64_t account = find.integer(1);
  const std::string name = find.text(2);
  // With false the device keeps its token: the reply has a new session and no "device" member.
  auto reply = start_session(account, name, false);
  if (!reply) return refuse(500, kNotStored);
  return {200, std::move(*reply)};
}

Reply Accounts::sign_out(const std::optional<std::string>& session_token, const Json& request) {
  bool ended = false;
  std::lock_guard lock(mutex_);
  if (session_token) {
    Statement end(db_, "DELETE FROM sessions WHERE token = ?");
    end.bind(1, token_digest(*session_token));
    ended = end.run() && sqlite3_changes(db_) > 0;
  }
  // The device token proves itself: an expired session still ends its device.
  if (const auto device = text_member(request, "token")) {
    Statement end(db_, "DELETE FROM devices WHERE token = ?");
    end.bind(1, token_digest(*device));
    // The delete stands first because || would skip it once the session had ended.
    ended = (end.run() && sqlite3_changes(db_) > 0) || ended;
  }
  // One deleted row is enough for success; repeating the same sign-out finds none and gets 401.
  if (!ended) return refuse(401, "You are not signed in.");
  return {200, Json::object()};
}

std::optional<std::string> Accounts::session_user(const std::string& token) {
  const auto digest = token_digest(token);
  std::lock_guard lock(mutex_);
  std::int64_t expires = 0;
  std::string name;
  {
    // The inner scope finalizes the SELECT, which still stands on its row, before the DELETE
    // below.
    Statement find(db_,
                   "SELECT sessions.token, sessions.expires, accounts.name FROM sessions JOIN accounts ON "
                   "accounts.id = sessions.account WHERE sessions.token = ?");
    find.bind(1, digest);
    if (!find.row() || !find.blob_equals(0, digest)) return std::nullopt;
    expires = find.integer(1);
    name = find.text(2);
  }
  // With a lifetime of 3600, a session made at 1000 expires at 4600, and 4599 is its last valid
  // second. The delete then clears the expired sessions of all accounts.
  if (expires <= now_seconds()) {
    Statement(db_, "DELETE FROM sessions WHERE expires <= ?").bind(1, now_seconds()).run();
    return std::nullopt;
  }
  return name;
}

}  // namespace studio
