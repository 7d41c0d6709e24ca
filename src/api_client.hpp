// The server client: one blocking HTTPS request per call, run only on worker threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vorn_launcher::api {

using Json = nlohmann::ordered_json;

inline constexpr std::size_t GET_REPLY_LIMIT = 8 * 1024 * 1024;
inline constexpr std::size_t POST_REPLY_LIMIT = 10 * 1024 * 1024;
inline constexpr std::string_view REFUSED_TEXT = "The server refused. Try again soon.";
inline constexpr std::string_view UNREACHABLE_TEXT = "Can't reach the Vorn server.";

struct ApiError {
  struct Unreachable {
    bool operator==(const Unreachable&) const = default;
  };
  struct Message {
    std::string text;
    bool operator==(const Message&) const = default;
  };
  std::variant<Unreachable, Message> value;

  static ApiError unreachable() { return {Unreachable{}}; }
  static ApiError message(std::string text) { return {Message{std::move(text)}}; }
  bool is_unreachable() const { return std::holds_alternative<Unreachable>(value); }
  // The text to show as it stands; nullptr when the server could not be reached.
  const std::string* message_text() const {
    const auto* m = std::get_if<Message>(&value);
    return m ? &m->text : nullptr;
  }
  bool operator==(const ApiError&) const = default;
};

// A copy of the server's base URL.
std::string api_base();

std::expected<std::vector<std::uint8_t>, ApiError> api_get(std::string_view path,
                                                           std::optional<std::string_view> token);
std::expected<Json, ApiError> api_post_json(std::string_view path, std::optional<std::string_view> token, Json body);

// The text of a refused reply: its "error" string, else REFUSED_TEXT.
std::string server_error_text(std::span<const std::uint8_t> body);

// One JSON value with only white space around it, else null.
Json parse_reply_json(std::span<const std::uint8_t> body);
// The indented request form: two spaces a level, ": " after keys, keys in stored order.
std::string indented_json(const Json& value);

}  // namespace vorn_launcher::api
