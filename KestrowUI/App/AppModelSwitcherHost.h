/*
 * Declares the adapter through which the switcher reaches the window's AppModel, which is only
 * forward-declared here, so including this header does not pull in the model's definition.
 */
#pragma once

#include "KestrowUI/Switcher/SwitcherHost.h"

#include <memory>

namespace kestrow {

class AppModel;

// The switcher's view of one window: the window's model answers and acts. Main thread only.
class AppModelSwitcherHost final : public SwitcherHost {
public:
    explicit AppModelSwitcherHost(std::shared_ptr<AppModel> model);

    SessionSwitcherModel& switcher() const override;
    bool isSwitcherShown() const override;
    int focusToken() const override;
    bool hasRunner() const override;
    bool isLive(const SessionSummary& session) const override;
    bool showsMachine(const std::optional<MachineID>& machine) const override;
    std::optional<std::string> machineName(const MachineID& machine) const override;
    Date now() const override;
    void hideSwitcher() override;
    void openSelection(bool resuming) override;
    void choose(const SessionSummary& session, bool first) override;
    void chooseArtifact(const ArtifactHit& page, bool first) override;
    void chooseFolder(const FolderChoice& choice, bool first) override;

private:
    // Shared ownership keeps the model alive as long as this adapter; a model holding its own
    // adapter would therefore never be freed. The const fixes the pointer, not the model, so const
    // methods can still hand out mutable references.
    const std::shared_ptr<AppModel> model_;
};

}  // namespace kestrow
