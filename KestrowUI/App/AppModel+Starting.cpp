#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Runner/SessionRunner.h"

namespace kestrow {

void AppModel::wireStarts() {
    // The starts outlive neither the window nor its model: they hold the model weakly, as it
    // holds them.
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto& window = starts_->window;
    window.knownProject = [weak](const std::filesystem::path& folder, const std::optional<MachineID>& machine) {
        auto model = weak.lock();
        return model ? model->sessionLookup().knownProject(folder, machine) : std::nullopt;
    };
    window.refresh = [weak](const SessionSummary& stored) {
        if (auto model = weak.lock()) model->listFollowing_->refresh(stored);
    };
    window.showFailure = [weak](KestrowError failure) {
        if (auto model = weak.lock()) model->notices_->launchFailure.set(std::move(failure));
    };
}

}  // namespace kestrow
