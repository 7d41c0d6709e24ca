/*
 * Turns the server's JSON list of editions into structs, drops entries with unusable names and
 * picks one entry. The field tables tell the shared JSON reader how to fill the structs through
 * untyped pointers, so each cast must match the record its table belongs to. The pick returns a
 * pointer into the vector it was given.
 */
#include "launcher/editions.hpp"

#include <array>
#include <functional>

#include "vorn_update/json_reader.hpp"
#include "vorn_update/manifest.hpp"

namespace vorn_launcher::launcher {

namespace {

namespace jr = vorn_update::json_reader;

constexpr std::array<jr::Field, 3> kListedFields = {{
    {.key = "name",
     .kind = jr::Kind::String,
     .set_string = [](void* t, std::string&& v) {
       static_cast<Listed*>(t)->name = std::move(v);
       return std::string();
     }},
    {.key = "title",
     .kind = jr::Kind::String,
     .set_string = [](void* t, std::string&& v) {
       static_cast<Listed*>(t)->title = std::move(v);
       return std::string();
     }},
    {.key = "available",
     .kind = jr::Kind::Bool,
     .set_bool = [](void* t, bool v) { static_cast<Listed*>(t)->available = v; }},
}};
constexpr jr::Record kListed{"struct Listed", "struct Listed with 3 elements", kListedFields};

// Each element is built at the end of the vector and its address handed to the kListed setters; a
// later emplace_back may move the elements, so the address must not be kept.
constexpr std::array<jr::Field, 1> kOffersFields = {{
    {.key = "editions",
     .kind = jr::Kind::List,
     .element = &kListed,
     .add_element = [](void* t) -> void* { return &static_cast<Offers*>(t)->editions.emplace_back(); }},
}};
constexpr jr::Record kOffers{"struct Offers", "struct Offers with 1 element", kOffersFields};

}  // namespace

std::expected<Offers, std::string> read_offers(std::string_view json) {
  Offers offers;
  if (auto read = jr::read(json, kOffers, &offers); !read) return std::unexpected(std::move(read).error());
  return offers;
}

std::vector<Listed> keep_named_editions(std::vector<Listed> editions) {
  std::erase_if(editions, [](const Listed& e) { return !vorn_update::Edition::parse(e.name); });
  return editions;
}

// Runs up to four searches, each in list order. With alpha unavailable, beta available and alpha
// remembered, the first search finds nothing and the second returns beta; if neither is available,
// the third returns alpha. The result is null when the list is empty or holds only staff entries,
// and it must not outlive the vector.
const Listed* pick_edition(const std::vector<Listed>& editions, const std::optional<std::string>& remembered) {
  auto first = [&](const std::function<bool(const Listed&)>& wanted) -> const Listed* {
    for (const Listed& e : editions) {
      if (e.name != kStaffEdition && wanted(e)) return &e;
    }
    return nullptr;
  };
  if (remembered) {
    if (auto* e = first([&](const Listed& l) { return l.name == *remembered && l.available; })) return e;
  }
  if (auto* e = first([](const Listed& l) { return l.available; })) return e;
  if (remembered) {
    if (auto* e = first([&](const Listed& l) { return l.name == *remembered; })) return e;
  }
  return first([](const Listed&) { return true; });
}

}  // namespace vorn_launcher::launcher
