#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kestrow {

// Observation of the interface's models, main thread only.
//
// An observable property notes every read made while a render runs under
// withObservationTracking, whichever object it belongs to and however deep the read happens
// (a computed member function that reads properties counts as reading them). When one of the
// properties read changes later, the tracking's onChange runs once, right after the new value is
// stored, and the tracking forgets everything it followed; whoever wants to follow again renders
// again under a new tracking (ObservedRender does that for views).
//
// Nothing here blocks, locks or knows about threads: reads and writes belong on the main thread.

namespace observation {

class Tracking;

// What an observable shares with the trackings that follow it. The observable owns it; trackings
// refer to it weakly, so an observable may be destroyed while it is followed.
class Point : public std::enable_shared_from_this<Point> {
public:
    Point() = default;
    Point(const Point&) = delete;
    Point& operator=(const Point&) = delete;

    // Records a read in the tracking scope being rendered, if any.
    void noteRead();
    // Runs and forgets every tracking that follows this point.
    void noteChange();

private:
    friend class Tracking;
    friend void follow(const std::shared_ptr<Tracking>& tracking, const std::shared_ptr<Point>& point);
    std::vector<std::shared_ptr<Tracking>> followers_;
};

}  // namespace observation

// Runs `render` and calls `onChange` once, on the first later change of any observable that
// `render` read. Nothing read, or every observable read destroyed, means `onChange` never runs.
// A tracking nested in another one's render also counts its reads for the enclosing one.
void withObservationTracking(std::function<void()> render, std::function<void()> onChange);

// A property that notifies its followers only when a write changes the value (operator==).
template <class T>
class Observable {
public:
    Observable() = default;
    explicit Observable(T initial) : value_(std::move(initial)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& get() const {
        point_->noteRead();
        return value_;
    }

    // Counts the changes so far, without noting a read: what is derived from the value can tell
    // whether it is still current.
    std::uint64_t revision() const { return revision_; }

    void set(T value) {
        if (value_ == value) {
            return;
        }
        value_ = std::move(value);
        notify();
    }

    // Changes the value through `mutate(T&)`, and notifies when it ends up different.
    template <class F>
    void modify(F&& mutate) {
        T changed = value_;
        std::forward<F>(mutate)(changed);
        set(std::move(changed));
    }

    // Changes the value in place through `mutate(T&)`, which answers whether it changed it, and
    // notifies when it did: for a large collection, where `modify`'s copy of the whole value for
    // one entry's change would cost more than the change.
    template <class F>
    void modifyInPlace(F&& mutate) {
        if (std::forward<F>(mutate)(value_)) notify();
    }

private:
    void notify() {
        ++revision_;
        // A follower may destroy this property; the point stays until notifying is done.
        auto point = point_;
        point->noteChange();
    }

    T value_{};
    std::uint64_t revision_ = 0;
    std::shared_ptr<observation::Point> point_ = std::make_shared<observation::Point>();
};

// A property whose followers run on every write, equal or not: for values whose writes are
// events in themselves (a request to scroll, to focus, to flash).
template <class T>
class ObservableAlways {
public:
    ObservableAlways() = default;
    explicit ObservableAlways(T initial) : value_(std::move(initial)) {}
    ObservableAlways(const ObservableAlways&) = delete;
    ObservableAlways& operator=(const ObservableAlways&) = delete;

    const T& get() const {
        point_->noteRead();
        return value_;
    }

    void set(T value) {
        value_ = std::move(value);
        notify();
    }

    // Changes the value in place through `mutate(T&)` and notifies.
    template <class F>
    void modify(F&& mutate) {
        std::forward<F>(mutate)(value_);
        notify();
    }

private:
    void notify() {
        auto point = point_;
        point->noteChange();
    }

    T value_{};
    std::shared_ptr<observation::Point> point_ = std::make_shared<observation::Point>();
};

}  // namespace kestrow
