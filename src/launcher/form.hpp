// What the sign-in card does with its input, apart from the entities: the three modes, the fields
// each mode uses in Tab order, and the check that the needed fields are filled in.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorn_launcher::launcher {

enum class FormMode : std::uint8_t { SignIn = 0, CreateAccount = 1, Recover = 2 };

// The card's three inputs.
enum class FormField : std::uint8_t { Username, Password, RecoveryCode };

// The fields of a mode in Tab order.
std::span<const FormField> form_fields(FormMode mode);

// The card's input as the request takes it: the user name and code trimmed, the password as typed.
struct FormInput {
  std::string username;
  std::string password;
  std::string code;
  bool operator==(const FormInput&) const = default;
};

FormInput read_form_input(std::string_view username, std::string_view password, std::string_view code);

// The message shown when a needed field is empty; none when the input can be sent.
std::optional<std::string_view> form_input_problem(FormMode mode, const FormInput& input);

}  // namespace vorn_launcher::launcher
