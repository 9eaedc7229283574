// The window's answers to its new-session model.
#include "KestrowUI/App/AppModel.h"

namespace kestrow {

// Exactly one selected row wins; with none, several, or a key the lookup can't find, the front
// session is used.
std::optional<SessionSummary> AppModel::newSessionSuggestedFrom() const {
    std::optional<SessionSummary> from;
    if (const auto& selected = sessions_->listSelection.get(); selected.size() == 1) from = lookup_->session(*selected.begin());
    if (!from) from = openSession();
    return from;
}

// The folder is read before hiding, and only while the switcher is visible.
std::optional<ProjectRef> AppModel::closeSwitcher() {
    std::optional<ProjectRef> inView;
    if (switcher_->switcherVisible.get()) inView = switcher_->switcher().folderInView();
    switcher_->hideSwitcher();
    return inView;
}

}  // namespace kestrow
