// A libcurl client for the server tests: one request, one new connection, the reply as it came.
#pragma once

#include <curl/curl.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn_test {

// What fetch brings back. A failed transfer still fills in what arrived before it broke off, so
// look at `code` as well as `status`.
struct HttpReply {
  CURLcode code = CURLE_OK;  // transport result; CURLE_OK when a whole reply arrived
  // Stays 0 when no status line arrived, as when the server hangs.
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
  double seconds = 0;

  // `name` must be in lower case, as collect_header stores it. A missing header and an empty one
  // both give an empty string.
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::optional<std::string> body;
  std::vector<std::string> headers;
  std::optional<std::string> bearer;
  std::string ca_file;
  bool decode_gzip = false;  // ask for gzip and let curl inflate it
  long timeout_ms = 15000;
};

// libcurl may hand over one body in many pieces, hence the append. A return value other than the
// bytes given would abort the transfer.
inline std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Gets one header line per call: "Content-Type: text/html\r\n" is stored as "content-type" with
// "text/html". A line without a colon, such as the status line, is passed over, and a repeated
// name keeps its last value.
inline std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* out) {
  std::string line(data, size * count);
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  return size * count;
}

inline HttpReply fetch(const HttpRequest& request) {
  HttpReply reply;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
  // Turns off libcurl's default CA directory, so that ca_file decides which servers verify.
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  // Tests call fetch from several threads at once, where timeouts by signal would not do.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);  // dot segments reach the server as written
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  if (request.decode_gzip) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_slist* headers = nullptr;
  for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  headers = curl_slist_append(headers, "X-Vorn-Version: 0.3.4");
  if (request.bearer) headers = curl_slist_append(headers, ("Authorization: Bearer " + *request.bearer).c_str());
  if (request.body) {
    headers = curl_slist_append(headers, "Content-Type: application/json; charset=utf-8");
    // libcurl keeps this pointer and makes no copy, so the request must outlive the transfer. The
    // explicit size also covers an empty body and one with NUL bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  reply.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &reply.seconds);
  // The list has to live until the transfer is over, since libcurl reads it from there.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

}  // namespace vorn_test
