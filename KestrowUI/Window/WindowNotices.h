#pragma once

#include "KestrowModel/FormatNotice.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/MachineID.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Window/NoticesHost.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

class SessionRunner;
class WelcomeModel;
class WindowFrame;

// The notices at the top of one window's workspace: the failure of a start the window asked for
// (or of the application's own start), the runner's format notices, the outcome of arranging
// windows (kept by the window's frame) and the phone console's notice (the welcome's).
// Made and owned by the window's model. Main thread only.
class WindowNotices final : public NoticesHost {
public:
    // What the notices need of their window. The window owns the notices, so these reach it for
    // as long as the notices live.
    struct Window {
        std::function<std::optional<std::string>(const std::optional<MachineID>&)> machineName;
    };

    // Without a runner there are no format notices.
    WindowNotices(std::shared_ptr<SessionRunner> runner, std::shared_ptr<WindowFrame> frame,
                  std::shared_ptr<WelcomeModel> welcome, Window window);

    // Shown in the banner over the workspace until another replaces it.
    Observable<std::optional<KestrowError>> launchFailure;
    // That a clicked link opened nothing: a notice bar with a close button, until dismissed or
    // replaced by the next such notice.
    Observable<std::optional<std::string>> linkFailure;

    // Those the runner's format watch shows, none without a runner or watch; a dismissal is
    // remembered by the watch for the agent's version.
    std::vector<FormatNotice> formatNotices() const override;
    void dismiss(const FormatNotice& notice) override;
    std::optional<std::string> machineName(const std::optional<MachineID>& machine) const override;
    std::optional<std::string> arrangementNotice() const override;
    void dismissArrangementNotice() override;
    std::optional<std::string> linkNotice() const override;
    void dismissLinkNotice() override;
    bool phoneQuestionWaits() const override;
    std::optional<std::string> phoneNotice() const override;
    void dismissPhoneNotice() override;

private:
    const std::shared_ptr<SessionRunner> runner_;
    const std::shared_ptr<WindowFrame> frame_;
    const std::shared_ptr<WelcomeModel> welcome_;
    const Window window_;
};

}  // namespace kestrow
