// What the studio's data folder says besides the accounts: the editions and who may use them
// (studio.json), and the fault scripts of tests (faults.json). Both files are read again on
// every request, so a test changes them while the server runs.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace studio {

struct EditionEntry {
  std::string name;
  std::string title;
  bool available = true;
};

struct StudioSettings {
  std::vector<EditionEntry> editions;
  // Edition names by lower-case user name; "*" for everyone else.
  std::map<std::string, std::vector<std::string>> access;
  std::set<std::string> must_change;  // lower-case user names

  std::vector<EditionEntry> editions_for(const std::string& user) const;
  bool may_use(const std::string& user, const std::string& edition) const;
  bool must_change_password(const std::string& user) const;
};

// studio.json of the data folder; the default settings when there is none.
std::expected<StudioSettings, std::string> load_settings(const std::filesystem::path& data_dir);

struct Fault {
  std::string method;  // empty: every method
  std::string path;    // pattern, '*' matches any run of characters
  bool once = false;
  int delay_ms = 0;
  int status = 0;  // with `body`: this reply instead of the real one
  std::string body;
  std::string content_type = "application/json";
  bool hang = false;  // no reply until the server stops, or for hang_ms
  int hang_ms = 0;
  int slow_ms = 0;  // the real reply, one piece every slow_ms
  std::size_t slow_piece = 1024;
  std::string chunk;  // "damage" (one byte changed) or "short" (half the bytes)
  std::size_t oversize = 0;   // a 200 reply of this many bytes
  std::size_t gzip_bomb = 0;  // a gzip reply that inflates to this many bytes
  std::string redirect;       // Location of a redirect
  int redirect_status = 302;
  bool echo = false;  // a 200 JSON reply {"body": the request's body as received}
  bool drop = false;  // the connection closes after drop_after bytes of the body
  std::optional<std::size_t> drop_after;
};

class FaultScripts {
 public:
  explicit FaultScripts(std::filesystem::path file) : file_(std::move(file)) {}
  // The first fault whose method and pattern match; an error text when faults.json is unreadable.
  std::expected<std::optional<Fault>, std::string> match(const std::string& method, const std::string& path);

 private:
  std::filesystem::path file_;
  std::mutex mutex_;
  std::string last_text_;
  std::set<std::size_t> spent_;  // indexes of "once" faults already used, for last_text_
};

bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace studio
