// Device-token protection: a per-user key kept in the Secret Service (libsecret), the token
// sealed under it with XChaCha20-Poly1305. Every call is bounded in time: a keyring that waits
// for a password prompt or a daemon that hangs gives "no key", never a stuck thread.
#include <libsecret/secret.h>
#include <sodium.h>

#include <array>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/platform.hpp"

namespace vorn_launcher::platform {
namespace {

constexpr std::chrono::seconds kCallLimit{10};
// Sealed bytes begin with this mark, so that a plain token is never taken for a sealed one.
constexpr std::array<std::uint8_t, 4> kMark{'V', 'D', 'T', '1'};
constexpr std::string_view kAssociated = "com.tarvo.vorn.launcher device token";
constexpr std::size_t kNonce = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTag = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t kKey = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;

const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "com.tarvo.vorn.launcher.DeviceKey",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}
constexpr const char* kPurpose = "device-token-key";

// Runs one asynchronous libsecret call on a main context of this thread's own, cancelling it
// when the limit passes.
class BoundedCall {
 public:
  BoundedCall() : context_(g_main_context_new()), cancellable_(g_cancellable_new()) {
    g_main_context_push_thread_default(context_);
  }
  ~BoundedCall() {
    g_main_context_pop_thread_default(context_);
    g_object_unref(cancellable_);
    g_main_context_unref(context_);
  }
  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  static void on_done(GObject*, GAsyncResult* result, gpointer self) {
    auto* call = static_cast<BoundedCall*>(self);
    call->result_ = G_ASYNC_RESULT(g_object_ref(result));
  }
  // Waits for the result; nullptr only if the call never reported (it always does, cancelled).
  GAsyncResult* wait() {
    GSource* timer = g_timeout_source_new(static_cast<guint>(std::chrono::milliseconds(kCallLimit).count()));
    g_source_set_callback(
        timer,
        [](gpointer c) -> gboolean {
          g_cancellable_cancel(static_cast<GCancellable*>(c));
          return G_SOURCE_REMOVE;
        },
        cancellable_, nullptr);
    g_source_attach(timer, context_);
    while (!result_) g_main_context_iteration(context_, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    return result_;
  }
  void release_result() {
    if (result_) g_object_unref(result_);
    result_ = nullptr;
  }

 private:
  GMainContext* context_;
  GCancellable* cancellable_;
  GAsyncResult* result_ = nullptr;
};

using Key = std::array<std::uint8_t, kKey>;

// The stored key text: Base64 of 32 bytes.
std::optional<Key> decode_key(const char* text) {
  Key key{};
  std::size_t len = 0;
  if (sodium_base642bin(key.data(), key.size(), text, std::strlen(text), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len != key.size())
    return std::nullopt;
  return key;
}

enum class Lookup { Found, Missing, Failed };

Lookup lookup_key(Key& out) {
  BoundedCall call;
  secret_password_lookup(key_schema(), call.cancellable(), &BoundedCall::on_done, &call, "purpose", kPurpose,
                         nullptr);
  GAsyncResult* result = call.wait();
  GError* error = nullptr;
  gchar* text = secret_password_lookup_finish(result, &error);
  call.release_result();
  if (error) {
    g_error_free(error);
    return Lookup::Failed;
  }
  if (!text) return Lookup::Missing;  // none stored yet, or the keyring is locked
  auto key = decode_key(text);
  secret_password_free(text);
  if (!key) return Lookup::Failed;
  out = *key;
  sodium_memzero(key->data(), key->size());
  return Lookup::Found;
}

bool store_key(const Key& key) {
  char text[sodium_base64_ENCODED_LEN(kKey, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(text, sizeof text, key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
  BoundedCall call;
  secret_password_store(key_schema(), SECRET_COLLECTION_DEFAULT, "Vorn launcher device key", text,
                        call.cancellable(), &BoundedCall::on_done, &call, "purpose", kPurpose, nullptr);
  GAsyncResult* result = call.wait();
  GError* error = nullptr;
  const gboolean stored = secret_password_store_finish(result, &error);
  call.release_result();
  sodium_memzero(text, sizeof text);
  if (error) g_error_free(error);
  return stored && !error;
}

// One thread at a time, so that two first sealings never store two different keys.
std::mutex& key_mutex() {
  static std::mutex m;
  return m;
}

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> protect_secret(std::string_view plain) {
  if (!sodium_ready()) return std::nullopt;
  Key key{};
  {
    std::lock_guard lock(key_mutex());
    const Lookup found = lookup_key(key);
    if (found == Lookup::Failed) return std::nullopt;
    if (found == Lookup::Missing) {
      crypto_aead_xchacha20poly1305_ietf_keygen(key.data());
      // A locked keyring answers "missing" too; storing then fails or is cancelled, and a key
      // that was never stored must not seal anything.
      if (!store_key(key)) {
        sodium_memzero(key.data(), key.size());
        return std::nullopt;
      }
    }
  }
  std::vector<std::uint8_t> sealed(kMark.size() + kNonce + plain.size() + kTag);
  std::copy(kMark.begin(), kMark.end(), sealed.begin());
  std::uint8_t* nonce = sealed.data() + kMark.size();
  randombytes_buf(nonce, kNonce);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      nonce + kNonce, &written, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
      reinterpret_cast<const unsigned char*>(kAssociated.data()), kAssociated.size(), nullptr, nonce, key.data());
  sodium_memzero(key.data(), key.size());
  return sealed;
}

UnprotectResult unprotect_secret(std::span<const std::uint8_t> sealed) {
  if (sealed.size() < kMark.size() + kNonce + kTag || !std::equal(kMark.begin(), kMark.end(), sealed.begin()))
    return NotSealed{};
  if (!sodium_ready()) return Unavailable{};
  Key key{};
  Lookup found;
  {
    std::lock_guard lock(key_mutex());
    found = lookup_key(key);
  }
  if (found == Lookup::Failed) return Unavailable{};
  if (found == Lookup::Missing) return Unavailable{};
  const std::uint8_t* nonce = sealed.data() + kMark.size();
  const std::uint8_t* cipher = nonce + kNonce;
  const std::size_t cipher_len = sealed.size() - kMark.size() - kNonce;
  std::string plain(cipher_len - kTag, '\0');
  unsigned long long plain_len = 0;
  const int opened = crypto_aead_xchacha20poly1305_ietf_decrypt(
      reinterpret_cast<unsigned char*>(plain.data()), &plain_len, nullptr, cipher, cipher_len,
      reinterpret_cast<const unsigned char*>(kAssociated.data()), kAssociated.size(), nonce, key.data());
  sodium_memzero(key.data(), key.size());
  if (opened != 0) return NotSealed{};
  plain.resize(plain_len);
  return Unsealed{std::move(plain)};
}

}  // namespace vorn_launcher::platform
