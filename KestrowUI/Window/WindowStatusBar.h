#pragma once

#include "KestrowModel/ReportedActivity.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Common/SessionStatusWording.h"
#include "KestrowUI/Machines/MachineBadge.h"
#include "KestrowUI/Window/MachineGitSegment.h"

#include <QFrame>

#include <functional>
#include <optional>
#include <string>

class QLabel;

namespace kestrow {

class AwaitableClock;
class GitLineLabel;
class GitSegment;
class MachineIcon;
class ProviderMarkView;
struct GitObservation;

// The bar under the session in front: its folder, its git state, short-lived notices on the right,
// whether its program runs, what it has used or cost, and its agent. Empty without a session in
// front. One line, whatever it holds: the folder (cut at its head) and the git item, the branch or
// the git segment in its place (cut at its tail), give their room first, so the items after them,
// such as a save cue, are cut only when even that is not enough.
class WindowStatusBar : public QFrame {
    Q_OBJECT

public:
    // `none`: not running here (it may run elsewhere, or have ended); the bar shows no label.
    // `stopping`: running, its stop waiting for it to end.
    enum class RunState { none, running, stopping, unknown };

    struct Items {
        std::string folder;
        // The folder's whole path, as its tooltip.
        std::string folderHelp{};
        // The computer the folder is on, whose icon leads the folder; none for this one.
        std::optional<MachineBadge> machine{};
        bool folderMissing = false;
        std::string git{};
        std::string runState;
        std::string runStateHelp{};
        // The symbol before the run state ("circle", "circle.fill" or what the agent asks), in
        // the run state's colour, which its text takes too.
        std::string runStateSymbol{};
        StateColor runStateColor = StateColor::secondary;
        std::string agent;
        // Whose mark leads the agent's name.
        ProviderID provider = ProviderID::claude;
        std::string cost{};
        std::string costHelp{};
        bool operator==(const Items&) const = default;
    };

    static constexpr int folderMachineIconSize = 10;
    static constexpr int agentMarkSize = 11;

    // The clocks the git item of a session on another computer redraws by.
    WindowStatusBar(AwaitableClock& timers, std::function<Date()> now, QWidget* parent = nullptr);
    void show(const Items& items);

    // `machineName`: the name of the computer the front session runs on, for the unknown state's
    // help; `machineHome`: that computer's home folder where known, which its folders are
    // shortened against as this computer's are against its own; `activity`: what the running
    // agent last reported, none while it reported nothing.
    static Items items(const std::optional<SessionSummary>& front, RunState state,
                       const std::string& machineName = "its computer",
                       const std::optional<std::string>& machineHome = std::nullopt,
                       const std::optional<ReportedActivity>& activity = std::nullopt);
    // Places a notice item on the right: after the spacer and the notices placed before it.
    void addTrailing(QWidget* item);
    // Places an item on the left, after the git item and the items placed there before it.
    void addLeading(QWidget* item);
    // Shows the git item for this observation in place of the summary's branch; none (no
    // observation yet, or a session on another computer) keeps the branch. Call after show().
    void showGit(const std::optional<GitObservation>& observation, bool folderIsMissing);
    // Shows the git item of a session on another computer in place of the summary's branch;
    // none hides it. Call after show().
    void showMachineGit(const std::optional<MachineGitSegment::Inputs>& inputs);
    MachineGitSegment& machineGitSegment() const { return *machineGit_; }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Cuts the folder and the git item to the room the other items leave them.
    void giveRoom();
    // The git item shown: a git segment, else the summary's branch; none without either.
    GitLineLabel* shownGit() const;

    QString folderText_;
    // False once a git segment shows in the branch's place.
    bool gitWanted_ = true;
    QWidget* folderItem_ = nullptr;
    MachineIcon* folderMachine_ = nullptr;
    QLabel* folder_ = nullptr;
    GitLineLabel* git_ = nullptr;
    QLabel* runState_ = nullptr;
    QLabel* runStateIcon_ = nullptr;
    QWidget* runStateItem_ = nullptr;
    QLabel* agent_ = nullptr;
    QWidget* agentItem_ = nullptr;
    ProviderMarkView* agentMark_ = nullptr;
    QLabel* cost_ = nullptr;
    QLabel* folderMissing_ = nullptr;
    QWidget* spacer_ = nullptr;
    GitSegment* gitSegment_ = nullptr;
    MachineGitSegment* machineGit_ = nullptr;
};

}  // namespace kestrow
