/*
 * Answers the window's notice banners by asking whoever keeps each notice: the runner's format
 * watch, the window's frame or the welcome model. Reads and dismissals are passed on at each call
 * and nothing is cached here, so a dismissal takes effect in the keeper's own state. The link
 * notice is the exception, as its text lives in this object's linkFailure.
 */
#include "KestrowUI/Window/WindowNotices.h"

#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/Settings/WelcomeModel.h"
#include "KestrowUI/Usage/FormatWatch.h"
#include "KestrowUI/Windows/WindowFrame.h"

namespace kestrow {

// Of the three shared pointers only the runner may be null; the frame and the welcome are used
// without a check.
WindowNotices::WindowNotices(std::shared_ptr<SessionRunner> runner, std::shared_ptr<WindowFrame> frame,
                             std::shared_ptr<WelcomeModel> welcome, Window window)
    : runner_(std::move(runner)), frame_(std::move(frame)), welcome_(std::move(welcome)), window_(std::move(window)) {}

std::vector<FormatNotice> WindowNotices::formatNotices() const {
    if (!runner_) return {};
    const std::shared_ptr<FormatWatch>& watch = runner_->formatWatch.get();
    return watch ? watch->notices.get() : std::vector<FormatNotice>{};
}

void WindowNotices::dismiss(const FormatNotice& notice) {
    if (!runner_) return;
    // The watch remembers the dismissal under the notice and its agent version, so a later
    // version's notice shows again; saving publishes the notices without this one in every window.
    if (const std::shared_ptr<FormatWatch> watch = runner_->formatWatch.get()) watch->dismiss(notice);
}

std::optional<std::string> WindowNotices::machineName(const std::optional<MachineID>& machine) const {
    return window_.machineName(machine);
}

std::optional<std::string> WindowNotices::arrangementNotice() const { return frame_->arrangementNotice.get(); }

// Clears through the call that also shows a notice, with nullopt in place of the text.
void WindowNotices::dismissArrangementNotice() { frame_->showArrangementNotice(std::nullopt); }

std::optional<std::string> WindowNotices::linkNotice() const { return linkFailure.get(); }

void WindowNotices::dismissLinkNotice() { linkFailure.set(std::nullopt); }

bool WindowNotices::phoneQuestionWaits() const { return welcome_->phoneQuestionWaits(); }

std::optional<std::string> WindowNotices::phoneNotice() const {
    // The welcome decides first whether the notice shows, so its text is not asked for while it is
    // hidden.
    if (!welcome_->showsPhoneNotice()) return std::nullopt;
    return welcome_->phoneNoticeText();
}

void WindowNotices::dismissPhoneNotice() { welcome_->dismissPhoneNotice(); }

}  // namespace kestrow
