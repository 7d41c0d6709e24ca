// TLS connections to the studio server for what curl will not send: bodies written piece by piece
// in any framing while the reply is watched for, and requests dripped a byte at a time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorn_test {

// A blocking TCP connection to 127.0.0.1:port whose sends and receives give up after 20 s; -1 when
// it failed.
inline int connect_loopback(int port) {
  ::signal(SIGPIPE, SIG_IGN);  // a write on a connection the server cut fails instead of killing
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const timeval limit{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The first bytes a TLS client sends (its ClientHello), made without a connection.
inline std::string client_hello() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_set_connect_state(ssl);
  SSL_do_handshake(ssl);  // wants the server's answer, which never comes
  char* data = nullptr;
  const long size = BIO_get_mem_data(out, &data);
  std::string hello(data, static_cast<std::size_t>(size));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  return hello;
}

// The server's answer as far as it has come; complete once the body of Content-Length is in.
struct RawReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

inline std::optional<RawReply> complete_reply(const std::string& bytes) {
  const auto head_end = bytes.find("\r\n\r\n");
  if (head_end == std::string::npos || bytes.size() < 12) return std::nullopt;
  RawReply reply;
  reply.status = std::atoi(bytes.c_str() + 9);
  std::size_t at = bytes.find("\r\n") + 2;
  while (at < head_end) {
    const auto end = bytes.find("\r\n", at);
    const std::string line = bytes.substr(at, end - at);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      reply.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    at = end + 2;
  }
  const auto length = reply.headers.find("content-length");
  const std::size_t size = length == reply.headers.end() ? 0 : std::stoul(length->second);
  if (bytes.size() < head_end + 4 + size) return std::nullopt;
  reply.body = bytes.substr(head_end + 4, size);
  return reply;
}

class TlsConnection {
 public:
  // Connects and shakes hands, trusting only `ca_file`; ok() tells whether it worked.
  TlsConnection(int port, const std::string& ca_file) : fd_(connect_loopback(port)) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx_, ca_file.c_str(), nullptr);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    // A read that finds only a session ticket returns instead of waiting for data.
    SSL_CTX_clear_mode(ctx_, SSL_MODE_AUTO_RETRY);
    ssl_ = SSL_new(ctx_);
    SSL_set1_host(ssl_, "127.0.0.1");
    ok_ = fd_ >= 0 && SSL_set_fd(ssl_, fd_) == 1 && SSL_connect(ssl_) == 1;
    writable_ = readable_ = ok_;
  }
  ~TlsConnection() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }
  TlsConnection(const TlsConnection&) = delete;
  TlsConnection& operator=(const TlsConnection&) = delete;

  bool ok() const { return ok_; }
  int fd() const { return fd_; }

  // Writes all of `bytes`; false once writing has failed (what came before may still be read).
  bool write(std::string_view bytes) {
    while (writable_ && !bytes.empty()) {
      const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) writable_ = false;
      else bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return writable_;
  }

  // Adds to received() what arrives within `wait`; false when the stream has ended.
  bool read(std::chrono::milliseconds wait) {
    if (!readable_) return false;
    if (SSL_pending(ssl_) == 0) {
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
      if (ready == 0) return true;
      if (ready < 0) return readable_ = false;
    }
    char buffer[16384];
    const int n = SSL_read(ssl_, buffer, sizeof buffer);
    if (n <= 0) return readable_ = SSL_get_error(ssl_, n) == SSL_ERROR_WANT_READ;
    received_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  const std::string& received() const { return received_; }

 private:
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool ok_ = false;
  bool writable_ = false;
  bool readable_ = false;
  std::string received_;
};

}  // namespace vorn_test
