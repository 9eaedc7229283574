#pragma once

#include "KestrowModel/MachineID.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Editor/FileServices.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace kestrow {

// A window's file panel. Main thread only.
class WorkspaceFiles {
public:
    // Where the editor sits relative to the terminal.
    enum class Placement { below, beside };
    static std::string_view toString(Placement placement);
    static std::optional<Placement> placementFromString(std::string_view text);

    // The panel's saved state: one JSON object that only the panel reads.
    struct SavedState {
        nlohmann::json document = nlohmann::json::object();

        // None for anything but a JSON object.
        static std::optional<SavedState> fromJson(const nlohmann::json& json);
        bool operator==(const SavedState&) const = default;
    };

    explicit WorkspaceFiles(std::shared_ptr<FileServices> services) : services_(std::move(services)) {}

    const std::shared_ptr<FileServices>& services() const { return services_; }

    std::function<void()> onStateChange;
    // Sounds the alert for an action that cannot be done; the system's beep by default.
    std::function<void()> beep = systemBeep;
    static void systemBeep();
    std::function<void()> onFocusTerminal;

    SavedState savedState() const { return saved_; }
    // Puts the panel back from a saved state; nothing without one.
    void restore(const std::optional<SavedState>& state, const std::function<bool(const MachineID&)>& knowsMachine);

private:
    std::shared_ptr<FileServices> services_;
    SavedState saved_;
};

}  // namespace kestrow
