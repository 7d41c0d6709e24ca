// The drifting background: 34 pixel-art kelms rising through three parallax layers behind every
// screen, cut once from the embedded sprite sheet into runs of equal colour and drawn as rotated
// quads, one filled path per colour and layer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kit/element.hpp"
#include "kit/entity.hpp"
#include "kit/executor.hpp"
#include "kit/geometry.hpp"
#include "kit/image.hpp"
#include "kit/scene.hpp"
#include "kit/window_options.hpp"

namespace kit {
class Window;
}

namespace vorn_launcher::drift {

struct Run {
  std::uint8_t x = 0, y = 0, len = 0;
  bool operator==(const Run&) const = default;
};

// The pixels of one colour in one 16 x 16 tile.
struct ColourRuns {
  std::uint8_t r = 0, g = 0, b = 0;
  std::vector<Run> runs;
  bool operator==(const ColourRuns&) const = default;
};

struct Sprite {
  std::vector<ColourRuns> frame;  // sheet row 0
  std::vector<ColourRuns> blink;  // sheet row 1
};

struct Layer {
  float size;   // reference units
  float mix;    // how much of the sprite's own colour is kept against the base
  float speed;  // reference units per second
  float spin;   // radians per second, at most
};
inline constexpr Layer LAYERS[3] = {{26, 0.35f, 10, 0.12f}, {40, 0.6f, 17, 0.2f}, {64, 0.9f, 28, 0.3f}};
inline constexpr int SPRITE_COUNT = 34;
inline constexpr float REFERENCE_WIDTH = 1200, REFERENCE_HEIGHT = 750;
inline constexpr kit::Duration TICK = std::chrono::nanoseconds(33'333'000);

std::uint32_t mix32(std::uint32_t x);
float sprite_random(std::uint32_t i, std::uint32_t k);

// The runs of tile (tx, ty): each row left to right, maximal runs of equal RGBA; runs with alpha
// 128 or more are kept, by colour in the order first met.
std::vector<ColourRuns> tile_runs(const kit::RgbaImage& sheet, int tx, int ty);
// One sprite per 16-pixel column of a sheet at least 32 pixels high.
std::expected<std::vector<Sprite>, std::string> cut_sprite_sheet(std::span<const std::uint8_t> png);
// The embedded sheet's sprites; a sheet that does not decode stops the program.
std::vector<Sprite> load_sprite_sheet();
// SPRITES: the embedded sheet's sprites, cut on first use.
const std::vector<Sprite>& sprites();

// The filled paths of one frame in paint order (back layer first), fully opaque colours.
std::vector<kit::Path> drift_paths(float t, kit::Bounds bounds, std::span<const Sprite> sprites);
void paint_drift(float t, kit::Bounds bounds, kit::Window& window);

class Drift {
 public:
  using Cx = kit::Context<Drift>;
  // Starts the clock, bound to `window` and to this entity.
  Drift(kit::Window& window, Cx& cx);

  kit::AnyElement render(kit::Window& window, Cx& cx);

  // One tick of the clock at `now`: while the window is active the drift time moves on by the
  // time since the last tick (at most 0.1 s) and a redraw is asked for.
  void tick(kit::Instant now, bool window_active, Cx& cx);

  std::optional<kit::Task<void>> tick_task;
  kit::Instant last;
  float t = 0;
};

}  // namespace vorn_launcher::drift
