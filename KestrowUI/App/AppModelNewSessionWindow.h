#pragma once

#include "KestrowUI/NewSession/NewSessionWindow.h"

namespace kestrow {

class AppModel;

// The new-session model's view of its window: the suggestion comes from the window's sessions and
// list, the switcher and the start are their own area models'. Lives as long as the window's
// model that holds it, and is made before the new-session model that is given it. Main thread only.
class AppModelNewSessionWindow final : public NewSessionWindow {
public:
    explicit AppModelNewSessionWindow(AppModel& model) : model_(model) {}

    std::optional<SessionSummary> newSessionSuggestedFrom() const override;
    std::optional<ProjectRef> closeSwitcher() override;
    std::optional<MachineBadge> machineBadge(const std::optional<MachineID>& machine) const override;
    std::optional<ProjectRef> knownProject(const std::filesystem::path& folder,
                                           const std::optional<MachineID>& machine) const override;
    void startSession(std::filesystem::path folder, ProviderInstance instance, std::vector<UserProjectID> projects,
                      std::vector<UserProjectID> keptOut, std::optional<UserProjectID> lastFolderOf) override;
    void endLocatingFolder() override;
    void relocate(const SessionSummary& summary, std::optional<std::filesystem::path> folder) override;

private:
    AppModel& model_;
};

}  // namespace kestrow
