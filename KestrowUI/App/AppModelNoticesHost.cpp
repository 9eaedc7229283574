/*
 * Lets the notices read from and act on one window through its model. It shares ownership of that
 * model, so the model lives at least as long as this host, and the pointer must not be null
 * because every call uses it unchecked.
 */
#include "KestrowUI/App/AppModelNoticesHost.h"

#include "KestrowUI/App/AppModel.h"

namespace kestrow {

AppModelNoticesHost::AppModelNoticesHost(std::shared_ptr<AppModel> model) : model_(std::move(model)) {}

std::vector<FormatNotice> AppModelNoticesHost::formatNotices() const { return model_->formatNotices(); }

void AppModelNoticesHost::dismiss(const FormatNotice& notice) { model_->dismiss(notice); }

std::optional<std::string> AppModelNoticesHost::machineName(const std::optional<MachineID>& machine) const {
    // A machine without a badge gives no name.
    if (auto badge = model_->machineBadge(machine)) return badge->name;
    return std::nullopt;
}

std::optional<std::string> AppModelNoticesHost::arrangementNotice() const { return model_->windowFrame().arrangementNotice.get(); }

void AppModelNoticesHost::dismissArrangementNotice() { model_->showArrangementNotice(std::nullopt); }

bool AppModelNoticesHost::phoneQuestionWaits() const { return model_->welcome().phoneQuestionWaits(); }

std::optional<std::string> AppModelNoticesHost::phoneNotice() const {
    // The text is asked for only while the notice is due, so an empty result means nothing to
    // show.
    if (!model_->welcome().showsPhoneNotice()) return std::nullopt;
    return model_->welcome().phoneNoticeText();
}

void AppModelNoticesHost::dismissPhoneNotice() { model_->welcome().dismissPhoneNotice(); }

}  // namespace kestrow
