#pragma once

#include <QObject>
#include <QPointer>

#include <concepts>
#include <memory>
#include <utility>

namespace kestrow {

// For coroutines that may outlive the object they work for: take a guard before the first
// co_await and check it after every one, returning when the owner is gone.
//
//     auto guard = guardOwner(this);
//     auto rows = co_await inBackground(load);
//     if (guard.gone()) co_return;
//
// Main thread only, like the objects it guards.

// Guards a QObject through a QPointer.
template <class T>
class OwnerGuard {
public:
    explicit OwnerGuard(T* owner) : owner_(owner) {}
    bool gone() const { return owner_.isNull(); }
    T* get() const { return owner_.data(); }

private:
    QPointer<T> owner_;
};

// Guards an object owned by shared pointers; lock() keeps it alive while a step uses it.
template <class T>
class WeakOwnerGuard {
public:
    explicit WeakOwnerGuard(std::weak_ptr<T> owner) : owner_(std::move(owner)) {}
    bool gone() const { return owner_.expired(); }
    std::shared_ptr<T> lock() const { return owner_.lock(); }

private:
    std::weak_ptr<T> owner_;
};

template <class T>
    requires std::derived_from<T, QObject>
OwnerGuard<T> guardOwner(T* owner) {
    return OwnerGuard<T>(owner);
}

// For `this` of a model made by std::make_shared that derives from std::enable_shared_from_this.
template <class T>
    requires(!std::derived_from<T, QObject>) && requires(T* owner) { owner->weak_from_this(); }
auto guardOwner(T* owner) {
    using Owned = typename decltype(owner->weak_from_this())::element_type;
    return WeakOwnerGuard<Owned>(owner->weak_from_this());
}

template <class T>
WeakOwnerGuard<T> guardOwner(const std::shared_ptr<T>& owner) {
    return WeakOwnerGuard<T>(owner);
}

template <class T>
WeakOwnerGuard<T> guardOwner(std::weak_ptr<T> owner) {
    return WeakOwnerGuard<T>(std::move(owner));
}

}  // namespace kestrow
