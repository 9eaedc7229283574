#pragma once

#include "KestrowUI/Windows/WindowFrameHost.h"

namespace kestrow {

class AppModel;

// The frame keeper's view of one window's model. The model owns it, so it lives exactly as long
// as the model does. Main thread only.
class AppModelWindowFrameHost final : public WindowFrameHost {
public:
    explicit AppModelWindowFrameHost(AppModel& model);

    Observable<bool>& placementIsKnown() override;
    Observable<std::optional<std::string>>& frameToApply() override;
    Observable<std::optional<FrameRequest>>& arrangementToApply() override;
    Observable<std::optional<std::string>>& windowFrame() override;
    void saveWindowState() override;

private:
    AppModel& model_;
};

}  // namespace kestrow
