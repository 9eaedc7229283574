#include "KestrowUI/App/AppModel.h"

namespace kestrow {

void AppModel::wireRestarts() {
    // A restart holds the restarts until it ends, so that its marks and launch count are given
    // back: it reaches the window only while the window lives.
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto& window = restarts_->window;
    window.replaceTab = [weak](const std::vector<SessionKey>& oldKeys, const SessionSummary& summary) {
        if (auto model = weak.lock()) model->windowSessions().replaceTab(oldKeys, summary);
    };
    window.open = [weak](const SessionSummary& summary, KeyboardOwner::Act act) {
        if (auto model = weak.lock()) model->sessions_->open(summary, true, act);
    };
    window.provisional = [weak](const SessionKey& key, const std::filesystem::path& folder, const ProviderInstance& instance) {
        auto model = weak.lock();
        if (!model) return SessionSummary{key};
        return model->starts_->provisional(key, folder, instance);
    };
}

}  // namespace kestrow
