/*
 * Sends one HTTPS request at a time through libcurl and turns the outcome into bytes, JSON or an
 * error. GET and POST share one routine that builds a fresh handle, sets its headers and options,
 * and collects the reply under a size cap. Transport trouble of any kind becomes the unreachable
 * error, while a status outside 200 to 299 becomes a message taken from the reply body.
 */
#include "api_client.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "build_settings.hpp"
#include "client_settings.hpp"

namespace vorn_launcher::api {
namespace {

// Requests run on several threads, and call_once makes the others wait until libcurl's global
// setup is finished.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
  });
}

// State shared with on_write during a transfer; bytes never grows beyond limit.
struct Body {
  std::vector<std::uint8_t> bytes;
  std::size_t limit = 0;
  bool over = false;
};

// Receives the decoded bytes, so the cap holds for compressed replies too.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t n = size * count;
  // Because the stored size never exceeds limit, the subtraction cannot wrap, whereas adding n to
  // the size could. With limit 10 and 8 bytes held, a block of 3 is refused because only 2 fit.
  if (n > body->limit - body->bytes.size()) {
    body->over = true;
    return 0;  // ends the transfer with a write error
  }
  body->bytes.insert(body->bytes.end(), data, data + n);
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

// When post is true, json_text must not be null and its text must live until the call returns.
std::expected<Reply, ApiError> perform(bool post, std::string_view path, std::optional<std::string_view> token,
                                       const std::string* json_text, std::size_t limit) {
  init_curl_once();
  const auto settings = client_settings();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(ApiError::unreachable());
  CURL* c = curl.get();

  const std::string url = settings->api_base + std::string(path);
  Body body{{}, limit, false};

  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add_header = [&](const std::string& h) {
    // On failure curl_slist_append returns null and leaves the old list intact, still owned by
    // headers. On success ownership is released before the reset, since the head is usually the
    // same pointer and would otherwise be freed while in use.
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
  // "Expect:" with no value removes the header libcurl may add to larger posts, which would make
  // it wait for a 100 Continue reply.
  if (json_text) ok = ok && add_header("Content-Type: application/json; charset=utf-8") && add_header("Expect:");
  if (!ok) return std::unexpected(ApiError::unreachable());

  curl_blob roots{};
  roots.data = const_cast<char*>(settings->root_certs.data());
  roots.len = settings->root_certs.size();
  // With the copy flag libcurl keeps its own copy of the certificates; the const_cast is needed
  // only because the blob's pointer type is not const.
  roots.flags = CURL_BLOB_COPY;

  const long timeout_ms = static_cast<long>(settings->request_timeout.count());
  // One failed option is enough to keep the request from being sent, so it never runs with a
  // protocol or certificate setting missing.
  bool set = true;
  auto opt = [&](CURLcode code) { set = set && code == CURLE_OK; };
  opt(curl_easy_setopt(c, CURLOPT_URL, url.c_str()));
  // Keeps libcurl from using signals for timeouts, which matters in a program with several
  // threads.
  opt(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  opt(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https"));
  // The limit to https is set for redirects too, as the option above covers only the first URL.
  opt(curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  opt(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L));
  opt(curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L));
  opt(curl_easy_setopt(c, CURLOPT_UNRESTRICTED_AUTH, 0L));
  opt(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms));
  opt(curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip"));
  // libcurl does not copy the list, so headers has to stay alive until the transfer ends.
  opt(curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()));
  // The built-in roots only: never the system's store.
  opt(curl_easy_setopt(c, CURLOPT_CAINFO, nullptr));
  opt(curl_easy_setopt(c, CURLOPT_CAPATH, nullptr));
  opt(curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &roots));
  opt(curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L));
  opt(curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L));
  opt(curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L));
  opt(curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L));
  opt(curl_easy_setopt(c, CURLOPT_USERAGENT, "vorn-launcher/" LIBCURL_VERSION));
  opt(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write));
  opt(curl_easy_setopt(c, CURLOPT_WRITEDATA, &body));
  if (post) {
    opt(curl_easy_setopt(c, CURLOPT_POST, 1L));
    // CURLOPT_POSTFIELDS stores only the pointer. The size is given separately, so libcurl does
    // not have to search for a terminating NUL.
    opt(curl_easy_setopt(c, CURLOPT_POSTFIELDS, json_text->data()));
    opt(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_text->size())));
  } else {
    opt(curl_easy_setopt(c, CURLOPT_HTTPGET, 1L));
  }
  if (!set) return std::unexpected(ApiError::unreachable());

  // An HTTP error status still counts as CURLE_OK here, which is how refused replies reach the
  // callers with their body.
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

// Invalid JSON comes back as null without an exception, so callers cannot tell it from a reply
// that is literally null.
Json parse_reply_json(std::span<const std::uint8_t> body) {
  Json value = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Json(nullptr);
  return value;
}

std::string indented_json(const Json& value) {
  return value.dump(2, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

// An error page that is not JSON parses to null, fails the object test and ends in the fixed text.
std::string server_error_text(std::span<const std::uint8_t> body) {
  const Json value = parse_reply_json(body);
  if (value.is_object()) {
    const auto it = value.find("error");
    if (it != value.end() && it->is_string()) return it->get<std::string>();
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

// An accepted reply whose body is not JSON is returned as null, not as an error; callers must
// check the shape themselves, as session_from_reply does.
std::expected<Json, ApiError> api_post_json(std::string_view path, std::optional<std::string_view> token, Json body) {
  const std::string text = indented_json(body);
  auto reply = perform(true, path, token, &text, POST_REPLY_LIMIT);
  if (!reply) return std::unexpected(reply.error());
  if (!success(reply->status)) return std::unexpected(ApiError::message(server_error_text(reply->body)));
  return parse_reply_json(reply->body);
}

}  // namespace vorn_launcher::api
