// What one client may hold of the server: the time and the bytes a request may take to arrive, and
// a worker thread of its own. cpp-httplib limits each read but not a whole request (a client that
// drips a byte now and then keeps its worker for ever) and reads chunked bodies to their end, so
// the limits sit below it, on every TLS connection's socket.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace studio {

struct RequestLimits {
  // From a request's first byte (for the first request, the start of the TLS handshake) to its last.
  std::chrono::milliseconds read_time{10'000};
  // Bytes one request may take on the wire, TLS framing included: headers and body together.
  std::size_t read_bytes = 1024 * 1024;
  // After a refusal that leaves a body unread, what is still drained so that the client can read
  // the reply instead of a reset.
  std::chrono::milliseconds linger_time{1'000};
  std::size_t linger_bytes = 1024 * 1024;
};

// Watches every connection made through `ctx`: a request that passes a limit has its connection
// cut. Call once, before the server listens.
void limit_requests(SSL_CTX* ctx, const RequestLimits& limits);

// The calls below concern the connection that the calling worker thread serves (each connection
// is served on one thread, from its handshake to its close); without one they do nothing.

// The request has been read in full; what follows is the answer, which takes as long as it takes.
void request_read();
// The request is refused with its body unread: once the reply is out, the connection closes.
void close_after_reply();
// The reply has gone out (the server's logger calls this); the next request's clock starts with
// its first byte.
void reply_sent();

// Starts a thread whenever a connection finds no idle one, up to `max_threads`, so that slow
// clients hold only their own threads. Threads stay until the server stops.
class GrowingThreadPool final : public httplib::TaskQueue {
 public:
  explicit GrowingThreadPool(std::size_t max_threads) : max_threads_(max_threads) {}
  ~GrowingThreadPool() override { shutdown(); }
  GrowingThreadPool(const GrowingThreadPool&) = delete;
  GrowingThreadPool& operator=(const GrowingThreadPool&) = delete;

  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

 private:
  void work();

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace studio
