// Actions: named commands without data, bound to keystrokes and dispatched to listeners.
//
// Declare one with KIT_ACTION and register it at namespace scope in a .cpp that is linked into
// the program (a registrar in an unused object file of a static library is dropped by the
// linker):
//
//   namespace vorn_launcher::field { KIT_ACTION(Backspace, "field::Backspace"); }
//   KIT_REGISTER_ACTION(vorn_launcher::field::Backspace);
//
// The registry is filled by those registrars before main and only read afterwards.
#pragma once

#include <expected>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <vector>

namespace kit {

// The order of listener calls: capture runs root → focused, bubble focused → root.
enum class DispatchPhase { Capture, Bubble };

class Action {
 public:
  virtual ~Action() = default;
  virtual std::type_index type() const = 0;
  virtual std::unique_ptr<Action> boxed_clone() const = 0;
  // True exactly when `other` is the same action type.
  virtual bool partial_eq(const Action& other) const = 0;
  virtual std::string_view name() const = 0;
};

using ActionBuildFn = std::unique_ptr<Action> (*)(const nlohmann::json& value);

// What the registry knows of one action type.
struct ActionData {
  std::string_view name;
  std::type_index type;
  ActionBuildFn build;
  std::span<const std::string_view> deprecated_aliases;  // always empty
  std::optional<std::string_view> deprecation_message;   // always none
  std::optional<std::string_view> documentation;         // always none
  // Actions carry no data, so there is nothing to describe.
  std::optional<nlohmann::json> json_schema() const;
};

// Base of a unit action: `struct Quit : ActionBase<Quit> { static constexpr std::string_view
// kName = "app::Quit"; };`
template <class T>
class ActionBase : public Action {
 public:
  std::type_index type() const override { return typeid(T); }
  std::unique_ptr<Action> boxed_clone() const override {
    return std::make_unique<T>(static_cast<const T&>(*this));
  }
  bool partial_eq(const Action& other) const override { return other.type() == std::type_index(typeid(T)); }
  std::string_view name() const override { return T::kName; }

  // The value is ignored: a unit action is built from null, an object or anything else alike.
  static std::unique_ptr<Action> build(const nlohmann::json&) { return std::make_unique<T>(); }
  static ActionData action_data() { return ActionData{T::kName, typeid(T), &ActionBase::build, {}, {}, {}}; }

  bool operator==(const ActionBase&) const { return true; }
};

class ActionRegistry {
 public:
  // The one registry of the process.
  static ActionRegistry& global();

  // Registering a type twice is harmless; a name taken by another type is a broken invariant.
  bool add(const ActionData& data);

  const ActionData* find(std::string_view name) const;
  std::expected<std::unique_ptr<Action>, std::string> build(std::string_view name,
                                                             const nlohmann::json& value) const;
  std::vector<std::string_view> names() const;  // in registration order

 private:
  std::vector<ActionData> actions_;
};

// True when `action` is of type A (cheaper to read than a dynamic_cast at call sites).
template <class A>
bool is_action(const Action& action) {
  return action.type() == std::type_index(typeid(A));
}

}  // namespace kit

#define KIT_ACTION(Type, name_text)                                    \
  struct Type : ::kit::ActionBase<Type> {                               \
    static constexpr std::string_view kName = name_text;               \
  }

#define KIT_ACTION_CONCAT_(a, b) a##b
#define KIT_ACTION_CONCAT(a, b) KIT_ACTION_CONCAT_(a, b)
#define KIT_REGISTER_ACTION(...)                                                   \
  [[maybe_unused]] static const bool KIT_ACTION_CONCAT(kit_action_registered_, __COUNTER__) = \
      ::kit::ActionRegistry::global().add(__VA_ARGS__::action_data())
