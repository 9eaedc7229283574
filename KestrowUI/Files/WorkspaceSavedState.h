#pragma once

#include "KestrowModel/MachineID.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// Where the editor (and the shell pane) stands relative to the terminal: "below" or "beside".
enum class WorkspacePlacement { below, beside };
std::string_view placementText(WorkspacePlacement placement);
std::optional<WorkspacePlacement> placementFromText(std::string_view text);

// The saved state of a window's files workspace, the member "files" of the window state: the
// panel's geometry and, per root folder, its tabs in order, the front tab, the tabs showing their
// preview and the folders expanded in its tree. Roots on this computer are named by their trimmed
// path in the four maps; roots on machines have one record each. Every member may be missing but
// a remote root's "machine" and "root"; absent values are left out, null is never written. No Qt,
// so the fuzz build links it.
struct WorkspaceSavedState {
    struct RemoteRoot {
        MachineID machine;
        std::string root;
        std::optional<std::vector<std::string>> openTabs;
        std::optional<std::vector<std::string>> previewTabs;
        std::optional<std::vector<std::string>> expandedFolders;
        std::optional<std::string> openFile;
        bool operator==(const RemoteRoot&) const = default;
    };
    using Texts = std::vector<std::string>;

    std::optional<bool> panelVisible;
    std::optional<double> panelWidth;
    std::optional<WorkspacePlacement> placement;
    std::optional<double> editorFraction;
    std::optional<std::map<std::string, std::string>> openFiles;
    std::optional<std::map<std::string, Texts>> openTabs;
    std::optional<std::map<std::string, Texts>> expandedFolders;
    std::optional<std::map<std::string, Texts>> previewTabs;
    std::optional<std::vector<RemoteRoot>> remoteRoots;

    // Strict: a member of the wrong type, a remote root without "machine" or "root", or an unknown
    // placement gives none. Unknown members are ignored.
    static std::optional<WorkspaceSavedState> fromJson(const nlohmann::json& json);
    nlohmann::json toJson() const;
    bool operator==(const WorkspaceSavedState&) const = default;
};

}  // namespace kestrow
