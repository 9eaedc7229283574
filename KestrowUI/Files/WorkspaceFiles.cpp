#include "KestrowUI/Files/WorkspaceFiles.h"

#include <QApplication>

namespace kestrow {

std::string_view WorkspaceFiles::toString(Placement placement) {
    return placement == Placement::beside ? "beside" : "below";
}

std::optional<WorkspaceFiles::Placement> WorkspaceFiles::placementFromString(std::string_view text) {
    if (text == "below") return Placement::below;
    if (text == "beside") return Placement::beside;
    return std::nullopt;
}

std::optional<WorkspaceFiles::SavedState> WorkspaceFiles::SavedState::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    return SavedState{json};
}

void WorkspaceFiles::restore(const std::optional<SavedState>& state, const std::function<bool(const MachineID&)>&) {
    if (!state) {
        return;
    }
    saved_ = *state;
}

void WorkspaceFiles::systemBeep() { QApplication::beep(); }

}  // namespace kestrow
