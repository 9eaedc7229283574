#pragma once

#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/Shells/ShellsModel.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrow {

class FileServices;
class WindowSessions;

// The window's small terminal actions: the text size that terminals and editors share, the
// front terminal's scrollback, and a session's attach command. Made by the window's model.
// Main thread only.
class TerminalActions {
public:
    // What the actions ask of and tell their window.
    struct Window {
        // The person chose a text size: a restore that comes later leaves it be.
        std::function<void()> sizeChosen = [] {};
        // The window's record has changed.
        std::function<void()> save = [] {};
        // The shell shown beside the front session, if any.
        std::function<std::optional<ShellsModel::ShownShell>()> frontShell = [] {
            return std::optional<ShellsModel::ShownShell>();
        };
    };

    // Without a runner only the text size changes.
    TerminalActions(std::shared_ptr<FileServices> fileServices, std::shared_ptr<SessionRunner> runner,
                    std::shared_ptr<WindowSessions> sessions);

    // Set once by the window's model.
    Window window;

    double fontSize() const;
    bool canShrinkFont() const;
    bool canGrowFont() const;
    // Steps the size by whole points, or back to the default, as the person asked.
    void stepFontSize(double delta);
    void resetFontSize();
    // Applies a size, rounded to whole points within the terminals' limits, to every terminal
    // and editor.
    void setFontSize(double size);

    // Clears the scrollback of the terminal with the keyboard: a shell beside the session when
    // one has it, else the session's own; a shown shell too when the session runs nothing here,
    // so that the enabled item acts.
    void clearScrollback();
    bool frontIsLive() const;
    std::optional<std::string> attachCommand(const SessionSummary& summary) const;
    // Puts the attach command on the clipboard; without one the clipboard is left alone.
    void copyAttachCommand(const SessionSummary& summary);

private:
    const std::shared_ptr<FileServices> fileServices_;
    const std::shared_ptr<SessionRunner> runner_;
    const std::shared_ptr<WindowSessions> sessions_;
};

}  // namespace kestrow
