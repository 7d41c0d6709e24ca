#include "client/api_client.hpp"

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "build_settings.hpp"
#include "client/client_settings.hpp"

namespace vorn_launcher::api {
namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
  });
}

struct Body {
  std::vector<std::uint8_t> bytes;
  std::size_t limit = 0;
  bool over = false;
};

// Receives the decoded bytes, so the cap holds for compressed replies too.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t n = size * count;
  if (n > body->limit - body->bytes.size()) {
    body->over = true;
    return 0;  // ends the transfer with a write error
  }
  body->bytes.insert(body->bytes.end(), data, data + n);
  return n;
}

// Where a request may go: scheme, host and port, as the URL parser gives them.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

std::optional<Origin> origin_of(CURLU* u) {
  auto scheme = url_part(u, CURLUPART_SCHEME, 0);
  auto host = url_part(u, CURLUPART_HOST, 0);
  auto port = url_part(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  for (char& ch : *scheme) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (char& ch : *host) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return Origin{std::move(*scheme), std::move(*host), std::move(*port)};
}

// A POST's body goes to the base URL's origin only: a redirect anywhere else ends the request
// before libcurl follows it (307 and 308 would send the body again).
struct RedirectGuard {
  std::unique_ptr<CURLU, UrlDeleter> current;  // the URL of the reply being read
  std::optional<Origin> home;
  long status = 0;
};

bool header_is(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* guard = static_cast<RedirectGuard*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    guard->status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    return n;
  }
  if (guard->status < 300 || guard->status > 399 || !header_is(line, "location")) return n;
  const std::string target(trimmed(line.substr(sizeof "location")));
  if (target.empty()) return n;  // nothing libcurl would follow
  // Resolved against the reply's own URL, as libcurl resolves it.
  if (curl_url_set(guard->current.get(), CURLUPART_URL, target.c_str(), 0) != CURLUE_OK) return 0;
  const auto there = origin_of(guard->current.get());
  if (!there || !guard->home || *there != *guard->home) return 0;  // aborts the transfer
  return n;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Reply {
  long status = 0;
  std::vector<std::uint8_t> body;
};

std::expected<Reply, ApiError> perform(bool post, std::string_view path, std::optional<std::string_view> token,
                                       const std::string* json_text, std::size_t limit) {
  init_curl_once();
  const auto settings = client_settings();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(ApiError::unreachable());
  CURL* c = curl.get();

  const std::string url = settings->api_base + std::string(path);
  Body body{{}, limit, false};
  // A token is a header value: nothing in it may end the line.
  if (token && !header_safe_token(*token)) return std::unexpected(ApiError::unreachable());

  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add_header = [&](const std::string& h) {
    curl_slist* next = curl_slist_append(headers.get(), h.c_str());
    if (next) {
      (void)headers.release();
      headers.reset(next);
    }
    return next != nullptr;
  };
  bool ok = add_header(std::string("X-Vorn-Version: ") + std::string(LAUNCHER_VERSION));
  // libcurl keeps a custom Authorization header to the first origin (host, port and scheme) and
  // drops it on a redirect anywhere else.
  if (token) ok = ok && add_header("Authorization: Bearer " + std::string(*token));
  if (json_text) ok = ok && add_header("Content-Type: application/json; charset=utf-8") && add_header("Expect:");
  if (!ok) return std::unexpected(ApiError::unreachable());

  curl_blob roots{};
  roots.data = const_cast<char*>(settings->root_certs.data());
  roots.len = settings->root_certs.size();
  roots.flags = CURL_BLOB_COPY;

  const long timeout_ms = static_cast<long>(settings->request_timeout.count());
  bool set = true;
  auto opt = [&](CURLcode code) { set = set && code == CURLE_OK; };
  opt(curl_easy_setopt(c, CURLOPT_URL, url.c_str()));
  opt(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  opt(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https"));
  opt(curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  opt(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L));
  opt(curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L));
  opt(curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L));
  opt(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms));
  opt(curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip"));
  opt(curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()));
  // The built-in roots only: never the system's store.
  opt(curl_easy_setopt(c, CURLOPT_CAINFO, nullptr));
  // Schannel has no folder of roots to turn off and says so; any other answer is a failure.
  if (const CURLcode capath = curl_easy_setopt(c, CURLOPT_CAPATH, nullptr); capath != CURLE_NOT_BUILT_IN) opt(capath);
  opt(curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &roots));
  opt(curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L));
  opt(curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L));
  opt(curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L));
  opt(curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L));
  opt(curl_easy_setopt(c, CURLOPT_USERAGENT, "vorn-launcher/" LIBCURL_VERSION));
  opt(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write));
  opt(curl_easy_setopt(c, CURLOPT_WRITEDATA, &body));
  RedirectGuard guard;
  if (post) {
    guard.current.reset(curl_url());
    if (!guard.current || curl_url_set(guard.current.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
      return std::unexpected(ApiError::unreachable());
    guard.home = origin_of(guard.current.get());
    opt(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header));
    opt(curl_easy_setopt(c, CURLOPT_HEADERDATA, &guard));
    opt(curl_easy_setopt(c, CURLOPT_POST, 1L));
    opt(curl_easy_setopt(c, CURLOPT_POSTFIELDS, json_text->data()));
    opt(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_text->size())));
  } else {
    opt(curl_easy_setopt(c, CURLOPT_HTTPGET, 1L));
  }
  if (!set) return std::unexpected(ApiError::unreachable());

  if (curl_easy_perform(c) != CURLE_OK || body.over) return std::unexpected(ApiError::unreachable());
  Reply reply;
  if (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status) != CURLE_OK)
    return std::unexpected(ApiError::unreachable());
  reply.body = std::move(body.bytes);
  return reply;
}

bool success(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::string api_base() { return client_settings()->api_base; }

namespace {

// What the DOM parser would let through although the reply is no plain JSON text: a byte-order
// mark (it skips one), a NUL byte (it stops there as at the end) and deep nesting (each level
// costs it a node, dozens of times the reply's size). Valid JSON holds no NUL byte anywhere.
bool plain_and_shallow(std::span<const std::uint8_t> body) {
  if (body.size() >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF) return false;
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (const std::uint8_t b : body) {
    if (b == 0) return false;
    if (in_string) {
      if (escaped) escaped = false;
      else if (b == '\\') escaped = true;
      else if (b == '"') in_string = false;
      continue;
    }
    if (b == '"') {
      in_string = true;
    } else if (b == '[' || b == '{') {
      if (++depth > REPLY_DEPTH_LIMIT) return false;
    } else if ((b == ']' || b == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

bool header_safe_token(std::string_view token) {
  if (token.size() > TOKEN_LIMIT) return false;
  for (const unsigned char ch : token) {
    if (ch < 0x21 || ch > 0x7E) return false;
  }
  return true;
}

std::string cut_error_text(std::string text) {
  std::size_t points = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    if (++points > ERROR_TEXT_LIMIT) {
      text.resize(i);
      text += "\xE2\x80\xA6";  // …
      break;
    }
  }
  return text;
}

Json parse_reply_json(std::span<const std::uint8_t> body) {
  if (!plain_and_shallow(body)) return Json(nullptr);
  Json value = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Json(nullptr);
  return value;
}

std::string indented_json(const Json& value) {
  return value.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

std::string server_error_text(std::span<const std::uint8_t> body) {
  const Json value = parse_reply_json(body);
  if (value.is_object()) {
    const auto it = value.find("error");
    if (it != value.end() && it->is_string()) return cut_error_text(it->get<std::string>());
  }
  return std::string(REFUSED_TEXT);
}

std::expected<std::vector<std::uint8_t>, ApiError> api_get(std::string_view path,
                                                           std::optional<std::string_view> token) {
  auto reply = perform(false, path, token, nullptr, GET_REPLY_LIMIT);
  if (!reply) return std::unexpected(reply.error());
  if (!success(reply->status)) return std::unexpected(ApiError::message(server_error_text(reply->body)));
  return std::move(reply->body);
}

std::expected<Json, ApiError> api_post_json(std::string_view path, std::optional<std::string_view> token, Json body) {
  const std::string text = indented_json(body);
  auto reply = perform(true, path, token, &text, POST_REPLY_LIMIT);
  if (!reply) return std::unexpected(reply.error());
  if (!success(reply->status)) return std::unexpected(ApiError::message(server_error_text(reply->body)));
  return parse_reply_json(reply->body);
}

}  // namespace vorn_launcher::api
