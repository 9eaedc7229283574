#pragma once

#include "KestrowUI/Window/ToolbarHost.h"

#include <memory>

namespace kestrow {

class AppModel;

// The toolbar's view of one window: each answer is a fact of the whole window (its front
// session, its tabs, its runner) or of another area (the shells, the overview), so the window's
// model answers. Main thread only.
class AppModelToolbarHost final : public ToolbarHost {
public:
    explicit AppModelToolbarHost(std::shared_ptr<AppModel> model);

    bool hasFrontSession() const override;
    bool canToggleShells() const override;
    bool isShowingOverview() const override;
    bool overviewAsked() const override;
    bool canLeaveOverview() const override;
    bool hasOpenSessions() const override;
    bool hasRunner() const override;

private:
    const std::shared_ptr<AppModel> model_;
};

}  // namespace kestrow
