#include "kit/img_element.hpp"

#include "kit/window.hpp"

namespace kit {

LayoutId Img::request_layout(Window& window, App&) { return window.request_layout(style_, {}); }

void Img::paint(Bounds bounds, Window& window, App&) {
  if (!image_) return;
  window.push_opacity(style_.opacity);
  // A picture that does not decode draws nothing; the rest of the frame goes on.
  (void)window.paint_image(bounds, *image_, fit_, style_.corner_radii);
  window.pop_opacity();
}

}  // namespace kit
