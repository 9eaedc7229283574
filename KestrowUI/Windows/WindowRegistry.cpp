#include "KestrowUI/Windows/WindowRegistry.h"

#include "KestrowUI/App/AppModel.h"

#include <algorithm>

namespace kestrow {

void WindowRegistry::add(const std::shared_ptr<AppModel>& model) {
    if (model->windowID.isPrimary() && windowlessPrimary_) {
        windowlessPrimary_->flushWindowState();
        windowlessPrimary_.reset();
    }
    model->windows = weak_from_this();
    models_.push_back(model);
}

std::shared_ptr<AppModel> WindowRegistry::model(const SessionKey& showing) const {
    for (const auto& each : models_) {
        if (auto window = each->openSessions->window(showing); window && *window == each->windowID) {
            return each;
        }
    }
    return nullptr;
}

std::shared_ptr<AppModel> WindowRegistry::model(const WindowID& window) const {
    auto found = std::find_if(models_.begin(), models_.end(), [&](const auto& each) { return each->windowID == window; });
    return found == models_.end() ? nullptr : *found;
}

void WindowRegistry::applicationWillTerminate() {
    terminating_ = true;
    if (windowlessPrimary_) {
        windowlessPrimary_->stop();
        windowlessPrimary_->flushWindowState();
    }
}

void WindowRegistry::windowClosed(const WindowID& window) {
    auto found = std::find_if(models_.begin(), models_.end(), [&](const auto& each) { return each->windowID == window; });
    if (found == models_.end()) {
        return;
    }
    auto closing = *found;
    models_.erase(found);
    if (closing->windowID.isPrimary() && !terminating_ && !models_.empty()) {
        closing->setOpenSession(std::nullopt);
        closing->listSelection.set({});
        closing->saveWindowState();
        closing->stopWindow();
        windowlessPrimary_ = closing;
        return;
    }
    closing->stop();
    closing->stopWindow();
}

QCoro::Task<> WindowRegistry::writeStateForQuit() {
    auto self = shared_from_this();
    auto models = models_;
    if (windowlessPrimary_) {
        models.push_back(windowlessPrimary_);
    }
    for (const auto& model : models) {
        co_await model->saveForQuit();
    }
}

}  // namespace kestrow
