// Widgets and the shared event handlers of the launcher's screens. Each block is a plain function
// returning a box; the caller adds children, a width or a click handler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/canvas.hpp"
#include "kit/div.hpp"
#include "kit/entity.hpp"
#include "kit/events.hpp"

namespace kit {
class App;
class Window;
}  // namespace kit

namespace vorn_launcher {

namespace field {
class Field;
}

// What a window control does when clicked.
using WindowAction = std::function<void(kit::Window&, kit::App&)>;

// --- handlers ---

// A left-button mouse-down listener (bubble phase, over the element) that keeps the press from
// reaching any element beneath.
void stop_mouse_down(const kit::MouseDownEvent& event, kit::Window& window, kit::App& app);
// The title strip's press: nothing beneath hears it, and the window manager moves the window. A
// box marked as a drag area is moved by the kit itself; anywhere else this asks for the move.
void drag_window(const kit::MouseDownEvent& event, kit::Window& window, kit::App& app);
// A click listener that writes exactly `text` to the clipboard as one plain-text item.
kit::Listener<kit::ClickEvent> copy_text(std::string text);
// A click listener that stops the click, then runs the action.
kit::Listener<kit::ClickEvent> stop_then_call(WindowAction action);
void minimize_window(kit::Window& window, kit::App& app);
void close_window(kit::Window& window, kit::App& app);

// --- blocks ---

kit::Div button_base();
kit::Div primary_button(std::string id);
kit::Div link_button(std::string id, std::string label, std::optional<std::string> icon_path);
kit::Div headline_row(std::shared_ptr<const std::string> message, std::optional<std::string> badge, bool warn);
kit::Div field_row(const char* label, const kit::Entity<field::Field>& field);
// The box of a drop-down menu (account, game): its rows are added by the caller, and a press
// outside it calls `close`.
kit::Div menu_box(std::string id, kit::Listener<kit::MouseDownEvent> close);
kit::Div menu_row(std::string id, std::string icon_path, std::string label, bool danger);
// The children keep their heights; when they need more than the column has, the one at
// `gives_way` (none: nobody) takes the lack (the card's password block, whose error then shows
// fewer lines), so that nothing runs into the footer.
kit::Div brand_column(std::uint64_t generation, std::vector<kit::AnyElement> children,
                      std::optional<std::size_t> gives_way = std::nullopt);
kit::Div window_control_button(std::string id, bool close, WindowAction action);

// The glyph of a window control: a cross, or a level bar through the middle.
void paint_window_glyph(bool close, kit::Bounds bounds, kit::Window& window);

// Child `index` of a column wrapped by its rise entrance.
kit::AnyElement rise_in(std::uint64_t generation, std::uint32_t index, kit::AnyElement element);
// Every child wrapped by the rise entrance of its position, counted from 0.
std::vector<kit::AnyElement> rise_children(std::uint64_t generation, std::vector<kit::AnyElement> children);

// "LAUNCHER " and the launcher's version, as the brand column's footer shows it.
std::string launcher_caption();

}  // namespace vorn_launcher
