/*
 * Checks action objects and the global registry that builds them by name. The registrar macros
 * fill the registry during static initialisation, and the tests then look names up in it, build
 * actions from JSON and compare the results by type. The tests share that one registry and rely on
 * its contents, so an action added or registered here can change what another test sees.
 */
#include "kit/action.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kit_test_actions {
KIT_ACTION(Backspace, "field::Backspace");
KIT_ACTION(Quit, "app::Quit");
// Has a name and a type but no registrar below, so that lookups and builds by this name must fail.
KIT_ACTION(Unregistered, "test::Unregistered");
// Claims the name of Quit with a different type, to provoke the name clash in the death test.
KIT_ACTION(Impostor, "app::Quit");  // never registered by a registrar
}  // namespace kit_test_actions

KIT_REGISTER_ACTION(kit_test_actions::Backspace);
KIT_REGISTER_ACTION(kit_test_actions::Quit);
KIT_REGISTER_ACTION(kit_test_actions::Quit);  // a second registration of one type is harmless

namespace kit {
namespace {

using kit_test_actions::Backspace;
using kit_test_actions::Quit;
using kit_test_actions::Unregistered;

TEST(Action, AnswersItsNameAndType) {
  const Backspace b;
  const Action& a = b;
  EXPECT_EQ(a.name(), "field::Backspace");
  EXPECT_EQ(a.type(), std::type_index(typeid(Backspace)));
  EXPECT_TRUE(is_action<Backspace>(a));
  EXPECT_FALSE(is_action<Quit>(a));
}

// Equality depends on the type alone: two separate Backspace objects are equal, and a Backspace
// and a Quit differ whichever side asks.
TEST(Action, PartialEqIsSameType) {
  const Backspace b1, b2;
  const Quit q;
  EXPECT_TRUE(b1.partial_eq(b2));
  EXPECT_TRUE(b1.partial_eq(b1));
  EXPECT_FALSE(b1.partial_eq(q));
  EXPECT_FALSE(q.partial_eq(b1));
  EXPECT_TRUE(b1 == b2);
}

// The clone is made through the base interface, so the test checks that it has its own address and
// is still a Quit underneath, not just an Action with the same name.
TEST(Action, BoxedCloneIsANewInstanceOfTheSameAction) {
  const Quit q;
  std::unique_ptr<Action> c = q.boxed_clone();
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c.get(), static_cast<const Action*>(&q));
  EXPECT_TRUE(c->partial_eq(q));
  EXPECT_EQ(c->name(), "app::Quit");
  EXPECT_NE(dynamic_cast<Quit*>(c.get()), nullptr);
}

TEST(ActionRegistry, HoldsTheRegisteredActionsWithTheirData) {
  const ActionRegistry& reg = ActionRegistry::global();
  const ActionData* data = reg.find("field::Backspace");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->name, "field::Backspace");
  EXPECT_EQ(data->type, std::type_index(typeid(Backspace)));
  EXPECT_FALSE(data->json_schema().has_value());
  EXPECT_TRUE(data->deprecated_aliases.empty());
  EXPECT_FALSE(data->deprecation_message.has_value());
  EXPECT_FALSE(data->documentation.has_value());

  const auto names = reg.names();
  // Quit was registered twice above, yet its name must be listed once.
  EXPECT_EQ(std::count(names.begin(), names.end(), "app::Quit"), 1);
  EXPECT_EQ(reg.find("test::Unregistered"), nullptr);
  EXPECT_EQ(reg.find("field::backspace"), nullptr);  // names are exact
}

// These actions carry no data, so null, objects, arrays and scalars must all build the same action
// instead of giving an error.
TEST(ActionRegistry, BuildsFromAnyJsonValueAndIgnoresIt) {
  const nlohmann::json values[] = {
      nullptr,
      nlohmann::json::object(),
      nlohmann::json{{"unexpected", 1}, {"keys", {1, 2}}},
      nlohmann::json::array({1, "two", nullptr}),
      "text",
      42,
      true,
  };
  for (const auto& v : values) {
    SCOPED_TRACE(v.dump());
    for (const char* name : {"field::Backspace", "app::Quit"}) {
      auto built = ActionRegistry::global().build(name, v);
      ASSERT_TRUE(built.has_value());
      ASSERT_NE(*built, nullptr);
      EXPECT_EQ((*built)->name(), name);
    }
  }
  auto b = ActionRegistry::global().build("field::Backspace", nullptr);
  EXPECT_TRUE((*b)->partial_eq(Backspace{}));
}

TEST(ActionRegistry, UnknownNameIsAnError) {
  auto built = ActionRegistry::global().build("test::Unregistered", nullptr);
  ASSERT_FALSE(built.has_value());
  // The error has to contain the requested name, so that a misspelt binding can be traced.
  EXPECT_NE(built.error().find("test::Unregistered"), std::string::npos);
}

// EXPECT_DEATH runs the call in a child process, so the clash leaves the registry of this process
// as it was. The child must die with "one name" in its error output.
TEST(ActionRegistryDeathTest, OneNameForTwoTypesIsABrokenInvariant) {
  EXPECT_DEATH(ActionRegistry::global().add(kit_test_actions::Impostor::action_data()), "one name");
}

TEST(ActionRegistry, AStaticRegistrarRunsBeforeMain) {
  // Both registrars above ran during static initialisation; nothing in the tests added them.
  EXPECT_NE(ActionRegistry::global().find("app::Quit"), nullptr);
  (void)Unregistered{};
}

}  // namespace
}  // namespace kit
