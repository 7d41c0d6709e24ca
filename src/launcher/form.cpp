/*
 * Gives the field order of each mode, cleans up the typed input and words the message for missing
 * input. Input should pass through the trimming step before the check, because the check only
 * looks for empty strings.
 */
#include "launcher/form.hpp"

#include <array>

#include "vorn_update/unicode.hpp"

namespace vorn_launcher::launcher {

std::span<const FormField> form_fields(FormMode mode) {
  // Static, because the returned span only refers to the array and would dangle with a local one.
  static constexpr std::array<FormField, 2> kTwo = {FormField::Username, FormField::Password};
  static constexpr std::array<FormField, 3> kRecover = {FormField::Username, FormField::RecoveryCode,
                                                        FormField::Password};
  if (mode == FormMode::Recover) return kRecover;
  return kTwo;
}

FormInput read_form_input(std::string_view username, std::string_view password, std::string_view code) {
  // A user name of blanks becomes empty and is then reported as missing; a password of blanks
  // stays and counts as filled in.
  return FormInput{std::string(vorn_update::trim_white_space(username)), std::string(password),
                   std::string(vorn_update::trim_white_space(code))};
}

std::optional<std::string_view> form_input_problem(FormMode mode, const FormInput& input) {
  const bool code_ok = mode != FormMode::Recover || !input.code.empty();
  if (!input.username.empty() && !input.password.empty() && code_ok) return std::nullopt;
  if (mode == FormMode::Recover) return "Enter your username, recovery code and a new password.";
  return "Enter your username and password.";
}

}  // namespace vorn_launcher::launcher
