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

#include "vorn_update/json_reader.hpp"

namespace vorn_launcher::api {

using Json = nlohmann::ordered_json;

inline constexpr std::size_t GET_REPLY_LIMIT = 8 * 1024 * 1024;
inline constexpr std::size_t POST_REPLY_LIMIT = 10 * 1024 * 1024;
inline constexpr std::string_view REFUSED_TEXT = "The server refused. Try again soon.";
inline constexpr std::string_view UNREACHABLE_TEXT = "Can't reach the Vorn server.";
// A server's "error" text is shown cut to this many code points, then "…".
inline constexpr std::size_t ERROR_TEXT_LIMIT = 300;
// Deeper replies are malformed: the readers never need more, and it bounds their memory.
inline constexpr std::size_t REPLY_DEPTH_LIMIT = vorn_update::json_reader::MAX_DEPTH;
// The longest session or device token taken from a reply.
inline constexpr std::size_t TOKEN_LIMIT = 512;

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

// The text of a refused reply: its "error" string cut by cut_error_text, else REFUSED_TEXT.
std::string server_error_text(std::span<const std::uint8_t> body);
// At most ERROR_TEXT_LIMIT code points of valid UTF-8; a longer text ends in "…" after them.
std::string cut_error_text(std::string text);

// A token that may stand in a header: at most TOKEN_LIMIT bytes, each visible ASCII (0x21 to 0x7E).
bool header_safe_token(std::string_view token);

// One JSON value with only white space around it, else null; also null for a byte-order mark
// or nesting deeper than REPLY_DEPTH_LIMIT.
Json parse_reply_json(std::span<const std::uint8_t> body);
// The indented request form: two spaces a level, ": " after keys, keys in stored order.
std::string indented_json(const Json& value);

}  // namespace vorn_launcher::api
