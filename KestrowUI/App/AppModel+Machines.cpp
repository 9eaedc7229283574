// What the window's machines ask of it, and the files panel's notes about paths on them.
#include "KestrowUI/App/AppModel.h"

namespace kestrow {

void AppModel::wireMachines() {
    std::weak_ptr<AppModel> weak = weak_from_this();
    sessionMachines_->window = {
        .idleNote = [weak](const SessionSummary& session, Date now) -> std::optional<std::string> {
            auto model = weak.lock();
            return model ? model->idleFading_->idleNote(session, now) : std::nullopt;
        },
        .listShellTabsLater = [weak] {
            if (auto model = weak.lock(); model && model->restore_) model->restore_->listShellTabsLater();
        },
    };
    if (!files.onCopiedPath) {
        files.onCopiedPath = [notes = std::weak_ptr<SessionMachines>(sessionMachines_)](const std::optional<MachineID>& machine) {
            auto shared = notes.lock();
            if (shared && machine) shared->noteCopiedPath(machine);
        };
    }
    sessionMachines_->followAnswers();
}

}  // namespace kestrow
