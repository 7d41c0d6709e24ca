#include "client/account_file.hpp"

#include <sodium.h>

#include <system_error>

#include "client/local_file.hpp"
#include "platform/platform.hpp"
#include "vorn_update/crypto.hpp"
#include "vorn_update/json_reader.hpp"

namespace vorn_launcher::account {
namespace fs = std::filesystem;
namespace {

using vorn_update::json_reader::Field;
using vorn_update::json_reader::Kind;
using vorn_update::json_reader::Record;

template <std::string Kept::*member>
std::string set_text(void* target, std::string&& text) {
  static_cast<Kept*>(target)->*member = std::move(text);
  return {};
}

constexpr Field kKeptFields[] = {
    {.key = "username", .kind = Kind::String, .set_string = &set_text<&Kept::username>},
    {.key = "device", .kind = Kind::String, .set_string = &set_text<&Kept::device>},
};
constexpr Record kKeptRecord{"struct Kept", "struct Kept with 2 elements", kKeptFields};

std::string base64(std::span<const std::uint8_t> bytes) {
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating NUL
  return text;
}

// Writers and the sign-out's check-then-delete take this lock, so a deletion never removes a
// file written between its check and its unlink.
std::optional<platform::FileLock> lock_account(const fs::path& file) {
  auto lock = platform::FileLock::lock(file.parent_path() / ".account.lock");
  if (!lock) return std::nullopt;
  return std::move(*lock);
}

enum class Read { Found, Missing, Unreadable, KeyUnavailable };

Read read_file(const fs::path& path, SavedAccount& out) {
  // A link, a FIFO, a device or a huge file is no record, and is neither waited on nor read.
  auto text = local_file::read(path);
  if (!text) return text.error() == std::errc::no_such_file_or_directory ? Read::Missing : Read::Unreadable;
  auto kept = parse_kept(*text);
  if (!kept) return Read::Unreadable;
  out.username = std::move(kept->username);
  // A value that decodes as Base64 and opens under this user's key is the token; any other
  // value is the token in plain text.
  if (auto bytes = vorn_update::base64_decode_strict(kept->device)) {
    auto opened = platform::unprotect_secret(*bytes);
    if (auto* plain = std::get_if<platform::Unsealed>(&opened)) {
      out.device_token = std::move(plain->plain);
      return Read::Found;
    }
    if (std::holds_alternative<platform::Unavailable>(opened)) return Read::KeyUnavailable;
  }
  out.device_token = std::move(kept->device);
  return Read::Found;
}

}  // namespace

std::string kept_json(const Kept& kept) {
  api::Json object = api::Json::object();
  object["username"] = kept.username;
  object["device"] = kept.device;
  return object.dump(-1, ' ', false, api::Json::error_handler_t::replace);
}

std::optional<Kept> parse_kept(std::string_view text) {
  Kept kept;
  if (!vorn_update::json_reader::read(text, kKeptRecord, &kept)) return std::nullopt;
  return kept;
}

std::optional<fs::path> account_file() {
  auto folder = platform::vorn_folder();
  if (!folder) return std::nullopt;
  return *folder / "account.json";
}

void forget_account() {
  auto path = account_file();
  if (!path) return;
  std::error_code ec;
  if (!fs::exists(path->parent_path(), ec)) return;
  auto lock = lock_account(*path);
  fs::remove(*path, ec);
}

void forget_device(std::string_view device_token) {
  auto path = account_file();
  if (!path) return;
  std::error_code ec;
  if (!fs::exists(*path, ec)) return;
  auto lock = lock_account(*path);
  SavedAccount saved;
  switch (read_file(*path, saved)) {
    case Read::Found:
      if (saved.device_token != device_token) return;  // a later sign-in's device
      break;
    case Read::Unreadable:
      break;
    case Read::Missing:
    case Read::KeyUnavailable:  // cannot tell whose it is: keep it
      return;
  }
  fs::remove(*path, ec);
}

std::optional<SavedAccount> read_account() {
  auto path = account_file();
  if (!path) return std::nullopt;
  SavedAccount saved;
  if (read_file(*path, saved) != Read::Found) return std::nullopt;
  return saved;
}

bool write_account(std::string_view username, std::string_view device_token) {
  auto path = account_file();
  if (!path) return false;
  if (!platform::create_private_folder(path->parent_path())) return false;
  auto sealed = platform::protect_secret(device_token);
  if (!sealed) return false;  // a token that cannot be protected is not written at all
  const std::string text = kept_json({std::string(username), base64(*sealed)});

  auto lock = lock_account(*path);
  if (!lock) return false;
  // Under the lock no other writer is between its temporary file and its rename, so every
  // temporary file there now was left by a writer that stopped.
  local_file::remove_leftovers(*path);
  return local_file::write(*path, text, true);
}

std::expected<launcher::Session, std::string> session_from_reply(std::string_view username, const api::Json& reply,
                                                                 std::string_view previous_device_token) {
  if (reply.is_object()) {
    const auto must_change = reply.find("mustChange");
    if (must_change != reply.end() && must_change->is_boolean() && must_change->get<bool>())
      return std::unexpected(std::string(LEAKED_TEXT));
  }
  if (!reply.is_object()) return std::unexpected(std::string(ODD_REPLY_TEXT));
  const auto session = reply.find("session");
  if (session == reply.end() || !session->is_string()) return std::unexpected(std::string(ODD_REPLY_TEXT));
  // Both tokens end up in a header of later requests.
  if (!api::header_safe_token(session->get_ref<const std::string&>())) return std::unexpected(std::string(ODD_REPLY_TEXT));

  std::string name(username);
  if (const auto user = reply.find("user"); user != reply.end() && user->is_object()) {
    if (const auto n = user->find("name"); n != user->end() && n->is_string()) name = n->get<std::string>();
  }

  std::string device(previous_device_token);
  if (const auto d = reply.find("device"); d != reply.end() && d->is_string() && !d->get_ref<const std::string&>().empty()) {
    if (!api::header_safe_token(d->get_ref<const std::string&>())) return std::unexpected(std::string(ODD_REPLY_TEXT));
    device = d->get<std::string>();
    write_account(name, device);  // a file that cannot be written only means the device is not remembered
  }
  return launcher::Session{std::move(name), session->get<std::string>(), std::move(device)};
}

}  // namespace vorn_launcher::account
