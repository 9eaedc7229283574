#pragma once

#include "KestrowUI/Window/ArtifactsHost.h"
#include "KestrowUI/Window/ToolbarHost.h"

#include <memory>

namespace kestrow {

class AppModel;

// The toolbar's and the status bar's artifact item's view of one window: the window's model
// answers and acts. Main thread only.
class AppModelToolbarHost final : public ToolbarHost, public ArtifactsHost {
public:
    explicit AppModelToolbarHost(std::shared_ptr<AppModel> model);

    bool hasFrontSession() const override;
    bool canToggleShells() const override;
    bool isShowingOverview() const override;
    bool overviewAsked() const override;
    bool canLeaveOverview() const override;
    bool hasOpenSessions() const override;
    bool hasRunner() const override;

    std::vector<SessionArtifact> frontArtifacts() const override;
    Date now() const override;
    void openArtifact(const SessionArtifact& artifact) override;
    void copyLink(const SessionArtifact& artifact) override;

private:
    const std::shared_ptr<AppModel> model_;
};

}  // namespace kestrow
