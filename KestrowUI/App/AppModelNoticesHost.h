#pragma once

#include "KestrowUI/Window/NoticesHost.h"

#include <memory>

namespace kestrow {

class AppModel;

// The workspace notices' view of one window: the window's model answers and acts. Main thread
// only.
class AppModelNoticesHost final : public NoticesHost {
public:
    explicit AppModelNoticesHost(std::shared_ptr<AppModel> model);

    std::vector<FormatNotice> formatNotices() const override;
    void dismiss(const FormatNotice& notice) override;
    std::optional<std::string> machineName(const std::optional<MachineID>& machine) const override;
    std::optional<std::string> arrangementNotice() const override;
    void dismissArrangementNotice() override;
    bool phoneQuestionWaits() const override;
    std::optional<std::string> phoneNotice() const override;
    void dismissPhoneNotice() override;

private:
    const std::shared_ptr<AppModel> model_;
};

}  // namespace kestrow
