#include "connection_limits.hpp"

#include <openssl/bio.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

namespace studio {
namespace {

using Clock = std::chrono::steady_clock;

enum class Phase {
  reading,    // a request is arriving: its clock runs and its bytes count
  answering,  // the request was read; the handler and the reply take their time
  idle,       // between requests: the next byte starts the next request's clock
  closed,     // cut or refused: every further read fails
};

struct Connection {
  SSL* ssl = nullptr;
  int fd = -1;
  Phase phase = Phase::reading;
  Clock::time_point deadline;
  std::size_t bytes = 0;
  bool close_after_reply = false;
};

// Set once before the server listens, read by the worker threads after.
RequestLimits g_limits;

// The connection whose handshake this worker thread started; every later call on the thread until
// its close is about it.
thread_local Connection* t_connection = nullptr;

void cut(Connection& c) {
  c.phase = Phase::closed;
  ::shutdown(c.fd, SHUT_RDWR);
}

// Lets the client see the reply and its end, then reads (and drops) for a short while what it is
// still sending: closing on unread bytes would send a reset that can overtake the reply.
void linger(Connection& c) {
  SSL_shutdown(c.ssl);
  ::shutdown(c.fd, SHUT_WR);
  const auto until = Clock::now() + g_limits.linger_time;
  std::size_t drained = 0;
  char buffer[16 * 1024];
  while (drained < g_limits.linger_bytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{c.fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

long on_socket_io(BIO* bio, int oper, const char*, std::size_t, int, long, int ret, std::size_t* processed) {
  auto* c = reinterpret_cast<Connection*>(BIO_get_callback_arg(bio));
  if (c == nullptr) return ret;
  if (oper == BIO_CB_FREE) {
    if (t_connection == c) t_connection = nullptr;
    BIO_set_callback_arg(bio, nullptr);
    delete c;
    return ret;
  }
  if (oper != (BIO_CB_READ | BIO_CB_RETURN)) return ret;
  if (c->phase == Phase::closed) return -1;
  if (ret <= 0 || c->phase == Phase::answering) return ret;
  const auto now = Clock::now();
  if (c->phase == Phase::idle) {
    c->phase = Phase::reading;
    c->deadline = now + g_limits.read_time;
    c->bytes = 0;
  }
  c->bytes += processed != nullptr ? *processed : 0;
  if (now > c->deadline || c->bytes > g_limits.read_bytes) {
    cut(*c);
    return -1;
  }
  return ret;
}

void on_tls_state(const SSL* ssl, int where, int) {
  if ((where & SSL_CB_HANDSHAKE_START) == 0) return;
  BIO* bio = SSL_get_rbio(ssl);
  if (bio == nullptr || BIO_get_callback_ex(bio) == on_socket_io) return;  // watched already
  auto* c = new Connection;
  c->ssl = const_cast<SSL*>(ssl);
  c->fd = static_cast<int>(BIO_get_fd(bio, nullptr));
  c->deadline = Clock::now() + g_limits.read_time;
  BIO_set_callback_arg(bio, reinterpret_cast<char*>(c));
  BIO_set_callback_ex(bio, on_socket_io);
  t_connection = c;
}

}  // namespace

void limit_requests(SSL_CTX* ctx, const RequestLimits& limits) {
  g_limits = limits;
  SSL_CTX_set_info_callback(ctx, on_tls_state);
}

void request_read() {
  if (t_connection != nullptr && t_connection->phase == Phase::reading) t_connection->phase = Phase::answering;
}

void close_after_reply() {
  if (t_connection != nullptr) t_connection->close_after_reply = true;
}

void reply_sent() {
  Connection* c = t_connection;
  if (c == nullptr || c->phase == Phase::closed) return;
  if (c->close_after_reply) {
    linger(*c);
    cut(*c);
    return;
  }
  c->phase = Phase::idle;
}

void GrowingThreadPool::enqueue(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(fn));
  if (idle_ < jobs_.size() && threads_.size() < max_threads_)
    threads_.emplace_back([this] { work(); });
  else
    wake_.notify_one();
}

void GrowingThreadPool::shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& t : threads) t.join();
}

void GrowingThreadPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping, nothing left to serve
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace studio
