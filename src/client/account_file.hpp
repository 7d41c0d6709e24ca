// account.json: the remembered device, and reading the account replies into a session.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "client/api_client.hpp"
#include "client/session.hpp"

namespace vorn_launcher::account {

inline constexpr std::string_view LEAKED_TEXT = "Your password has leaked. Change it in Vorn, then sign in here.";
inline constexpr std::string_view ODD_REPLY_TEXT = "The server answered oddly. Try again.";

// The record kept in account.json: the user name and the device token in protected form.
struct Kept {
  std::string username;
  std::string device;
  bool operator==(const Kept&) const = default;
};

// The compact JSON of one record: "username" then "device", no white space, no line end.
std::string kept_json(const Kept& kept);
// An object with exactly one "username" and one "device" string (other members skipped), or an
// array of exactly two strings; only white space around it.
std::optional<Kept> parse_kept(std::string_view text);

// <data root>/Vorn/account.json; none when there is no data root. Nothing is created.
std::optional<std::filesystem::path> account_file();

// Deletes account.json; every failure, "not found" included, is ignored.
void forget_account();

// The sign-out's deletion: removes account.json only while it still remembers this device
// token (or holds no readable record), so a file that a later sign-in wrote stays.
void forget_device(std::string_view device_token);

struct SavedAccount {
  std::string username;
  std::string device_token;  // unprotected
  bool operator==(const SavedAccount&) const = default;
};

// The remembered device, or none: no file, unreadable, not a record, or a sealed token whose key
// cannot be had now (the file is then kept for a later run).
std::optional<SavedAccount> read_account();

// Writes account.json through a temporary file in the same folder, flushed and renamed into
// place. Gives false when nothing was written, also when the token cannot be protected.
bool write_account(std::string_view username, std::string_view device_token);

// Reads an account reply (sign-in, new account, new password or the saved device's sign-in):
// a session, or the refusal text to show. Writes account.json when the reply carries a device
// token. A token that is no header-safe text (api::header_safe_token) makes the reply odd.
std::expected<launcher::Session, std::string> session_from_reply(std::string_view username, const api::Json& reply,
                                                                 std::string_view previous_device_token);

}  // namespace vorn_launcher::account
