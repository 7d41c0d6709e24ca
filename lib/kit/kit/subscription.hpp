// Observer registrations. Dropping a `Subscription` removes its observer; `detach()` keeps the
// observer for as long as the list lives. A subscription may outlive its list (then it does
// nothing). UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kit {

class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> unsubscribe) : unsubscribe_(std::move(unsubscribe)) {}
  Subscription(Subscription&& o) noexcept : unsubscribe_(std::exchange(o.unsubscribe_, nullptr)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      reset();
      unsubscribe_ = std::exchange(o.unsubscribe_, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  // Keeps the observer registered for the life of the list.
  void detach() { unsubscribe_ = nullptr; }
  void reset() {
    if (auto f = std::exchange(unsubscribe_, nullptr)) f();
  }

 private:
  std::function<void()> unsubscribe_;
};

// A list of callbacks called in the order they were added. Callbacks may add or remove
// observers while being notified: a removed one is not called any more, an added one is called
// from the next notification on.
template <class... Args>
class ObserverList {
 public:
  using Callback = std::function<void(Args...)>;

  Subscription add(Callback callback) {
    const std::uint64_t id = state_->next_id++;
    state_->entries.push_back({id, std::make_shared<Callback>(std::move(callback))});
    return Subscription([weak = std::weak_ptr<State>(state_), id] {
      if (auto s = weak.lock()) std::erase_if(s->entries, [id](const Entry& e) { return e.id == id; });
    });
  }

  void notify(Args... args) {
    const auto snapshot = state_->entries;
    for (const Entry& e : snapshot) {
      if (!contains(e.id)) continue;
      (*e.callback)(args...);
    }
  }

  bool empty() const { return state_->entries.empty(); }
  std::size_t size() const { return state_->entries.size(); }

 private:
  struct Entry {
    std::uint64_t id;
    std::shared_ptr<Callback> callback;  // shared so a callback survives its own removal
  };
  struct State {
    std::uint64_t next_id = 1;
    std::vector<Entry> entries;
  };

  bool contains(std::uint64_t id) const {
    for (const Entry& e : state_->entries)
      if (e.id == id) return true;
    return false;
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kit
