#pragma once

#include "KestrowUI/Common/SessionNames.h"
#include "Moorwick/QuitGuard.h"

#include <memory>

namespace kestrow {

class OpenSessions;
class SessionRunner;

// The quit guard's view of the one session runner: its running-sessions prompt, and the choice
// carried out by the runner ("Quit" leaves the tmux-held sessions running, "Stop All and Quit"
// stops them too). Holds the runner weakly: once it is gone there is nothing to ask about. The
// prompt names the sessions as the open tabs show them now, their folders as the list names them.
class RunnerQuitSessions final : public QuitGuard::Sessions {
public:
    explicit RunnerQuitSessions(std::weak_ptr<SessionRunner> runner, std::weak_ptr<OpenSessions> tabs = {},
                                FolderNaming folderName = {});

    std::optional<QuitPrompt> quitPrompt() const override;
    QCoro::Task<bool> quit(QuitPrompt::Choice choice) override;

private:
    std::weak_ptr<SessionRunner> runner_;
    std::weak_ptr<OpenSessions> tabs_;
    FolderNaming folderName_;
};

}  // namespace kestrow
