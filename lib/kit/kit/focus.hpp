// A focus handle names one focusable thing (an element that calls `track_focus`). The app hands
// out fresh ids; the window keeps which handle holds the focus and the focus path.
#pragma once

#include <cstdint>
#include <functional>

namespace kit {

struct FocusId {
  std::uint64_t value = 0;
  bool operator==(const FocusId&) const = default;
  auto operator<=>(const FocusId&) const = default;
};

class FocusHandle {
 public:
  explicit FocusHandle(FocusId id) : id_(id) {}
  FocusId id() const { return id_; }
  bool operator==(const FocusHandle&) const = default;

 private:
  FocusId id_;
};

}  // namespace kit

template <>
struct std::hash<kit::FocusId> {
  std::size_t operator()(kit::FocusId id) const noexcept { return std::hash<std::uint64_t>{}(id.value); }
};
