// Images: a decoded RGBA picture shared by value (decoded once, uploaded once per renderer) and
// the element that draws it scaled to contain or to cover its box.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "kit/element.hpp"
#include "kit/image.hpp"
#include "kit/styled.hpp"

namespace kit {

class Image {
 public:
  static std::shared_ptr<const Image> from_rgba(RgbaImage pixels);
  static std::expected<std::shared_ptr<const Image>, std::string> from_png(std::span<const std::uint8_t> png);

  const RgbaImage& pixels() const { return pixels_; }
  int width() const { return pixels_.width; }
  int height() const { return pixels_.height; }
  // Unique per decoded image; the atlas key.
  std::uint64_t id() const { return id_; }

 private:
  Image(RgbaImage pixels, std::uint64_t id) : pixels_(std::move(pixels)), id_(id) {}
  RgbaImage pixels_;
  std::uint64_t id_;
};

enum class ObjectFit : std::uint8_t { Contain, Cover, Fill };

class Img : public Element, public Styled<Img> {
 public:
  explicit Img(std::shared_ptr<const Image> image) : image_(std::move(image)) {}

  KIT_BUILDER_PLAIN(Img, object_fit, (ObjectFit f), fit_ = f)

  LayoutId request_layout(Window& window, App& app) override;
  void paint(Bounds bounds, Window& window, App& app) override;

 private:
  std::shared_ptr<const Image> image_;
  ObjectFit fit_ = ObjectFit::Contain;
};

inline Img img(std::shared_ptr<const Image> image) { return Img(std::move(image)); }

}  // namespace kit
