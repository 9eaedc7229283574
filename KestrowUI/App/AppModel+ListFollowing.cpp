/*
 * Builds the list's follower from parts the model already holds, so those, welcome_ above all,
 * must be set before the call. Its window hook answers nullopt once the registry is gone, not an
 * empty list.
 */
#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Windows/WindowRegistry.h"

namespace kestrow {

void AppModel::wireListFollowing() {
    listFollowing_ = std::make_shared<SessionListFollowing>(
        SessionListFollowing::Parts{windowID.isPrimary(), runner, machines, openSessions, sessions_, sessionList_, threads_,
                                    launchBinding_, restore_, welcome_->flags},
        browser);
    // The following is the model's own: its hook never outlives it.
    listFollowing_->windows.inOrder = [this]() -> std::optional<std::vector<std::shared_ptr<WindowRegistryHost>>> {
        auto registry = windows.lock();
        if (!registry) return std::nullopt;
        return registry->modelsInOrder();
    };
}

}  // namespace kestrow
