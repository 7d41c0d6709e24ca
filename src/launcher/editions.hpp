// The editions the server lists for an account, and which of them the launcher picks.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_launcher::launcher {

struct Listed {
  std::string name;
  std::string title;
  bool available = false;
  bool operator==(const Listed&) const = default;
};

// The reply to the editions request.
struct Offers {
  std::vector<Listed> editions;
  bool operator==(const Offers&) const = default;
};

// The pick never chooses this one, wherever it stands; it stays in the stored list.
inline constexpr std::string_view kStaffEdition = "staff";

// One `Offers` as an object or a one-element array, with only blanks around it. The error text is
// the reader's (never shown).
std::expected<Offers, std::string> read_offers(std::string_view json);

// The entries whose name is a valid edition name, in order.
std::vector<Listed> keep_named_editions(std::vector<Listed> editions);

// The remembered edition when available, else the first available one, else the remembered one,
// else the first one; never "staff".
const Listed* pick_edition(const std::vector<Listed>& editions, const std::optional<std::string>& remembered);

}  // namespace vorn_launcher::launcher
