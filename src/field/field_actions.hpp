// The field's thirteen editing actions. Unit actions: they carry no data, and the key bindings of
// key context "Field" produce them. Registered with the kit's registry before main
// (field_actions.cpp).
#pragma once

#include <array>
#include <string_view>

#include "kit/action.hpp"

namespace vorn_launcher::field {

KIT_ACTION(Backspace, "field::Backspace");
KIT_ACTION(Delete, "field::Delete");
KIT_ACTION(Left, "field::Left");
KIT_ACTION(Right, "field::Right");
KIT_ACTION(SelectLeft, "field::SelectLeft");
KIT_ACTION(SelectRight, "field::SelectRight");
KIT_ACTION(SelectAll, "field::SelectAll");
KIT_ACTION(Home, "field::Home");
KIT_ACTION(End, "field::End");
KIT_ACTION(ShowCharacterPalette, "field::ShowCharacterPalette");
KIT_ACTION(Paste, "field::Paste");
KIT_ACTION(Cut, "field::Cut");
KIT_ACTION(Copy, "field::Copy");

// The names in the order the field view attaches its listeners.
inline constexpr std::array<std::string_view, 13> kActionNames = {
    Backspace::kName, Delete::kName,  Left::kName, Right::kName, SelectLeft::kName,
    SelectRight::kName, SelectAll::kName, Home::kName, End::kName, ShowCharacterPalette::kName,
    Paste::kName,     Cut::kName,     Copy::kName,
};

}  // namespace vorn_launcher::field
