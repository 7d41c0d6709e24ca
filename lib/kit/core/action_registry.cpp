/*
 * Keeps the known action types in registration order and finds them by name with a linear search,
 * so that an action can be built from a name and a JSON value.
 */
#include <nlohmann/json.hpp>

#include "kit/action.hpp"
#include "kit/executor.hpp"

namespace kit {

std::optional<nlohmann::json> ActionData::json_schema() const { return std::nullopt; }

ActionRegistry& ActionRegistry::global() {
  // A function-local static, so registrars in other translation units may run first.
  static ActionRegistry registry;
  return registry;
}

bool ActionRegistry::add(const ActionData& data) {
  for (const ActionData& known : actions_) {
    if (known.name != data.name) continue;
    // Registering the same type again succeeds without a second entry; a different type under a
    // taken name ends the process.
    if (known.type == data.type) return true;
    detail::broken_invariant("two action types were registered under one name");
  }
  actions_.push_back(data);
  return true;
}

// The pointer leads into actions_ itself, so don't keep it across a later add().
const ActionData* ActionRegistry::find(std::string_view name) const {
  for (const ActionData& known : actions_)
    if (known.name == name) return &known;
  return nullptr;
}

std::expected<std::unique_ptr<Action>, std::string> ActionRegistry::build(std::string_view name,
                                                                           const nlohmann::json& value) const {
  const ActionData* data = find(name);
  // An unknown name is an ordinary error for the caller, unlike a name clash in add().
  if (!data) return std::unexpected("no action is registered as \"" + std::string(name) + "\"");
  return data->build(value);
}

std::vector<std::string_view> ActionRegistry::names() const {
  std::vector<std::string_view> out;
  out.reserve(actions_.size());
  for (const ActionData& known : actions_) out.push_back(known.name);
  return out;
}

}  // namespace kit
