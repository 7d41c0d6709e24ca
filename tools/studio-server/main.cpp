// studio-server: the studio side of the launcher over HTTPS on 127.0.0.1 (see README.md).
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "accounts.hpp"
#include "connection_limits.hpp"
#include "dev_ca.hpp"
#include "gzip.hpp"
#include "settings.hpp"
#include "tool_files.hpp"
#include "vorn_update/manifest.hpp"

namespace fs = std::filesystem;
using studio::Json;

namespace {

// One limit, checked in three places: the announced length, cpp-httplib's own payload limit and
// the running total in read_body(). The checks here use a strict comparison, so a body of exactly
// 65,536 bytes still passes.
constexpr std::size_t kRequestBodyCap = 64 * 1024;
// Compared with a strict greater-than: a body of 1,024 bytes goes out plain, one of 1,025 may be
// compressed.
constexpr std::size_t kGzipThreshold = 1024;
// Enough that slow clients, whose requests are cut after RequestLimits::read_time, cannot take
// every worker.
constexpr std::size_t kMaxWorkers = 512;
// cpp-httplib compresses by itself when it sees this header; the server decides instead, so the
// header is moved out of its sight before routing.
constexpr const char* kHiddenAcceptEncoding = "X-Studio-Accept-Encoding";

// Filled by main(), which insists on data, store and tls. An empty port_file or log turns that
// output off, and port 0 asks the system for a free port.
struct Options {
  fs::path data, store, tls, port_file, log;
  int port = 0;
  long session_seconds = 12 * 3600;
  bool cheap_hashing = false;
};

// Ends waits (delays, hangs) when the server stops.
class StopSignal {
 public:
  void stop() {
    // The flag changes under the mutex, so a waiter cannot test it, miss the notification and then
    // sleep on. It is never reset, which makes a second stop() harmless and lets later waits
    // return at once.
    std::lock_guard lock(mutex_);
    stopped_ = true;
    cv_.notify_all();
  }
  // Waits `ms` milliseconds, or until the stop when ms <= 0; false when stopped.
  bool wait(int ms) {
    std::unique_lock lock(mutex_);
    if (ms <= 0) {
      cv_.wait(lock, [&] { return stopped_; });
      return false;
    }
    // wait_for() gives the predicate's value, so the negation yields true after a full,
    // undisturbed delay and false as soon as the server stops.
    return !cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopped_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

// For header names, which HTTP compares without regard to case. The casts to unsigned char are
// needed because std::tolower is undefined for negative char values.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Writes one JSON object per line. Worker threads share it: each builds its line without the lock
// and takes it only to write, so lines never interleave.
class RequestLog {
 public:
  explicit RequestLog(const fs::path& file) {
    if (!file.empty()) out_.open(file, std::ios::app | std::ios::binary);
  }
  void write(const httplib::Request& req, const httplib::Response& res) {
    Json headers = Json::object();
    for (const auto& [name, value] : req.headers) {
      // The pre-routing handler renamed this header; the log shows it under the name the client
      // sent.
      std::string key = name == kHiddenAcceptEncoding ? "Accept-Encoding" : name;
      if (equal_ignoring_case(key, "Authorization")) {
        // The scheme stays visible; the token never reaches the log.
        const auto space = value.find(' ');
        // "Bearer abc" is logged as "Bearer [hidden]". A value without a space has no scheme to
        // keep, so it becomes just "[hidden]".
        headers[key] = (space == std::string::npos ? std::string() : value.substr(0, space + 1)) + "[hidden]";
      } else {
        headers[key] = value;
      }
    }
    // Replies sent by a content provider have an empty body and carry their size in
    // content_length_. That is the announced size, so a reply that a fault script drops halfway is
    // still logged at full length.
    const std::size_t bytes = res.content_length_ > 0 ? res.content_length_ : res.body.size();
    Json line = {{"method", req.method}, {"path", req.path}, {"headers", headers}, {"status", res.status},
                 {"bytes", bytes}};
    std::lock_guard lock(mutex_);
    if (!out_.is_open()) return;
    // Paths and headers come from the client and may hold invalid UTF-8, on which dump() would
    // throw by default; the replace handler substitutes those bytes instead.
    out_ << line.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
    out_.flush();
  }

 private:
  std::mutex mutex_;
  std::ofstream out_;
};

void reply_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void refuse(httplib::Response& res, int status, std::string_view text) { reply_json(res, status, Json{{"error", text}}); }

// Gives the token after the scheme, or nothing when the header is absent, has another scheme or
// has no token: "Bearer " alone fails the size test. The scheme is compared case-sensitively.
std::optional<std::string> bearer(const httplib::Request& req) {
  const std::string value = req.get_header_value("Authorization");
  constexpr std::string_view kScheme = "Bearer ";
  if (value.size() <= kScheme.size() || value.compare(0, kScheme.size(), kScheme) != 0) return std::nullopt;
  return value.substr(kScheme.size());
}

bool accepts_gzip(const httplib::Request& req) {
  return req.get_header_value(kHiddenAcceptEncoding).find("gzip") != std::string::npos;
}

// Chunks are mostly compressed game data already: like a static store or a CDN, the server sends
// binary replies as they are and compresses only text.
bool worth_compressing(const httplib::Response& res) {
  return res.get_header_value("Content-Type") != "application/octet-stream";
}

// A Transfer-Encoding header counts as a body because its size is not known in advance;
// "Content-Length: 0" does not count.
bool carries_body(const httplib::Request& req) {
  return req.has_header("Transfer-Encoding") ||
         (req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0");
}

// A refusal that leaves the body unread ends the connection: what follows on it is no request.
void refuse_unread(httplib::Response& res, int status, std::string_view text) {
  refuse(res, status, text);
  res.set_header("Connection", "close");
  // This only marks the connection. The draining and the cut happen in reply_sent(), which the
  // logger calls once the reply is out.
  studio::close_after_reply();
}

// A body announced larger than the cap is refused before a byte of it is read, and so is a length
// that is no number; true when refused.
bool refuse_announced_length(const httplib::Request& req, httplib::Response& res) {
  // Without an announced length there is nothing to judge yet; read_body() counts such bodies as
  // they arrive.
  if (!req.has_header("Content-Length")) return false;
  const std::string text = req.get_header_value("Content-Length");
  std::uint64_t length = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
  // Traced: "65536" passes, "70000" gives 413, and so does a number too big for 64 bits. "12x"
  // parses but stops before the end, and an empty text or "-1" does not parse at all, so those
  // fall to the 400 below.
  if (ec == std::errc::result_out_of_range || (ec == std::errc() && end == text.data() + text.size() &&
                                               length > kRequestBodyCap)) {
    refuse_unread(res, 413, "The request is too large.");
    return true;
  }
  if (ec != std::errc() || end != text.data() + text.size()) {
    refuse_unread(res, 400, "The request was refused.");
    return true;
  }
  return false;
}

// Holds the routes and the state their handlers share. Handlers run on many worker threads at once
// and capture `this`, so the object must live until the server has stopped serving. Settings are
// asked for on each request that needs them, not kept here.
class Studio {
 public:
  Studio(Options options, std::unique_ptr<studio::Accounts> accounts, StopSignal& stop)
      : options_(std::move(options)),
        accounts_(std::move(accounts)),
        faults_(options_.data / "faults.json"),
        log_(options_.log),
        stop_(stop) {}

  void install(httplib::SSLServer& server) {
    // cpp-httplib's own cap covers announced lengths only, and it reads a refused body to its end
    // first; the checks below refuse without reading, and the POST routes cap what they read.
    server.set_payload_max_length(kRequestBodyCap);
    // This bounds a single wait for data; the limits installed below bound the whole request.
    server.set_read_timeout(5);
    // A reply goes out as its headers and then its body: without this the body waits for the
    // client's delayed acknowledgement of the headers, 40 ms on Linux, on every request.
    server.set_tcp_nodelay(true);
    // Hooks into the TLS context, so it has to happen before the server listens. The defaults give
    // a request 10 seconds and 1 MiB on the wire.
    studio::limit_requests(server.ssl_context(), studio::RequestLimits{});
    // A client that sends "Expect: 100-continue" waits before sending its body, so an oversized
    // one gets 413 here and never sends it. Returning 100 tells it to go on.
    server.set_expect_100_continue_handler([](const httplib::Request& req, httplib::Response& res) {
      return refuse_announced_length(req, res) ? res.status : 100;
    });
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
      // Repeats the length check for clients that send their body without asking first.
      if (refuse_announced_length(req, res)) return httplib::Server::HandlerResponse::Handled;
      // The request object is the server's own, handed out as const; renaming one header is safe.
      auto& headers = const_cast<httplib::Request&>(req).headers;
      if (auto it = headers.find("Accept-Encoding"); it != headers.end()) {
        // The value is copied out first because erasing the entry invalidates the iterator.
        std::string value = it->second;
        headers.erase(it);
        headers.emplace(kHiddenAcceptEncoding, std::move(value));
      }
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
      // Replies that already have a body, such as those from refuse(), stay as they are. Only bare
      // errors raised by cpp-httplib itself, such as a GET that matches no route, get a JSON text
      // here.
      if (!res.body.empty() || res.content_length_ > 0) return httplib::Server::HandlerResponse::Unhandled;
      const Json body = {{"error", res.status == 404   ? "Not found."
                                   : res.status == 413 ? "The request is too large."
                                                       : "The request was refused."}};
      res.set_content(body.dump(), "application/json");
      return httplib::Server::HandlerResponse::Handled;
    }));
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
      refuse(res, 500, "The server failed. Try again soon.");
    });
    server.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
      // The log line comes first because reply_sent() may spend up to linger_time draining a
      // refused connection.
      log_.write(req, res);
      studio::reply_sent();
    });

    // Wraps a handler that takes a JSON object and returns a Reply. The body is read before
    // serve() runs, since serve() declares the request fully read and so ends its time limit.
    auto post = [&](const char* path, auto handler) {
      server.Post(path, [this, handler](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& content) {
        if (!read_body(req, res, content)) return;
        serve(req, res, [&] {
          // With exceptions turned off, bad JSON comes back as a discarded value. Valid JSON that
          // is not an object, such as [1], is refused as well, so handlers can look up keys
          // directly.
          const Json body = Json::parse(req.body, nullptr, false);
          if (body.is_discarded() || !body.is_object()) return refuse(res, 400, "The request is not a JSON object.");
          const studio::Reply reply = handler(req, body);
          reply_json(res, reply.status, reply.body);
        });
      });
    };
    post("/api/account/register", [this](const httplib::Request&, const Json& body) {
      return accounts_->register_account(body);
    });
    post("/api/account/login", [this](const httplib::Request&, const Json& body) {
      const auto settings = studio::load_settings(options_.data);
      // Reading a non-string value as a string would throw, so the type is tested first:
      // {"username": 5} gives an empty name here, and accounts_->login() still receives the
      // original body.
      const std::string name = body.value("username", Json("")).is_string() ? body.value("username", "") : "";
      return accounts_->login(body, settings && settings->must_change_password(name));
    });
    post("/api/account/recover", [this](const httplib::Request&, const Json& body) { return accounts_->recover(body); });
    post("/api/account/device",
         [this](const httplib::Request&, const Json& body) { return accounts_->device_sign_in(body); });
    post("/api/account/sign-out", [this](const httplib::Request& req, const Json& body) {
      return accounts_->sign_out(bearer(req), body);
    });

    // The patterns must match the whole path and [^/]+ stops at a slash, so launcher/<platform>
    // cannot swallow launcher/chunks/<hash>, and the order of these routes does not matter.
    auto get = [&](const char* pattern, auto handler) {
      server.Get(pattern, [this, handler](const httplib::Request& req, httplib::Response& res) {
        serve(req, res, [&] { handler(req, res); });
      });
    };
    get(R"(/api/releases/editions/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      // The platform is only validated; the list itself depends on the user alone. The test comes
      // before the sign-in, so an unknown platform gives 404 even without a token.
      if (!vorn_update::parse_platform(req.matches[1].str())) return refuse(res, 404, "Not found.");
      const auto user = signed_in_user(req, res);
      if (!user) return;
      const auto settings = studio::load_settings(options_.data);
      if (!settings) return refuse(res, 500, "The studio's settings are damaged.");
      Json list = Json::array();
      for (const auto& e : settings->editions_for(*user))
        list.push_back({{"name", e.name}, {"title", e.title}, {"available", e.available}});
      reply_json(res, 200, Json{{"editions", list}});
    });
    get(R"(/api/releases/launcher/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      // Launcher releases and chunks are served without a session, unlike the game routes, which
      // go through game_product().
      serve_release(res, vorn_update::Product::launcher(), req.matches[1].str());
    });
    get(R"(/api/releases/launcher/chunks/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      serve_chunk(res, vorn_update::Product::launcher(), req.matches[1].str());
    });
    get(R"(/api/releases/game/([^/]+)/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      // When game_product() gives nothing it has already written the refusal, so there is nothing
      // left to do.
      if (const auto product = game_product(req, res)) serve_release(res, *product, req.matches[2].str());
    });
    get(R"(/api/releases/game/([^/]+)/chunks/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      if (const auto product = game_product(req, res)) serve_chunk(res, *product, req.matches[2].str());
    });

    // Any other request with a body: cpp-httplib would read it whole before answering 404.
    const auto unknown = [](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader&) {
      if (carries_body(req)) return refuse_unread(res, 404, "Not found.");
      refuse(res, 404, "Not found.");
    };
    // cpp-httplib tries handlers in the order they were added, so these catch-all patterns must
    // follow the account routes. They do not pass through serve(), so fault scripts do not affect
    // them.
    server.Post(".*", unknown);
    server.Put(".*", unknown);
    server.Patch(".*", unknown);
    server.Delete(".*", unknown);
  }

 private:
  // Reads a POST body into the request, up to the cap, whatever its framing (length, chunks, or
  // none) and its content coding; false when refused.
  static bool read_body(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& content) {
    // Refused before reading: a multipart body is never the JSON object that the routes expect.
    if (req.is_multipart_form_data()) {
      refuse_unread(res, 400, "The request is not a JSON object.");
      return false;
    }
    std::string body;
    bool over = false;
    const bool read = content([&](const char* data, std::size_t size) {
      // Tested before appending, so the buffer never grows past the cap: 65,000 bytes held plus a
      // piece of 1,000 makes 66,000 and stops. The expression sets the flag and returns false,
      // which ends the reading.
      if (body.size() + size > kRequestBodyCap) return !(over = true);
      body.append(data, size);
      return true;
    });
    if (over || !read) {
      // Being over the cap wins. Otherwise an error status that cpp-httplib set while reading is
      // kept, and any other failed read becomes 400.
      const int status = over ? 413 : res.status >= 400 ? res.status : 400;
      refuse_unread(res, status, over ? "The request is too large." : "The request was refused.");
      return false;
    }
    // The request object is the server's own, handed out as const; the body belongs in it.
    const_cast<httplib::Request&>(req).body = std::move(body);
    return true;
  }

  // Writes the 401 itself when there is no user, so callers must return without touching the
  // reply. A missing header, another scheme and a dead token all get the same answer.
  std::optional<std::string> signed_in_user(const httplib::Request& req, httplib::Response& res) {
    const auto token = bearer(req);
    auto user = token ? accounts_->session_user(*token) : std::nullopt;
    if (!user) refuse(res, 401, "Sign in again.");
    return user;
  }

  // A game product from the first match, for a signed-in user who may use that edition.
  std::optional<vorn_update::Product> game_product(const httplib::Request& req, httplib::Response& res) {
    // Checks run from general to specific: a malformed edition is 404, no session 401, unreadable
    // settings 500, and an edition this user may not use 403.
    const auto product = vorn_update::parse_product("game/" + req.matches[1].str());
    if (!product) {
      refuse(res, 404, "Not found.");
      return std::nullopt;
    }
    const auto user = signed_in_user(req, res);
    if (!user) return std::nullopt;
    const auto settings = studio::load_settings(options_.data);
    if (!settings) {
      refuse(res, 500, "The studio's settings are damaged.");
      return std::nullopt;
    }
    if (!settings->may_use(*user, product->edition()->name())) {
      refuse(res, 403, "This account cannot use that edition.");
      return std::nullopt;
    }
    return product;
  }

  // Only a parsed product and platform, or 64 hex digits, ever become a path into the store.
  void serve_release(httplib::Response& res, const vorn_update::Product& product, const std::string& platform_text) {
    const auto platform = vorn_update::parse_platform(platform_text);
    if (!platform) return refuse(res, 404, "Not found.");
    serve_file(res, fs::path(options_.store) / vorn_update::product_text(product) / vorn_update::platform_text(*platform),
               "application/json", "No release yet.");
  }

  void serve_chunk(httplib::Response& res, const vorn_update::Product& product, const std::string& hash_text) {
    const auto hash = vorn_update::parse_chunk_hash(hash_text);
    if (!hash) return refuse(res, 404, "Not found.");
    serve_file(res, fs::path(options_.store) / vorn_update::product_text(product) / "chunks" /
                        vorn_update::hash_text(*hash),
               "application/octet-stream", "No such chunk.");
  }

  void serve_file(httplib::Response& res, const fs::path& file, const char* type, std::string_view missing) {
    // The file is loaded whole rather than streamed, which lets serve() damage, cut or compress
    // the body afterwards.
    auto bytes = vorn_tools::read_file(file);
    if (!bytes) return refuse(res, 404, missing);
    res.status = 200;
    res.set_content(std::move(*bytes), type);
  }

  // Every route goes through here: the fault scripts first, then the real answer, then gzip.
  template <class Real>
  void serve(const httplib::Request& req, httplib::Response& res, Real real) {
    // Stops the request's arrival clock, so a scripted delay, a hang or a slow reply is not cut by
    // the read limit.
    studio::request_read();
    // Two layers: an error means the scripts could not be used and gives 500, while an empty
    // optional means that no fault applies to this request.
    auto fault = faults_.match(req.method, req.path);
    if (!fault) return refuse(res, 500, fault.error());
    const std::optional<studio::Fault>& f = *fault;
    // A delay combines with whatever follows: once it has passed, the other faults or the real
    // answer still apply.
    if (f && f->delay_ms > 0 && !stop_.wait(f->delay_ms)) return refuse(res, 503, "The server is stopping.");
    if (f && f->hang) {
      // A hang_ms of zero or less holds the worker until the server stops; a positive one ends
      // after that time. Both finish with 503.
      stop_.wait(f->hang_ms);
      return refuse(res, 503, "The server is stopping.");
    }
    if (f && !f->redirect.empty()) return res.set_redirect(f->redirect, f->redirect_status);
    // Only one of these branches runs, the first whose field is set: status, echo, oversize, gzip
    // bomb, then the real handler.
    if (f && f->status != 0) {
      res.status = f->status;
      res.set_content(f->body, f->content_type);
    } else if (f && f->echo) {
      res.status = 200;
      res.set_content(nlohmann::json{{"body", req.body}}.dump(), "application/json");
    } else if (f && f->oversize > 0) {
      res.status = 200;
      // The body is produced in pieces of at most 64 KiB, so a huge announced size costs little
      // memory. The return below skips the later steps, which work on res.body, empty in this
      // case.
      res.set_content_provider(f->oversize, "application/octet-stream",
                               [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 const std::string piece(std::min<std::size_t>(length, 64 * 1024), 'x');
                                 (void)offset;
                                 return sink.write(piece.data(), piece.size());
                               });
      return;
    } else if (f && f->gzip_bomb > 0) {
      res.status = 200;
      // These bytes are gzip already, so this branch leaves through finish() and avoids being
      // compressed a second time.
      res.set_content(bomb(f->gzip_bomb), "application/json");
      res.set_header("Content-Encoding", "gzip");
      return finish(res, *f);
    } else {
      real();
    }
    // Alters only successful replies with a body. For 10 bytes, "damage" flips bits in the byte at
    // index 5 and keeps the length, while any other value cuts the body to 5 bytes. It precedes
    // compression, so the gzip stream stays valid and only its contents are wrong.
    if (f && res.status == 200 && !f->chunk.empty() && !res.body.empty()) {
      if (f->chunk == "damage")
        res.body[res.body.size() / 2] = static_cast<char>(res.body[res.body.size() / 2] ^ 0x55);
      else
        res.body.resize(res.body.size() / 2);
    }
    if (accepts_gzip(req) && res.body.size() > kGzipThreshold && worth_compressing(res)) {
      // Large bodies take zlib's fastest level and smaller ones its usual balance: 100,000 bytes
      // use level 1, 5,000 bytes level 6.
      res.body = studio::gzip(res.body, res.body.size() > 64 * 1024 ? 1 : 6);
      res.set_header("Content-Encoding", "gzip");
    }
    // Comes last so that pacing and dropping act on the bytes as sent, after compression.
    if (f) finish(res, *f);
  }

  // A slow or dropped body goes out through a content provider that paces or stops it.
  void finish(httplib::Response& res, const studio::Fault& f) {
    if (f.slow_ms <= 0 && !f.drop) return;
    // The provider runs after this function has returned, so the body moves into shared storage
    // that the lambda keeps alive; the fault is captured by value for the same reason.
    auto body = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    // With a drop and no drop_after, a 1,000-byte body stops at 500. The full 1,000 is still
    // announced below, so the client can tell that the reply was cut short.
    const std::size_t limit = f.drop ? std::min(body->size(), f.drop_after.value_or(body->size() / 2)) : body->size();
    const std::string type = res.get_header_value("Content-Type");
    res.set_content_provider(body->size(), type,
                             [this, body, limit, f](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset >= limit) return false;  // drops the connection
                               // Without pacing, one piece carries everything up to the limit.
                               // With a slow_piece of 100 and a slow_ms of 50, 1,000 bytes take
                               // ten writes, each followed by a 50 ms wait.
                               const std::size_t piece =
                                   std::min(limit - offset, f.slow_ms > 0 ? f.slow_piece : limit - offset);
                               if (!sink.write(body->data() + offset, piece)) return false;
                               if (f.slow_ms > 0 && !stop_.wait(f.slow_ms)) return false;
                               return true;
                             });
  }

  std::string bomb(std::size_t size) {
    // Held while the stream is built, so simultaneous requests for one size build it once. Callers
    // get a copy, because finish() may move the reply's body away.
    std::lock_guard lock(bomb_mutex_);
    auto& cached = bombs_[size];
    if (cached.empty()) cached = studio::gzip_of_zeros(size);
    return cached;
  }

  // Must stay ahead of faults_ and log_: members are initialised in declaration order, and both
  // are built from it after the constructor's parameter has been moved from.
  Options options_;
  std::unique_ptr<studio::Accounts> accounts_;
  studio::FaultScripts faults_;
  RequestLog log_;
  // Owned by the free function serve(), which declares it before the Studio so that it outlives
  // it.
  StopSignal& stop_;
  std::mutex bomb_mutex_;
  std::map<std::size_t, std::string> bombs_;
};

// Returns 2 for a wrong command line, so main() can return the call directly; failures while
// running give 1.
int usage() {
  std::cerr << "usage:\n"
               "  studio-server dev-ca <dir>\n"
               "  studio-server serve --data <dir> --store <dir> --tls <dev-ca dir> [--port N] [--port-file F]\n"
               "                      [--log F] [--session-seconds S] [--cheap-hashing]\n";
  return 2;
}

// The whole text must be a number that fits a long. `out` can change even on failure, as "80a"
// stores 80 and returns false, so callers must test the result first.
bool parse_number(const std::string& text, long& out) {
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
}

int serve(const Options& options) {
  std::error_code ec;
  fs::create_directories(options.data, ec);
  if (ec) return std::cerr << "studio-server: cannot create " << options.data << ": " << ec.message() << "\n", 1;
  fs::create_directories(options.store, ec);
  auto accounts = studio::Accounts::open(options.data / "accounts.sqlite",
                                         {std::chrono::seconds(options.session_seconds), options.cheap_hashing});
  if (!accounts) return std::cerr << "studio-server: " << accounts.error() << "\n", 1;

  // Stop requests arrive as signals; one thread waits for them so that stopping is ordinary code.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // Must come before any thread starts, because threads inherit the mask. A thread without it
  // could take the signal, whose default action ends the process, and sigwait() would never see
  // it.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  httplib::SSLServer server((options.tls / "server.pem").c_str(), (options.tls / "server-key.pem").c_str());
  if (!server.is_valid()) return std::cerr << "studio-server: cannot load the certificate in " << options.tls << "\n", 1;
  // cpp-httplib calls this when it starts listening and owns the pool it returns.
  server.new_task_queue = [] { return new studio::GrowingThreadPool(kMaxWorkers); };
  StopSignal stop;
  Studio studio(options, std::move(*accounts), stop);
  studio.install(server);

  // Both ways of binding end in one test: a port of zero or less means failure. The socket is
  // bound before the port is printed or written to the port file, so the number given out is
  // final.
  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
  } else if (!server.bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port <= 0) return std::cerr << "studio-server: cannot listen on 127.0.0.1:" << options.port << "\n", 1;
  std::cout << "studio-server: listening on https://127.0.0.1:" << port << std::endl;
  if (!options.port_file.empty()) {
    if (auto error = vorn_tools::write_file_atomic(options.port_file, std::to_string(port) + "\n"))
      return std::cerr << "studio-server: " << *error << "\n", 1;
  }
  std::thread waiter([&] {
    int signal = 0;
    sigwait(&signals, &signal);
    // Waits are released before the server stops: shutting down the pool joins its workers, and
    // one held in an endless hang would otherwise block that for good.
    stop.stop();
    server.stop();
  });
  server.listen_after_bind();
  stop.stop();
  ::kill(::getpid(), SIGTERM);  // wakes the waiter when listening ended on its own
  // After a stop by signal the waiter is already past sigwait(), and the extra SIGTERM just stays
  // pending because it is blocked. The join is required, since the thread uses this function's
  // local variables by reference.
  waiter.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "dev-ca") {
    if (auto error = studio::make_dev_ca(args[1])) return std::cerr << "studio-server: " << *error << "\n", 1;
    std::cout << "studio-server: dev CA in " << args[1] << "\n";
    return 0;
  }
  if (args.empty() || args[0] != "serve") return usage();
  Options options;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--cheap-hashing") {
      options.cheap_hashing = true;
      continue;
    }
    // Every option from here on takes a value, so one at the end of the line is an error. The
    // value is consumed whatever it looks like, and a repeated option keeps its last value.
    if (i + 1 >= args.size()) return usage();
    const std::string& v = args[++i];
    long number = 0;
    // Range checks are part of the matching conditions, so "--port 70000" or "--session-seconds 0"
    // matches no branch and ends in usage(), just like an unknown option.
    if (a == "--data") options.data = v;
    else if (a == "--store") options.store = v;
    else if (a == "--tls") options.tls = v;
    else if (a == "--port-file") options.port_file = v;
    else if (a == "--log") options.log = v;
    else if (a == "--port" && parse_number(v, number) && number >= 0 && number < 65536) options.port = static_cast<int>(number);
    else if (a == "--session-seconds" && parse_number(v, number) && number > 0) options.session_seconds = number;
    else return usage();
  }
  if (options.data.empty() || options.store.empty() || options.tls.empty()) return usage();
  return serve(options);
}
