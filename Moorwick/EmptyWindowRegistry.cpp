/*
 * Remembers the launch failure for views made later and passes it on to those already made.
 */
#include "Moorwick/EmptyWindowRegistry.h"

#include "Moorwick/EmptyRootView.h"

namespace kestrow {

QWidget* EmptyWindowRegistry::rootView(const WindowID&, QWidget* parent) {
    auto* view = new EmptyRootView(parent);
    view->showLaunchFailure(launchFailure_);
    views_.emplace_back(view);
    return view;
}

void EmptyWindowRegistry::setLaunchFailure(const std::optional<KestrowError>& failure) {
    launchFailure_ = failure;
    for (const QPointer<EmptyRootView>& view : views_) {
        // Null once the view's owner has deleted it.
        if (view) {
            view->showLaunchFailure(failure);
        }
    }
}

}  // namespace kestrow
