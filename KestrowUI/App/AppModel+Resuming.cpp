#include "KestrowUI/App/AppModel.h"

namespace kestrow {

namespace {

std::string keyText(const std::filesystem::path& folder, const std::optional<MachineID>& machine) {
    return machine ? ProjectKey(machine, ProjectKey::canonicalOnAnotherMachine(folder.string())).rawValue()
                   : ProjectKey(std::nullopt, ProjectKey::canonical(folder)).rawValue();
}

}  // namespace

void AppModel::wireResumes() {
    // The resumes' tasks may end after the window closed: they reach it only while it lives.
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto& window = resumes_->window;
    window.open = [weak](const SessionSummary& summary, KeyboardOwner::Act act) {
        if (auto model = weak.lock()) model->sessions_->open(summary, true, act);
    };
}

std::optional<ProjectRef> AppModel::knownProject(const std::filesystem::path& folder,
                                                 const std::optional<MachineID>& machine) const {
    const std::string asked = keyText(folder, machine);
    for (const auto& group : browser.groups()) {
        if (group.project && keyText(group.project->path, group.project->machine) == asked) {
            return group.project;
        }
    }
    return std::nullopt;
}

}  // namespace kestrow
