#pragma once

#include "Moorwick/WindowRegistering.h"

#include <QPointer>

#include <vector>

namespace kestrow {

// The window registry until the windows and their models exist: every window's root is the empty
// root view, which says where the sessions will show.
class EmptyWindowRegistry final : public WindowRegistering {
public:
    QWidget* rootView(const WindowID& window, QWidget* parent) override;
    void setLaunchFailure(const std::optional<KestrowError>& failure) override;
    const std::optional<KestrowError>& launchFailure() const override { return launchFailure_; }

private:
    std::optional<KestrowError> launchFailure_;
    std::vector<QPointer<class EmptyRootView>> views_;
};

}  // namespace kestrow
