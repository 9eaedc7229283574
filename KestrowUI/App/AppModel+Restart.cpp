#include "KestrowUI/App/AppModel.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"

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

std::optional<bool> AppModel::hasStoredConversation(const SessionSummary& summary) const {
    if (!summary.key.namesConversation()) return std::nullopt;
    // A conversation indexed since the look-up shows in the list at once.
    for (const auto& row : browser.rows()) {
        if (row.key == summary.key) return true;
    }
    const auto& answers = storedConversations_.get();
    if (auto known = answers.find(summary.key); known != answers.end()) return known->second;
    if (askingStored_.insert(summary.key).second) {
        std::weak_ptr<const AppModel> weak = weak_from_this();
        auto asking = [weak, store = store, key = summary.key](std::stop_token) -> QCoro::Task<> {
            auto read = [store, key] { return store->session(key).has_value(); };
            bool found = true;
            try {
                found = co_await inBackground(read);
            } catch (const std::exception& error) {
                // Unknown is said as saved: the banner promises no less than before.
                Log::ui.error("reading whether a conversation is stored failed: {}", Private{std::string(error.what())});
            }
            auto model = weak.lock();
            if (!model) co_return;
            model->askingStored_.erase(key);
            model->storedConversations_.modify([&](auto& answers) { answers[key] = found; });
        };
        detachUITask(UITask(std::move(asking), "stored conversation look-up"));
    }
    return std::nullopt;
}

}  // namespace kestrow
