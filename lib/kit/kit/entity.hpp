// Entities: state owned by the app and reached through handles.
//
// `Entity<T>` is a strong, ref-counted handle; the entity's value is dropped when its last strong
// handle goes. `WeakEntity<T>` does not keep it: updating through a weak handle whose entity is
// gone does nothing and reports that (false, or an empty optional). An update runs
// `fn(T&, Context<T>&)` and gives back fn's result. Updating an entity from inside its own update
// is a broken invariant and stops the program.
//
// Views: an entity whose T has `AnyElement render(Window&, Context<T>&)` is a view; `AnyView`
// is the window's type-erased handle to one (see `any_view` below).
//
// Everything here is UI-thread only; making and updating entities, `notify` and `spawn` check it
// and stop the program with a message when called from another thread.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "kit/executor.hpp"
#include "kit/focus.hpp"

namespace kit {

class App;
class Window;      // the window module's
class AnyElement;  // the window module's

struct EntityId {
  std::uint64_t value = 0;
  bool operator==(const EntityId&) const = default;
  auto operator<=>(const EntityId&) const = default;
};

template <class T>
class Entity;
template <class T>
class WeakEntity;
template <class T>
class Context;

namespace detail {

// The few app services an entity needs, so that this header needs App only by name.
void app_notify(App& app, EntityId id);
EntityId app_allocate_entity_id(App& app);
FocusHandle app_new_focus_handle(App& app);
Executor& app_executor(App& app);
// Stops the program with a message naming `what` unless called on the app's UI thread.
void require_ui_thread(const App& app, const char* what);

struct EntityCellBase {
  EntityId id;
  App* app = nullptr;
  bool leased = false;  // an update is running
};

template <class T>
struct EntityCell : EntityCellBase {
  std::optional<T> value;  // empty while the entity is being made
};

template <class T, class F>
decltype(auto) run_update(App& app, std::shared_ptr<EntityCell<T>> cell, F& fn) {
  // `cell` is a copy: the update may drop the very handle it was called through.
  require_ui_thread(app, "an entity was updated off the UI thread");
  if (cell->leased) broken_invariant("an entity was updated while it was being updated");
  if (!cell->value) broken_invariant("an entity was updated before it was made");
  if (cell->app != &app) broken_invariant("an entity was updated through another app");
  cell->leased = true;
  struct Release {
    EntityCellBase* cell;
    ~Release() { cell->leased = false; }
  } release{cell.get()};
  Context<T> cx(app, cell);
  return std::invoke(fn, *cell->value, cx);
}

template <class M>
struct listener_event;
template <class C, class R, class A0, class E, class A2, class A3>
struct listener_event<R (C::*)(A0, const E&, A2, A3) const> {
  using type = E;
};
template <class C, class R, class A0, class E, class A2, class A3>
struct listener_event<R (C::*)(A0, const E&, A2, A3)> {
  using type = E;
};

}  // namespace detail

template <class T, class F>
Entity<T> make_entity(App& app, F&& build);

template <class T>
class Entity {
 public:
  EntityId entity_id() const { return cell_->id; }
  WeakEntity<T> downgrade() const { return WeakEntity<T>(cell_); }

  // fn(T&, Context<T>&); gives back fn's result.
  template <class F>
  decltype(auto) update(App& app, F&& fn) const {
    return detail::run_update(app, cell_, fn);
  }
  // The same, in the app the entity belongs to.
  template <class F>
  decltype(auto) update(F&& fn) const {
    return detail::run_update(*cell_->app, cell_, fn);
  }

  const T& read(const App&) const {
    if (cell_->leased || !cell_->value) detail::broken_invariant("an entity was read while it was being updated");
    return *cell_->value;
  }

  bool operator==(const Entity& o) const { return cell_ == o.cell_; }

 private:
  template <class>
  friend class WeakEntity;
  template <class U, class F>
  friend Entity<U> make_entity(App& app, F&& build);

  explicit Entity(std::shared_ptr<detail::EntityCell<T>> cell) : cell_(std::move(cell)) {}
  std::shared_ptr<detail::EntityCell<T>> cell_;
};

template <class T>
class WeakEntity {
 public:
  WeakEntity() = default;

  std::optional<Entity<T>> upgrade() const {
    if (auto cell = cell_.lock(); cell && cell->value) return Entity<T>(std::move(cell));
    return std::nullopt;
  }
  // 0 for an empty handle.
  EntityId entity_id() const { return id_; }

  // fn(T&, Context<T>&). When fn gives nothing: true when it ran. Otherwise fn's result, or none
  // when the entity is gone.
  template <class F>
  auto update(App& app, F&& fn) const {
    return update_with(&app, fn);
  }
  // The same, in the app the entity belongs to (how task continuations reach it).
  template <class F>
  auto update(F&& fn) const {
    return update_with(nullptr, fn);
  }

  bool operator==(const WeakEntity& o) const { return id_ == o.id_; }

 private:
  template <class>
  friend class Entity;
  template <class>
  friend class Context;

  explicit WeakEntity(const std::shared_ptr<detail::EntityCell<T>>& cell) : cell_(cell), id_(cell->id) {}

  template <class F>
  auto update_with(App* app, F& fn) const {
    using R = std::invoke_result_t<F&, T&, Context<T>&>;
    auto strong = upgrade();
    if constexpr (std::is_void_v<R>) {
      if (!strong) return false;
      strong->update(app ? *app : *strong->cell_->app, fn);
      return true;
    } else {
      using Out = std::optional<std::remove_cvref_t<R>>;
      if (!strong) return Out{};
      return Out(strong->update(app ? *app : *strong->cell_->app, fn));
    }
  }

  std::weak_ptr<detail::EntityCell<T>> cell_;
  EntityId id_;
};

// The app and the entity an update (or the making of an entity) runs for.
template <class T>
class Context {
 public:
  Context(App& app, const std::shared_ptr<detail::EntityCell<T>>& cell) : app_(app), cell_(cell) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  App& app() const { return app_; }
  operator App&() const { return app_; }
  Executor& executor() const { return detail::app_executor(app_); }

  EntityId entity_id() const { return cell_->id; }
  WeakEntity<T> weak_entity() const { return WeakEntity<T>(cell_); }

  // A redraw request: every window showing anything may show this entity.
  void notify() {
    detail::require_ui_thread(app_, "notify was called off the UI thread");
    detail::app_notify(app_, cell_->id);
  }

  template <class U, class F>
  Entity<U> new_entity(F&& build) {
    return make_entity<U>(app_, std::forward<F>(build));
  }

  FocusHandle focus_handle() { return detail::app_new_focus_handle(app_); }

  // fn(T&, const E&, Window&, Context<T>&) → a listener `void(const E&, Window&, App&)` that runs
  // fn as an update through a weak handle (nothing happens once the entity is gone). E is read
  // from fn's second parameter, or given: `cx.listener<ClickEvent>(...)`.
  template <class E = void, class F>
  auto listener(F fn) const {
    using Event = std::conditional_t<std::is_void_v<E>,
                                     typename detail::listener_event<decltype(&F::operator())>::type, E>;
    return std::function<void(const Event&, Window&, App&)>(
        [weak = weak_entity(), fn = std::move(fn)](const Event& e, Window& w, App& app) mutable {
          weak.update(app, [&](T& target, Context<T>& cx) { fn(target, e, w, cx); });
        });
  }

  // fn(T&, Context<T>&) at the next turn, as an update; skipped when the entity is gone.
  template <class F>
  Task<void> spawn(F fn) const {
    detail::require_ui_thread(app_, "spawn was called off the UI thread");
    return executor().spawn([weak = weak_entity(), fn = std::move(fn)]() mutable {
      weak.update([&](T& target, Context<T>& cx) { fn(target, cx); });
    });
  }

  // fn() on the pool; continue with `.then(cx.weak_entity(), ...)`.
  template <class F>
  auto spawn_background(F fn) const {
    return executor().spawn_background(std::move(fn));
  }

  // fn() on a blocking thread (see Executor::spawn_blocking): for requests and jobs that may
  // block for a long time. Continue with `.then(...)` or `.then_in(...)`.
  template <class F>
  auto spawn_blocking(F fn) const {
    return executor().spawn_blocking(std::move(fn));
  }

  // fn(T&, Context<T>&) once `delay` has passed, as an update; skipped when the entity is gone.
  template <class F>
  Task<void> timer(Duration delay, F fn) const {
    return executor().after(delay, [weak = weak_entity(), fn = std::move(fn)]() mutable {
      weak.update([&](T& target, Context<T>& cx) { fn(target, cx); });
    });
  }

  // fn(T&, Context<T>&) every `period` as an update, until the handle is dropped or the entity
  // is gone.
  template <class F>
  Task<void> every(Duration period, F fn) const {
    return executor().every(period, [weak = weak_entity(), fn = std::move(fn)]() mutable {
      return weak.update([&](T& target, Context<T>& cx) { fn(target, cx); });
    });
  }

  // fn(T&, Window&, Context<T>&) every `period` as an update, until the handle is dropped or the
  // entity or the window is gone.
  template <class F>
  Task<void> every_in(WindowHandle window, Duration period, F fn) const {
    return executor().every(period, [window, weak = weak_entity(), fn = std::move(fn)]() mutable {
      bool alive = false;
      weak.update([&](T& target, Context<T>& cx) {
        if (Window* w = find_window(cx.app(), window)) {
          alive = true;
          fn(target, *w, cx);
        }
      });
      return alive;
    });
  }

 private:
  App& app_;
  std::shared_ptr<detail::EntityCell<T>> cell_;
};

// Makes an entity: build(Context<T>&) gives the value (which need not be movable).
template <class T, class F>
Entity<T> make_entity(App& app, F&& build) {
  detail::require_ui_thread(app, "an entity was made off the UI thread");
  auto cell = std::make_shared<detail::EntityCell<T>>();
  cell->id = detail::app_allocate_entity_id(app);
  cell->app = &app;
  {
    Context<T> cx(app, cell);
    struct Make {
      F& build;
      Context<T>& cx;
      operator T() { return build(cx); }
    };
    cell->value.emplace(Make{build, cx});
  }
  return Entity<T>(std::move(cell));
}

// A type-erased view: the entity (kept alive) and how to render it. The window module renders
// it with `view.render_fn()(window, app)`.
class AnyView {
 public:
  using RenderFn = std::function<AnyElement(Window&, App&)>;
  AnyView(EntityId id, RenderFn render) : id_(id), render_(std::move(render)) {}

  EntityId entity_id() const { return id_; }
  const RenderFn& render_fn() const { return render_; }

 private:
  EntityId id_;
  RenderFn render_;
};

// The view of an entity whose T renders; usable where AnyElement is complete (the window
// module's headers). The view holds a strong handle.
template <class T, class Element = AnyElement>
AnyView any_view(const Entity<T>& entity) {
  return AnyView(entity.entity_id(), [entity](Window& window, App& app) -> Element {
    return entity.update(app, [&](T& target, Context<T>& cx) -> Element { return Element(target.render(window, cx)); });
  });
}

}  // namespace kit

template <>
struct std::hash<kit::EntityId> {
  std::size_t operator()(kit::EntityId id) const noexcept { return std::hash<std::uint64_t>{}(id.value); }
};
