/*
 * Turns keystroke text into bindings and looks up the actions bound to a pressed key. Bindings are
 * kept in the order they were added, and a lookup ranks its hits by context depth first and by
 * recency second, so `match` just takes the front of what `matches` returns.
 */
#include "kit/keymap.hpp"

#include "kit/executor.hpp"

namespace kit {

Keystroke KeyBinding::parse_or_die(std::string_view text) {
  auto parsed = Keystroke::parse(text);
  // The dereference below relies on this call not returning.
  if (!parsed) detail::broken_invariant(parsed.error().c_str());
  return std::move(*parsed);
}

std::expected<KeyBinding, std::string> KeyBinding::parse(std::string_view keystroke_text,
                                                         std::shared_ptr<const Action> action,
                                                         std::optional<std::string> key_context) {
  auto parsed = Keystroke::parse(keystroke_text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (!action) return std::unexpected("a key binding needs an action");
  return KeyBinding(std::move(*parsed), std::move(action), std::move(key_context));
}

void Keymap::add(std::vector<KeyBinding> bindings) {
  for (KeyBinding& b : bindings) bindings_.push_back(std::move(b));
}

std::vector<const Action*> Keymap::matches(const Keystroke& keystroke,
                                           std::span<const std::string> context_path) const {
  std::vector<const Action*> out;
  auto collect = [&](const std::string* context) {
    // Walks backwards so that a later binding beats an earlier one for the same key and context.
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
      if (!(it->keystroke == keystroke)) continue;
      const bool fits = context ? (it->context && *it->context == *context) : !it->context;
      if (fits) out.push_back(it->action.get());
    }
  };
  // Innermost context first: for the path {"Root", "Field"}, "Field" bindings precede "Root" ones,
  // and bindings without a context come last.
  for (auto it = context_path.rbegin(); it != context_path.rend(); ++it) collect(&*it);
  collect(nullptr);
  return out;
}

const Action* Keymap::match(const Keystroke& keystroke, std::span<const std::string> context_path) const {
  const auto all = matches(keystroke, context_path);
  return all.empty() ? nullptr : all.front();
}

}  // namespace kit
