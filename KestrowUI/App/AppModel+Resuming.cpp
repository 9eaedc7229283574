#include "KestrowUI/App/AppModel.h"

namespace kestrow {

void AppModel::wireResumes() {
    // The resumes' tasks may end after the window closed: they reach it only while it lives.
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto& window = resumes_->window;
    window.open = [weak](const SessionSummary& summary, KeyboardOwner::Act act) {
        if (auto model = weak.lock()) model->sessions_->open(summary, true, act);
    };
}

}  // namespace kestrow
