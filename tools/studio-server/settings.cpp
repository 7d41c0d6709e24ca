/*
 * Reads studio.json into edition and access rules, and faults.json into the fault a request should
 * get. load_settings builds a fresh StudioSettings on each call. FaultScripts instead keeps state
 * between calls: the last script text and the indexes of the one-time faults already handed out,
 * both behind its mutex. User names are lower-cased when stored and again when looked up, so they
 * match in any letter case. JSON errors come back as text that names the file.
 */
#include "settings.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "tool_files.hpp"

namespace studio {

namespace {

using Json = nlohmann::json;

// Changes only ASCII A to Z, whatever the locale, so the other bytes of a UTF-8 name stay as they
// are.
std::string lower(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

StudioSettings default_settings() {
  StudioSettings settings;
  settings.editions = {{"main", "VORN", true}, {"preview", "VORN PREVIEW", false}};
  settings.access["*"] = {"main", "preview"};
  return settings;
}

}  // namespace

std::vector<EditionEntry> StudioSettings::editions_for(const std::string& user) const {
  auto it = access.find(lower(user));
  // A user's own entry replaces "*" instead of adding to it: an own list that is empty gives no
  // editions at all.
  if (it == access.end()) it = access.find("*");
  std::vector<EditionEntry> out;
  if (it == access.end()) return out;
  // Walking `editions` keeps their order and drops access names that no edition has. Entries with
  // `available` false are returned too, flag included.
  for (const auto& entry : editions)
    if (std::find(it->second.begin(), it->second.end(), entry.name) != it->second.end()) out.push_back(entry);
  return out;
}

bool StudioSettings::may_use(const std::string& user, const std::string& edition) const {
  const auto list = editions_for(user);
  return std::any_of(list.begin(), list.end(), [&](const auto& e) { return e.name == edition; });
}

bool StudioSettings::must_change_password(const std::string& user) const {
  return must_change.contains(lower(user));
}

std::expected<StudioSettings, std::string> load_settings(const std::filesystem::path& data_dir) {
  const auto text = vorn_tools::read_file(data_dir / "studio.json");
  if (!text) return default_settings();
  try {
    const Json json = Json::parse(*text);
    StudioSettings settings;
    for (const auto& e : json.at("editions"))
      settings.editions.push_back(
          {e.at("name").get<std::string>(), e.at("title").get<std::string>(), e.value("available", true)});
    // Without "access" everyone gets all editions. With it, a user who is not listed gets none
    // unless there is a "*" entry.
    if (json.contains("access"))
      for (const auto& [user, names] : json.at("access").items())
        settings.access[user == "*" ? user : lower(user)] = names.get<std::vector<std::string>>();
    else
      for (const auto& e : settings.editions) settings.access["*"].push_back(e.name);
    if (json.contains("mustChange"))
      for (const auto& user : json.at("mustChange")) settings.must_change.insert(lower(user.get<std::string>()));
    return settings;
  } catch (const Json::exception& e) {
    return std::unexpected(std::string("studio.json: ") + e.what());
  }
}

// Remembers only the latest '*'. On a mismatch that star takes one more character and matching
// resumes after it. For "a*bc" on "abbc" the star first takes nothing, 'c' fails against the
// second 'b', then the star takes the first 'b' and the rest fits.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p, ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::expected<std::optional<Fault>, std::string> FaultScripts::match(const std::string& method,
                                                                    const std::string& path) {
  const std::string text = vorn_tools::read_file(file_).value_or("");
  std::lock_guard lock(mutex_);
  // An index in spent_ has a meaning for one text only, so an edit of the file makes its one-time
  // faults usable again.
  if (text != last_text_) {
    last_text_ = text;
    spent_.clear();
  }
  if (text.empty()) return std::nullopt;
  try {
    const Json json = Json::parse(text);
    const Json& list = json.at("faults");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const Json& f = list.at(i);
      Fault fault;
      fault.path = f.at("path").get<std::string>();
      fault.method = f.value("method", "");
      if (!fault.method.empty() && fault.method != method) continue;
      if (!glob_match(fault.path, path)) continue;
      fault.once = f.value("once", false);
      if (fault.once && spent_.contains(i)) continue;
      fault.delay_ms = f.value("delay_ms", 0);
      fault.status = f.value("status", 0);
      fault.body = f.value("body", "");
      fault.content_type = f.value("content_type", "application/json");
      fault.hang = f.value("hang", false);
      fault.hang_ms = f.value("hang_ms", 0);
      fault.slow_ms = f.value("slow_ms", 0);
      fault.slow_piece = std::max<std::size_t>(1, f.value("slow_piece", std::size_t{1024}));
      fault.chunk = f.value("chunk", "");
      fault.oversize = f.value("oversize", std::size_t{0});
      fault.gzip_bomb = f.value("gzip_bomb", std::size_t{0});
      fault.redirect = f.value("redirect", "");
      fault.redirect_status = f.value("redirect_status", 302);
      fault.echo = f.value("echo", false);
      fault.drop = f.value("drop", false);
      if (f.contains("drop_after")) fault.drop_after = f.at("drop_after").get<std::size_t>();
      if (!fault.chunk.empty() && fault.chunk != "damage" && fault.chunk != "short")
        return std::unexpected("faults.json: \"chunk\" is \"damage\" or \"short\"");
      // Marked after the entry has passed its checks, and under the lock, so two parallel requests
      // cannot both get it.
      if (fault.once) spent_.insert(i);
      return fault;
    }
    return std::nullopt;
  } catch (const Json::exception& e) {
    return std::unexpected(std::string("faults.json: ") + e.what());
  }
}

}  // namespace studio
