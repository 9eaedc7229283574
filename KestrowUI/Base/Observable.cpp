#include "KestrowUI/Base/Observable.h"

#include <algorithm>
#include <set>

namespace kestrow {

namespace observation {

namespace {

// The reads of one render under way. Kept by owner identity, so a point destroyed during the
// render and another one made at the same address are not taken for one another.
struct Scope {
    std::set<std::weak_ptr<Point>, std::owner_less<std::weak_ptr<Point>>> reads;
    Scope* enclosing = nullptr;
};

thread_local Scope* currentScope = nullptr;

// Makes `scope` current for its lifetime and restores the enclosing one, also when the render throws.
class ScopeInstallation {
public:
    explicit ScopeInstallation(Scope& scope) : scope_(scope) {
        scope_.enclosing = currentScope;
        currentScope = &scope_;
    }
    ~ScopeInstallation() { currentScope = scope_.enclosing; }
    ScopeInstallation(const ScopeInstallation&) = delete;
    ScopeInstallation& operator=(const ScopeInstallation&) = delete;

private:
    Scope& scope_;
};

}  // namespace

// One call's onChange and the points it follows; the points hold it, it refers to them weakly.
class Tracking : public std::enable_shared_from_this<Tracking> {
public:
    explicit Tracking(std::function<void()> onChange) : onChange_(std::move(onChange)) {}

    void fire() {
        if (fired_) {
            return;
        }
        fired_ = true;
        // The change that fires it has already taken it off its own point; leave the others.
        auto self = shared_from_this();
        for (auto& followed : followed_) {
            if (auto point = followed.lock()) {
                auto& followers = point->followers_;
                followers.erase(std::remove(followers.begin(), followers.end(), self), followers.end());
            }
        }
        followed_.clear();
        auto onChange = std::move(onChange_);
        onChange_ = nullptr;
        if (onChange) {
            onChange();
        }
    }

private:
    friend void follow(const std::shared_ptr<Tracking>& tracking, const std::shared_ptr<Point>& point);
    std::function<void()> onChange_;
    std::vector<std::weak_ptr<Point>> followed_;
    bool fired_ = false;
};

void follow(const std::shared_ptr<Tracking>& tracking, const std::shared_ptr<Point>& point) {
    point->followers_.push_back(tracking);
    tracking->followed_.push_back(point);
}

void Point::noteRead() {
    if (currentScope != nullptr) {
        currentScope->reads.insert(weak_from_this());
    }
}

void Point::noteChange() {
    auto followers = std::move(followers_);
    followers_.clear();
    for (auto& tracking : followers) {
        tracking->fire();
    }
}

}  // namespace observation

void withObservationTracking(std::function<void()> render, std::function<void()> onChange) {
    observation::Scope scope;
    {
        observation::ScopeInstallation installed(scope);
        render();
    }
    if (scope.enclosing != nullptr) {
        scope.enclosing->reads.insert(scope.reads.begin(), scope.reads.end());
    }
    auto tracking = std::make_shared<observation::Tracking>(std::move(onChange));
    for (const auto& read : scope.reads) {
        if (auto point = read.lock()) {
            observation::follow(tracking, point);
        }
    }
}

}  // namespace kestrow
