#pragma once

#include "KestrowUI/Overview/OverviewHost.h"

#include <memory>

namespace kestrow {

class AppModel;

// The overview screen's view of one window: the window's model answers and acts. Main thread only.
class AppModelOverviewHost final : public OverviewHost {
public:
    explicit AppModelOverviewHost(std::shared_ptr<AppModel> model);

    std::vector<OverviewCard> cards() const override;
    OverviewCardSize cardSize() const override;
    bool overviewAsked() const override;
    std::optional<KeyboardAsk<>> overviewToFocus() const override;
    void overviewTookFocus() override;
    void startOverview() override;
    void stopOverview() override;
    void open(const SessionSummary& session) override;
    void setCardSize(OverviewCardSize size) override;
    void leaveOverview() override;
    std::optional<std::string> copyWords(const MachineID& machine) const override;
    Date now() const override;

private:
    const std::shared_ptr<AppModel> model_;
};

}  // namespace kestrow
