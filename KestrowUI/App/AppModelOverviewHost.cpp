/*
 * Answers the overview screen from one window's model: questions read the model's current values,
 * and actions are handed to the model, so nothing is cached here and the next question sees any
 * change. The shared pointer keeps the model alive as long as this host, and it is used unchecked,
 * so it must not be null.
 */
#include "KestrowUI/App/AppModelOverviewHost.h"

#include "KestrowUI/App/AppModel.h"

namespace kestrow {

AppModelOverviewHost::AppModelOverviewHost(std::shared_ptr<AppModel> model) : model_(std::move(model)) {}

std::vector<OverviewCard> AppModelOverviewHost::cards() const { return model_->overviewCards(); }

OverviewCardSize AppModelOverviewHost::cardSize() const { return model_->overviewCardSize.get(); }

bool AppModelOverviewHost::overviewAsked() const { return model_->overviewAsked.get(); }

std::optional<KeyboardAsk<>> AppModelOverviewHost::overviewToFocus() const { return model_->overviewToFocus.get(); }

// Empties the pending request, so that a later overviewToFocus() does not hand the same one out
// again.
void AppModelOverviewHost::overviewTookFocus() { model_->overviewToFocus.set(std::nullopt); }

void AppModelOverviewHost::startOverview() { model_->startOverview(); }

void AppModelOverviewHost::stopOverview() { model_->stopOverview(); }

void AppModelOverviewHost::open(const SessionSummary& session) { model_->openFromOverview(session); }

void AppModelOverviewHost::setCardSize(OverviewCardSize size) { model_->setOverviewCardSize(size); }

void AppModelOverviewHost::leaveOverview() { model_->leaveOverview(); }

std::optional<std::string> AppModelOverviewHost::copyWords(const MachineID& machine) const {
    // No answer from the preview stays no answer, which a caller can tell apart from an empty
    // text.
    const auto words = model_->sessionPreview().copyWords(machine);
    return words ? std::optional(words->text) : std::nullopt;
}

Date AppModelOverviewHost::now() const { return model_->clock->now(); }

}  // namespace kestrow
