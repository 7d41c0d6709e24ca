// Accounts, sessions and remembered devices in SQLite. Secrets are stored only as hashes:
// passwords and recovery codes as Argon2id strings, tokens as BLAKE2b digests.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace studio {

using Json = nlohmann::ordered_json;

// A reply: HTTP status and JSON body.
struct Reply {
  int status = 200;
  Json body;
};

struct AccountOptions {
  std::chrono::seconds session_lifetime{12 * 3600};
  bool cheap_hashing = false;  // the smallest Argon2id cost, for tests only
};

class Accounts {
 public:
  static std::expected<std::unique_ptr<Accounts>, std::string> open(const std::filesystem::path& file,
                                                                     AccountOptions options);
  ~Accounts();
  Accounts(const Accounts&) = delete;
  Accounts& operator=(const Accounts&) = delete;

  Reply register_account(const Json& request);
  Reply login(const Json& request, bool must_change);
  Reply recover(const Json& request);
  Reply device_sign_in(const Json& request);
  Reply sign_out(const std::optional<std::string>& session_token, const Json& request);

  // The account name behind a live session token.
  std::optional<std::string> session_user(const std::string& token);

 private:
  Accounts(sqlite3* db, AccountOptions options) : db_(db), options_(options) {}
  enum class Secret { Password, RecoveryCode };
  struct StoredAccount {
    std::int64_t id;
    std::string name;  // as registered
    std::string hash;  // the Argon2id string of the secret asked for
  };
  std::optional<StoredAccount> find_account(const std::string& name, Secret secret);
  std::optional<std::string> hash_secret(const std::string& secret) const;
  std::optional<Json> start_session(std::int64_t account, const std::string& name, bool with_device);

  sqlite3* db_;
  AccountOptions options_;
  std::mutex mutex_;
};

}  // namespace studio
