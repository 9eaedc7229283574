/*
 * Keeps one shared callable, to which the actions handed out refer only weakly.
 */
#include "KestrowUI/Base/SettingsOpener.h"

#include <memory>

namespace kestrow::SettingsOpener {

namespace {

std::shared_ptr<std::function<void()>>& installed() {
    static std::shared_ptr<std::function<void()>> open;
    return open;
}

}  // namespace

void install(std::function<void()> open) {
    installed() = open ? std::make_shared<std::function<void()>>(std::move(open)) : nullptr;
}

std::function<void()> action() {
    if (!installed()) return {};
    // An action made before install() replaces or clears the callable does nothing afterwards; the
    // lock keeps a running one alive.
    return [open = std::weak_ptr<std::function<void()>>(installed())] {
        if (auto shared = open.lock()) (*shared)();
    };
}

}  // namespace kestrow::SettingsOpener
