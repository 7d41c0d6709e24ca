// Key bindings and how a keystroke finds its action.
//
// A binding has a keystroke, an action and an optional key context (the name an element gives
// with `key_context`). The window builds the context path of the focus, root → focused, from the
// elements that carry a key context. Matching: the deepest context on the path with a binding
// for the keystroke wins; bindings without a context apply everywhere (also when nothing is
// focused) but lose to any context binding; among equal candidates the later binding wins.
#pragma once

#include <concepts>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kit/action.hpp"
#include "kit/keystroke.hpp"

namespace kit {

struct KeyBinding {
  Keystroke keystroke;
  std::shared_ptr<const Action> action;
  std::optional<std::string> context;

  // For the fixed binding tables written in code: a keystroke text that does not parse is a
  // broken invariant.
  template <std::derived_from<Action> A>
  KeyBinding(std::string_view keystroke_text, A action_value, std::optional<std::string> key_context = std::nullopt)
      : keystroke(parse_or_die(keystroke_text)),
        action(std::make_shared<A>(std::move(action_value))),
        context(std::move(key_context)) {}

  KeyBinding(Keystroke k, std::shared_ptr<const Action> a, std::optional<std::string> key_context)
      : keystroke(std::move(k)), action(std::move(a)), context(std::move(key_context)) {}

  // For binding texts that come from data.
  static std::expected<KeyBinding, std::string> parse(std::string_view keystroke_text,
                                                      std::shared_ptr<const Action> action,
                                                      std::optional<std::string> key_context);

 private:
  static Keystroke parse_or_die(std::string_view text);
};

class Keymap {
 public:
  void add(std::vector<KeyBinding> bindings);

  // The winning action, or null.
  const Action* match(const Keystroke& keystroke, std::span<const std::string> context_path) const;
  // Every action bound to the keystroke along the path, best first.
  std::vector<const Action*> matches(const Keystroke& keystroke, std::span<const std::string> context_path) const;

  std::span<const KeyBinding> bindings() const { return bindings_; }

 private:
  std::vector<KeyBinding> bindings_;  // in the order added
};

}  // namespace kit
