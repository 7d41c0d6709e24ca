// The app core's window and clipboard entry points, implemented by the window module.
#include "kit/app.hpp"
#include "kit/clipboard.hpp"
#include "kit/window.hpp"

namespace kit {

std::expected<WindowHandle, std::string> App::open_window(const WindowOptions& options,
                                                          std::function<AnyView(Window&, App&)> build_root_view) {
  auto window = Window::create(*this, options, std::move(build_root_view));
  if (!window) return std::unexpected(window.error());
  WindowHandle handle{(*window)->sdl_window_id()};
  add_window(std::move(*window));
  return handle;
}

Window* find_window(App& app, WindowHandle handle) {
  auto* w = dynamic_cast<Window*>(app.window(handle));
  return w && !w->close_requested() ? w : nullptr;
}

namespace {
// One clipboard per process, as there is one system clipboard.
Clipboard& clipboard() {
  static Clipboard c;
  return c;
}
}  // namespace

std::optional<std::string> App::read_clipboard_text() { return clipboard().read_text(); }

void App::write_clipboard_text(std::string text) { clipboard().write_text(std::move(text)); }

}  // namespace kit
